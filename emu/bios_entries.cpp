// What a PCI-era system BIOS leaves in memory for option ROMs besides its
// interrupt services, and the entries ROMs far-call: the BIOS data area's
// memory fields and the extended BIOS data area; in the F000h segment the
// POST memory manager's "$PMM" structure, the BIOS32 service directory
// "_32_" and the PnP BIOS's "$PnP" installation check, each on a 16-byte
// boundary with its checksum; the entries behind them (pc_layout.h), and
// the model-specific registers.
//
// The PMM entry is called in real mode, with the function and its
// arguments on the stack, C style; the BIOS32 entry and the PCI BIOS's
// 32-bit interface in 32-bit protected mode with a flat or based code
// segment, returning with a 32-bit RETF; the PnP entry in either mode (the
// PnP BIOS's functions are not offered: every one answers "function not
// supported").
#include <cstdio>
#include <cstring>

#include <x86emu.h>

#include "emu/real_mode_machine.h"

namespace emu {
namespace {

constexpr uint32_t kBios32Signature = 0x5F32335F;  // "_32_"
constexpr uint8_t kBios32Revision = 0x00;
constexpr uint32_t kBios32Bytes = 16;
constexpr uint32_t kPciServiceId = 0x49435024;  // "$PCI"
// BIOS32 directory answers (AL).
constexpr uint8_t kServiceFound = 0x00;
constexpr uint8_t kServiceAbsent = 0x80;
constexpr uint8_t kDirectoryFunctionUnknown = 0x81;

constexpr uint32_t kPnpSignature = 0x506E5024;  // "$PnP"
constexpr uint8_t kPnpVersion = 0x10;
constexpr uint32_t kPnpBytes = 0x21;
constexpr uint16_t kPnpFunctionNotSupported = 0x0082;

constexpr uint32_t kParagraphBytes = 16;
constexpr uint8_t kPciBiosFunction = 0xB1;  // AH
constexpr uint8_t kPciFunctionNotSupported = 0x81;

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t* at, uint32_t value) {
  Put16(at, static_cast<uint16_t>(value));
  Put16(at + 2, static_cast<uint16_t>(value >> 16));
}
uint32_t Get32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The byte at `checksum` that brings the structure's sum to zero.
void Seal(uint8_t* structure, uint32_t bytes, uint32_t checksum) {
  structure[checksum] = 0;
  uint8_t sum = 0;
  for (uint32_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum + structure[i]);
  structure[checksum] = static_cast<uint8_t>(-sum);
}

}  // namespace

void RealModeMachine::ResetBiosData() {
  auto bda16 = [this](uint32_t field, uint16_t value) { WritePhysical(layout::kBiosData + field, &value, 2); };
  bda16(layout::bda::kEquipment, layout::bda::kEquipmentDiskette | layout::bda::kEquipmentColour80);
  bda16(layout::bda::kMemoryKiB, layout::kBaseMemoryKiB);
  bda16(layout::bda::kEbdaSegment, static_cast<uint16_t>(layout::kEbdaBase >> 4));
  bda16(layout::bda::kKeyboardBufferHead, layout::bda::kKeyboardBufferFirst);
  bda16(layout::bda::kKeyboardBufferTail, layout::bda::kKeyboardBufferFirst);
  bda16(layout::bda::kKeyboardBufferStart, layout::bda::kKeyboardBufferFirst);
  bda16(layout::bda::kKeyboardBufferEnd, layout::bda::kKeyboardBufferLast);
  uint8_t ebda[layout::kEbdaBytes] = {};
  ebda[0] = layout::kEbdaBytes / 1024;  // its size in KiB
  WritePhysical(layout::kEbdaBase, ebda, sizeof ebda);
  pmm_.Reset({layout::kPmmConventionalBase, layout::kPmmConventionalBytes}, {extended_.address, extended_.bytes});
  msrs_.Reset();
}

// Before every call, as the stubs are: a ROM that overwrote a table in an
// earlier call finds it whole in the next.
void RealModeMachine::WriteSystemBiosTables() {
  uint8_t tables[layout::kSystemBiosTablesEnd - layout::kPmmStructure] = {};
  uint8_t* pmm = tables + (layout::kPmmStructure - layout::kPmmStructure);
  Put32(pmm, pmm::kSignature);
  pmm[pmm::kRevisionOffset] = pmm::kRevision;
  pmm[pmm::kLengthOffset] = pmm::kStructureBytes / kParagraphBytes;
  Put16(pmm + pmm::kEntryOffset, layout::kPmmEntryOffset);
  Put16(pmm + pmm::kEntryOffset + 2, layout::kStubSegment);
  Seal(pmm, pmm::kStructureBytes, pmm::kChecksumOffset);

  // _32_: signature, entry (physical), revision, length in paragraphs,
  // checksum, reserved.
  uint8_t* bios32 = tables + (layout::kBios32Directory - layout::kPmmStructure);
  Put32(bios32, kBios32Signature);
  Put32(bios32 + 4, layout::kStubBase + layout::kBios32EntryOffset);
  bios32[8] = kBios32Revision;
  bios32[9] = kBios32Bytes / kParagraphBytes;
  Seal(bios32, kBios32Bytes, 10);

  // $PnP: signature, version, length, control (no event notification),
  // checksum, event flag address, the real-mode entry (offset, segment),
  // the 16-bit protected-mode entry (offset, segment base), OEM device ID,
  // the real-mode and protected-mode data segments.
  uint8_t* pnp = tables + (layout::kPnpStructure - layout::kPmmStructure);
  Put32(pnp, kPnpSignature);
  pnp[4] = kPnpVersion;
  pnp[5] = kPnpBytes;
  Put16(pnp + 0x0D, layout::kPnpEntryOffset);
  Put16(pnp + 0x0F, layout::kStubSegment);
  Put16(pnp + 0x11, layout::kPnpEntryOffset);
  Put32(pnp + 0x13, layout::kStubBase);
  Put16(pnp + 0x1B, layout::kSystemBiosSegment);
  Put32(pnp + 0x1D, layout::kSystemBiosBase);
  Seal(pnp, kPnpBytes, 8);
  WritePhysical(layout::kPmmStructure, tables, sizeof tables);
}

