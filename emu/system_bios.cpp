#include "emu/system_bios.h"

#include "emu/clock.h"
#include "emu/pc_layout.h"
#include "hw/pci.h"

namespace emu {
namespace {

// INT 15h and INT 1Ah answers.
constexpr uint8_t kSystemWait = 0x86;    // AH: wait CX:DX microseconds
constexpr uint8_t kMoveBlock = 0x87;     // AH: copy CX words between two descriptors' bases
constexpr uint8_t kNotSupported = 0x86;  // AH on return: function not supported
namespace time_of_day {                  // INT 1Ah AH
constexpr uint8_t kReadTicks = 0x00;
constexpr uint8_t kSetTicks = 0x01;
constexpr uint8_t kReadClock = 0x02;
constexpr uint8_t kSetClock = 0x03;
constexpr uint8_t kReadDate = 0x04;
constexpr uint8_t kSetDate = 0x05;
}  // namespace time_of_day
constexpr uint8_t kPciBios = 0xB1;  // INT 1Ah AH
// INT 16h: functions that only look whether a key is there.
constexpr uint8_t kKeyStatus = 0x01;
constexpr uint8_t kKeyStatusEnhanced = 0x11;

// PCI BIOS functions (AL) and return codes (AH).
namespace pci {
constexpr uint8_t kInstallationCheck = 0x01;
constexpr uint8_t kFindDevice = 0x02;
constexpr uint8_t kFindClass = 0x03;
constexpr uint8_t kReadByte = 0x08;
constexpr uint8_t kReadWord = 0x09;
constexpr uint8_t kReadDword = 0x0A;
constexpr uint8_t kWriteByte = 0x0B;
constexpr uint8_t kWriteWord = 0x0C;
constexpr uint8_t kWriteDword = 0x0D;
constexpr uint8_t kSuccessful = 0x00;
constexpr uint8_t kFunctionNotSupported = 0x81;
constexpr uint8_t kBadVendorId = 0x83;
constexpr uint8_t kDeviceNotFound = 0x86;
constexpr uint8_t kBadRegisterNumber = 0x87;
constexpr uint8_t kSetFailed = 0x88;
constexpr uint8_t kMechanism1 = 0x01;        // AL of the installation check
constexpr uint16_t kVersion = 0x0210;        // BH.BL: 2.10
constexpr uint32_t kSignature = 0x20494350;  // "PCI "
constexpr uint16_t kNoVendor = 0xFFFF;
}  // namespace pci

void SetFlag(uint32_t& flags, uint32_t flag, bool on) { flags = on ? flags | flag : flags & ~flag; }

// The vectors a PC BIOS points at a plain IRET (system_bios.h).
constexpr struct {
  uint8_t first;
  uint8_t last;
} kPlainIretVectors[] = {{0x00, 0x0F}, {0x1B, 0x1C}, {0x23, 0x24}, {0x4A, 0x4A}, {0x70, 0x77}};

void NotSupported(Registers& regs, uint32_t& flags) {
  regs.eax = WithHigh8(regs.eax, kNotSupported);
  SetFlag(flags, flags::kCarry, true);
}

}  // namespace

bool SystemBios::PlainIret(uint8_t vector) {
  for (const auto& range : kPlainIretVectors) {
    if (vector >= range.first && vector <= range.last) return true;
  }
  return false;
}

bool SystemBios::Serve(uint8_t number, Registers& regs, uint32_t& flags, const uint8_t* biosData) {
  auto BiosWord = [biosData](uint32_t offset) {
    return static_cast<uint16_t>(biosData[offset] | biosData[offset + 1] << 8);
  };
  const uint8_t function = High8(regs.eax);
  switch (number) {
    case vector::kEquipment: regs.eax = WithLow16(regs.eax, BiosWord(layout::bda::kEquipment)); break;
    case vector::kMemorySize: regs.eax = WithLow16(regs.eax, BiosWord(layout::bda::kMemoryKiB)); break;
    case vector::kSystem: return SystemServices(regs, flags);
    case vector::kKeyboard:
      // No key is ever pressed: the status functions say so, and a read
      // returns nothing rather than waiting forever.
      if (function == kKeyStatus || function == kKeyStatusEnhanced) {
        SetFlag(flags, flags::kZero, true);
      } else {
        regs.eax = WithLow16(regs.eax, 0);
      }
      break;
    case vector::kTimeOfDay:
      if (function == kPciBios) {
        PciBios(regs, flags);
        break;
      }
      return TimeOfDay(regs, flags);
    default:
      if (PlainIret(number)) break;  // the stub's IRET is the whole service
      NotSupported(regs, flags);
      return false;
  }
  return true;
}

bool SystemBios::SystemServices(Registers& regs, uint32_t& flags) {
  const uint8_t function = High8(regs.eax);
  uint8_t status = kNotSupported;
  if (function == kMoveBlock) {
    status = MoveBlock(regs);
    SetFlag(flags, flags::kZero, status == 0);
  } else if (function == kSystemWait) {
    const uint64_t microseconds = uint64_t(Low16(regs.ecx)) << 16 | Low16(regs.edx);
    if (!time_.Wait(microseconds * kNanosecondsPerMicrosecond)) return true;  // the call ends here
    status = 0;
  }
  SetFlag(flags, flags::kCarry, status != 0);
  regs.eax = WithHigh8(regs.eax, status);
  return function == kMoveBlock || function == kSystemWait;
}

// INT 1Ah: the BIOS tick count and the real-time clock, in the BCD the
// clock keeps.
bool SystemBios::TimeOfDay(Registers& regs, uint32_t& flags) {
  const uint64_t now = time_.Now();
  bool supported = true;
  switch (High8(regs.eax)) {
    case time_of_day::kReadTicks: {
      bool midnight = false;
      const uint32_t ticks = pc_.ReadTicks(now, midnight);
      regs.ecx = WithLow16(regs.ecx, static_cast<uint16_t>(ticks >> 16));
      regs.edx = WithLow16(regs.edx, static_cast<uint16_t>(ticks));
      regs.eax = WithLow8(regs.eax, midnight ? 1 : 0);
      break;
    }
    case time_of_day::kSetTicks: pc_.SetTicks(uint32_t(Low16(regs.ecx)) << 16 | Low16(regs.edx), false, now); break;
    case time_of_day::kReadClock: {
      const Cmos::Time time = pc_.Rtc().TimeOfDay(now);
      regs.ecx = WithLow16(regs.ecx, static_cast<uint16_t>(time.hours << 8 | time.minutes));
      regs.edx = WithLow16(regs.edx, static_cast<uint16_t>(time.seconds << 8));  // DL 0: no daylight saving
      break;
    }
    case time_of_day::kSetClock: pc_.Rtc().SetTimeOfDay({High8(regs.ecx), Low8(regs.ecx), High8(regs.edx)}, now); break;
    case time_of_day::kReadDate: {
      const Cmos::Date date = pc_.Rtc().Today();
      regs.ecx = WithLow16(regs.ecx, static_cast<uint16_t>(date.century << 8 | date.year));
      regs.edx = WithLow16(regs.edx, static_cast<uint16_t>(date.month << 8 | date.day));
      break;
    }
    case time_of_day::kSetDate:
      pc_.Rtc().SetDate({High8(regs.ecx), Low8(regs.ecx), High8(regs.edx), Low8(regs.edx)});
      break;
    default: supported = false; break;
  }
  if (!supported) {
    NotSupported(regs, flags);
    return false;
  }
  SetFlag(flags, flags::kCarry, false);
  return true;
}

// INT 15h AH=87h: ES:SI is a table of six descriptors, of which the third
// names the source and the fourth the destination (24-bit base in bytes
// 2-4, bits 24-31 in byte 7); CX words are copied. The copy goes through
// the processor's memory map, so a ROM reaches with it only what it could
// reach itself.
namespace move {
constexpr uint32_t kSourceDescriptor = 0x10;
constexpr uint32_t kDestinationDescriptor = 0x18;
constexpr uint32_t kDescriptorBytes = 8;
constexpr uint32_t kMaxWords = 0x8000;  // 64 KiB
constexpr uint32_t kChunkBytes = 256;
constexpr uint8_t kDone = 0x00;
constexpr uint8_t kFailed = 0x02;  // "exception interrupt error": nothing copied, or not all of it
uint32_t Base(const uint8_t* descriptor) {
  return uint32_t(descriptor[2]) | uint32_t(descriptor[3]) << 8 | uint32_t(descriptor[4]) << 16 |
         uint32_t(descriptor[7]) << 24;
}
}  // namespace move

uint8_t SystemBios::MoveBlock(const Registers& regs) {
  const uint32_t words = Low16(regs.ecx);
  const uint32_t table = (uint32_t(regs.es) << 4) + Low16(regs.esi);
  uint8_t source[move::kDescriptorBytes];
  uint8_t destination[move::kDescriptorBytes];
  if (words > move::kMaxWords || !memory_.ReadPhysical(table + move::kSourceDescriptor, source, sizeof source) ||
      !memory_.ReadPhysical(table + move::kDestinationDescriptor, destination, sizeof destination)) {
    return move::kFailed;
  }
  const uint32_t from = move::Base(source);
  const uint32_t to = move::Base(destination);
  uint8_t chunk[move::kChunkBytes];
  for (uint32_t done = 0, bytes = words * 2; done < bytes;) {
    const uint32_t length = bytes - done < sizeof chunk ? bytes - done : uint32_t(sizeof chunk);
    if (!memory_.ReadPhysical(from + done, chunk, length) || !memory_.WritePhysical(to + done, chunk, length)) {
      return move::kFailed;
    }
    done += length;
  }
  return move::kDone;
}

void SystemBios::PciBios(Registers& regs, uint32_t& flags) {
  uint8_t status = pci::kSuccessful;
  switch (Low8(regs.eax)) {
    case pci::kInstallationCheck:
      regs.eax = WithLow8(regs.eax, pci::kMechanism1);
      regs.ebx = WithLow16(regs.ebx, pci::kVersion);
      regs.ecx = WithLow8(regs.ecx, host_.PciLastBus());
      regs.edx = pci::kSignature;
      regs.edi = layout::kStubBase + layout::kPci32EntryOffset;  // the 32-bit entry, physical
      break;
    case pci::kFindDevice: status = FindDevice(regs); break;
    case pci::kFindClass: status = FindClass(regs); break;
    case pci::kReadByte: status = ReadConfig(regs, 1); break;
    case pci::kReadWord: status = ReadConfig(regs, 2); break;
    case pci::kReadDword: status = ReadConfig(regs, 4); break;
    case pci::kWriteByte: status = WriteConfig(regs, 1); break;
    case pci::kWriteWord: status = WriteConfig(regs, 2); break;
    case pci::kWriteDword: status = WriteConfig(regs, 4); break;
    default: status = pci::kFunctionNotSupported; break;
  }
  regs.eax = WithHigh8(regs.eax, status);
  SetFlag(flags, flags::kCarry, status != pci::kSuccessful);
}

namespace {
// Walks every function on the buses up to `lastBus`, in bus, device,
// function order; `visit` returns true to stop at a function.
template <typename Visit>
bool EachFunction(EmuHost& host, uint8_t lastBus, Visit visit) {
  for (unsigned bus = 0; bus <= lastBus; ++bus) {
    for (unsigned device = 0; device < PCI_DEVICES_PER_BUS; ++device) {
      for (unsigned function = 0; function < PCI_FUNCTIONS_PER_DEVICE; ++function) {
        PciBdf bdf = MakeBdf(static_cast<uint8_t>(bus), static_cast<uint8_t>(device), static_cast<uint8_t>(function));
        uint32_t ids = 0;
        if (!host.PciConfigRead(bdf, PCI_VENDOR_ID_OFFSET, 4, ids) || Low16(ids) == pci::kNoVendor) {
          if (function == 0) break;
          continue;
        }
        if (visit(bdf, ids)) return true;
        uint32_t header = 0;
        if (function == 0 && host.PciConfigRead(bdf, PCI_HEADER_TYPE_OFFSET, 1, header) &&
            (header & PCI_HEADER_MULTI_FUNCTION) == 0) {
          break;
        }
      }
    }
  }
  return false;
}
}  // namespace

uint8_t SystemBios::FindDevice(Registers& regs) {
  const uint16_t vendor = Low16(regs.edx);
  const uint16_t device = Low16(regs.ecx);
  if (vendor == pci::kNoVendor) {
    return pci::kBadVendorId;
  }
  unsigned skip = Low16(regs.esi);
  bool found = EachFunction(host_, host_.PciLastBus(), [&](PciBdf bdf, uint32_t ids) {
    if (Low16(ids) != vendor || ids >> 16 != device || skip-- != 0) return false;
    regs.ebx = WithLow16(regs.ebx, bdf);
    return true;
  });
  return found ? pci::kSuccessful : pci::kDeviceNotFound;
}

uint8_t SystemBios::FindClass(Registers& regs) {
  const uint32_t wanted = regs.ecx & 0x00FFFFFF;
  unsigned skip = Low16(regs.esi);
  bool found = EachFunction(host_, host_.PciLastBus(), [&](PciBdf bdf, uint32_t) {
    uint32_t classRevision = 0;  // the revision, then the class code
    if (!host_.PciConfigRead(bdf, PCI_REVISION_ID_OFFSET, 4, classRevision) || classRevision >> 8 != wanted ||
        skip-- != 0) {
      return false;
    }
    regs.ebx = WithLow16(regs.ebx, bdf);
    return true;
  });
  return found ? pci::kSuccessful : pci::kDeviceNotFound;
}

uint8_t SystemBios::ReadConfig(Registers& regs, unsigned bytes) {
  const unsigned offset = Low16(regs.edi);
  if (offset % bytes != 0 || offset + bytes > PCI_CONFIG_SPACE_BYTES) {
    return pci::kBadRegisterNumber;
  }
  uint32_t value = 0;
  if (!host_.PciConfigRead(Low16(regs.ebx), static_cast<uint8_t>(offset), bytes, value)) {
    value = 0xFFFFFFFF;  // no function there: the bus reads all ones
  }
  if (bytes == 1)
    regs.ecx = WithLow8(regs.ecx, Low8(value));
  else if (bytes == 2)
    regs.ecx = WithLow16(regs.ecx, Low16(value));
  else
    regs.ecx = value;
  return pci::kSuccessful;
}

uint8_t SystemBios::WriteConfig(Registers& regs, unsigned bytes) {
  const unsigned offset = Low16(regs.edi);
  if (offset % bytes != 0 || offset + bytes > PCI_CONFIG_SPACE_BYTES) {
    return pci::kBadRegisterNumber;
  }
  uint32_t value = bytes == 1 ? Low8(regs.ecx) : bytes == 2 ? Low16(regs.ecx) : regs.ecx;
  if (!host_.PciConfigWrite(Low16(regs.ebx), static_cast<uint8_t>(offset), bytes, value)) {
    pc_.NoteRefusedConfigWrite();
    return pci::kSetFailed;  // no function there, or one the host only reads
  }
  return pci::kSuccessful;
}

}  // namespace emu