// An entry's first byte was fetched; its service runs, then its RETF.
void RealModeMachine::ServeEntry(uint16_t offset) {
  const bool protectedMode = (cpu_->x86.R_CR0 & cr0::kProtectionEnable) != 0;
  const char* refused = nullptr;
  switch (offset) {
    case layout::kPmmEntryOffset:
      if (protectedMode) {
        refused = "the POST memory manager's real-mode entry called in protected mode";
        break;
      }
      ServePmm();
      return;
    case layout::kBios32EntryOffset:
    case layout::kPci32EntryOffset:
      if (!protectedMode) {
        refused = offset == layout::kBios32EntryOffset ? "the BIOS32 directory's 32-bit entry called in real mode"
                                                       : "the PCI BIOS's 32-bit entry called in real mode";
        break;
      }
      if (offset == layout::kBios32EntryOffset) {
        ServeBios32();
      } else {
        ServePci32();
      }
      return;
    case layout::kPnpEntryOffset: cpu_->x86.R_AX = kPnpFunctionNotSupported; return;
    default: break;
  }
  if (refused != nullptr) {
    Describe("%s", refused);
    Stop(StopReason::Unsupported);
  } else {
    Describe("a jump into the system BIOS at %04X:%04X, where no service is", layout::kStubSegment, offset);
    Stop(StopReason::Halted);
  }
  x86emu_stop(cpu_);
}

// The caller's far call left IP and CS on the stack; after them the
// function (a word) and its arguments. DX:AX is the answer.
void RealModeMachine::ServePmm() {
  ++services_.pmmCalls;
  uint8_t frame[4 + 2 + 10] = {};
  ReadPhysical(cpu_->x86.R_SS_BASE + cpu_->x86.R_SP, frame, sizeof frame);
  const uint8_t* arguments = frame + 6;
  const uint16_t function = static_cast<uint16_t>(frame[4] | frame[5] << 8);
  uint32_t answer = pmm::kError;
  switch (function) {
    case pmm::kAllocate:
      answer = pmm_.Allocate(Get32(arguments), Get32(arguments + 4),
                             static_cast<uint16_t>(arguments[8] | arguments[9] << 8));
      break;
    case pmm::kFind: answer = pmm_.Find(Get32(arguments)); break;
    case pmm::kDeallocate: answer = pmm_.Deallocate(Get32(arguments)); break;
    default: break;
  }
  cpu_->x86.R_AX = static_cast<uint16_t>(answer);
  cpu_->x86.R_DX = static_cast<uint16_t>(answer >> 16);
}

// EAX names the service, EBX (its low byte) must be 0; AL says whether it
// is there, EBX, ECX and EDX give its base, length and entry offset.
void RealModeMachine::ServeBios32() {
  ++services_.bios32Calls;
  auto& x = cpu_->x86;
  if ((x.R_EBX & 0xFF) != 0) {
    x.R_EAX = (x.R_EAX & 0xFFFFFF00u) | kDirectoryFunctionUnknown;
    return;
  }
  if (x.R_EAX != kPciServiceId) {
    x.R_EAX = (x.R_EAX & 0xFFFFFF00u) | kServiceAbsent;
    return;
  }
  x.R_EAX = (x.R_EAX & 0xFFFFFF00u) | kServiceFound;
  x.R_EBX = layout::kPci32ServiceBase;
  x.R_ECX = layout::kPci32ServiceBytes;
  x.R_EDX = layout::kStubBase + layout::kPci32EntryOffset - layout::kPci32ServiceBase;
}

// The PCI BIOS functions of INT 1Ah AH=B1h, with the carry in the flags the
// caller gets back from the RETF.
void RealModeMachine::ServePci32() {
  ++services_.pci32Calls;
  Registers regs;
  SaveRegisters(regs);
  uint32_t flags = cpu_->x86.R_EFLG;
  if (High8(regs.eax) == kPciBiosFunction) {
    bios_.PciBios(regs, flags);
  } else {
    regs.eax = WithHigh8(regs.eax, kPciFunctionNotSupported);
    flags |= flags::kCarry;
  }
  LoadRegisters(regs);
  cpu_->x86.R_EFLG = flags;
}

void RealModeMachine::OnMsr(bool write) {
  auto& x = cpu_->x86;
  const uint32_t index = x.R_ECX;
  bool known = false;
  if (write) {
    ++services_.msrWrites;
    known = index != msr::kTimestampCounter && msrs_.Write(index, uint64_t(x.R_EDX) << 32 | x.R_EAX);
  } else {
    ++services_.msrReads;
    uint64_t value = 0;
    if (index == msr::kTimestampCounter) {
      value = CyclesIn(Now(), kTimestampHz);
      known = true;
    } else {
      known = msrs_.Read(index, value);
    }
    if (known) {
      x.R_EAX = static_cast<uint32_t>(value);
      x.R_EDX = static_cast<uint32_t>(value >> 32);
    }
  }
  if (!known) {
    Describe("%s of MSR %08Xh, a model-specific register this processor does not %s", write ? "WRMSR" : "RDMSR", index,
             write ? "let software write" : "have");
    Stop(StopReason::Unsupported);
    x86emu_stop(cpu_);
  }
}

}  // namespace emu
