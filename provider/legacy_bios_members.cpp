// The Legacy BIOS protocol's members on the emulated processor: CheckPciRom
// finds the controller's legacy image, InstallPciRom shadows it into the
// private MiB and runs its initialisation, Int86 runs an interrupt. The rest
// of the protocol (booting, BBS tables, legacy regions) is a CSM's, not a
// video ROM's: those members are the shared unsupported ones.
//
// After every call the card's BARs are where the firmware put them (what
// the ROM left changed is written back, on the debug port and in the
// trace), and a configuration write the ROM made to another function and
// was refused is said there too.
#include <cstdio>

#include "emu/legacy_bios_unsupported.h"
#include "emu/legacy_registers.h"
#include "firmware/firmware_lib.h"
#include "hw/option_rom.h"
#include "hw/video_bios.h"
#include "provider/provider.h"
#include "provider/trace.h"
#include "provider/vga_routing.h"

namespace provider {
namespace {

constexpr UINT32 kShadowBase = emu::layout::kOptionRomBase;
constexpr UINT16 kShadowSegment = kShadowBase >> 4;
constexpr UINT16 kRomEntryOffset = option_rom::kEntryOffset;
// The card's own decoding, for good; the legacy VGA ranges only for the
// time its ROM runs (vga_routing.h).
constexpr UINT64 kDecodeAttributes = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY;

// The controller whose ROM was installed last: the display hook's cell is
// filled for the child its driver creates next.
Provider *mLastInstalled = nullptr;
// Where a caller's buffer may lie: the firmware's conventional memory above
// the first 64 KiB and below the VGA window.
constexpr UINT32 kBufferAreaBase = emu::layout::kPrivateBytes;
constexpr UINT32 kBufferAreaEnd = emu::layout::kConventionalEnd;
// The ROM sees a copy of it in the buffer the layout keeps for one (memory
// no ROM owns: the caller's address in the private MiB may be the ROM's
// extended BIOS data area, its POST memory or base memory it took).
constexpr UINT16 kCopySegment = emu::layout::kCallerBuffer >> 4;
constexpr UINT32 kParagraph = 16;
// The far pointers of a VBE controller information block, which a VBE 2.0
// BIOS asked with "VBE2" points into the block itself: the OEM string, the
// mode list, the vendor, product and revision strings.
constexpr UINT32 kInfoBlockPointers[] = {0x06, 0x0E, 0x16, 0x1A, 0x1E};

// The VBE functions that take a buffer at ES:DI, its size, and whether the
// BIOS writes it.
struct VbeBuffer {
  UINT32 bytes = 0;
  bool written = false;
};

// The ES:DI buffer of a call, by AX; the set-mode call has one only when
// it passes CRTC timings.
VbeBuffer BufferOf(const EFI_IA32_REGISTER_SET &Regs) {
  switch (Regs.X.AX) {
    case VBE_GET_CONTROLLER_INFO: return {VBE_INFO_BLOCK_SIZE, true};
    case VBE_GET_MODE_INFO: return {VBE_MODE_INFO_BLOCK_SIZE, true};
    case VBE_SET_MODE:
      return (Regs.X.BX & VBE_MODE_CRTC_TIMINGS) != 0 ? VbeBuffer{VBE_CRTC_INFO_BLOCK_SIZE, false} : VbeBuffer{};
    case VBE_DDC: return Regs.H.BL == VBE_DDC_READ_EDID ? VbeBuffer{EDID_BLOCK_SIZE, true} : VbeBuffer{};
    default: return {};
  }
}

// A call that did not do its job: carry set, and a VBE function says so.
BOOLEAN Failed(EFI_IA32_REGISTER_SET &Regs) {
  emu::MarkFailed(Regs);
  return TRUE;
}

UINT8 *ImageAt(const Provider &Self, UINT32 Address) {
  return reinterpret_cast<UINT8 *>(static_cast<UINTN>(Self.ImagePages)) + Address;
}

UINT16 Word(const UINT8 *At) { return static_cast<UINT16>(At[0] | At[1] << 8); }
void PutWord(UINT8 *At, UINT16 Value) {
  At[0] = static_cast<UINT8>(Value);
  At[1] = static_cast<UINT8>(Value >> 8);
}

// The block's far pointers that point into the copy, pointed at the same
// bytes of the caller's block (in the caller's ES where the offset fits).
void PointIntoCallersBlock(UINT8 *Block, UINT32 Bytes, UINT16 CallerEs, UINT16 CallerDi) {
  for (UINT32 Field : kInfoBlockPointers) {
    const UINT32 Linear = static_cast<UINT32>(Word(Block + Field + 2)) * kParagraph + Word(Block + Field);
    if (Linear < emu::layout::kCallerBuffer || Linear - emu::layout::kCallerBuffer >= Bytes) continue;
    const UINT32 Within = Linear - emu::layout::kCallerBuffer;
    UINT32 Segment = CallerEs;
    UINT32 Offset = CallerDi + Within;
    if (Offset > 0xFFFF) {
      const UINT32 Target = CallerEs * kParagraph + Offset;
      Segment = Target / kParagraph;
      Offset = Target % kParagraph;
    }
    PutWord(Block + Field, static_cast<UINT16>(Offset));
    PutWord(Block + Field + 2, static_cast<UINT16>(Segment));
  }
}

// What a call left behind that the debug port hears of: the card's BARs put
// back (the ROM's view, which the core restored, and the card's own
// registers, checked here) and configuration writes to other functions
// that were refused.
void AfterCall(Provider &Self, const char *What, emu::CallResult &Result, const HostCounters &HostBefore) {
  const emu::BarsPutBack Card = Self.Host->CheckCardBars();
  for (unsigned Index = 0; Index < emu::kBarRegisters; ++Index) {
    if ((Card.registers & 1u << Index) == 0 || (Result.bars.registers & 1u << Index) != 0) continue;
    Result.bars.registers = static_cast<UINT8>(Result.bars.registers | 1u << Index);
    Result.bars.left[Index] = Card.left[Index];
    Result.bars.restored[Index] = Card.restored[Index];
  }
  if (Result.bars.Any()) {
    char Bars[256];
    emu::DescribeBarsPutBack(Result.bars, Bars, sizeof Bars);
    Note("%s: %s", What, Bars);
  }
  const HostCounters &Now = Self.Host->Counters();
  if (Now.refusedConfigWrites != HostBefore.refusedConfigWrites) {
    Note("%s: %llu configuration writes to other functions refused (the last: %s register %02Xh)", What,
         static_cast<unsigned long long>(Now.refusedConfigWrites - HostBefore.refusedConfigWrites),
         BdfText(Now.lastRefusedBdf).Text, Now.lastRefusedOffset);
  }
}

BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt, EFI_IA32_REGISTER_SET *Regs) {
  if (This == nullptr || Regs == nullptr) return TRUE;
  Provider &Self = *FromProtocol(This);
  if (!Self.RomInitialised) return Failed(*Regs);
  // The caller's buffer lives in firmware memory; the ROM sees a copy of it
  // in the private MiB's buffer for one.
  const VbeBuffer Buffer = BufferOf(*Regs);
  const UINT32 Linear = (static_cast<UINT32>(Regs->X.ES) << 4) + Regs->X.DI;
  emu::Registers State = emu::FromIa32(*Regs);
  UINT8 *Copy = ImageAt(Self, emu::layout::kCallerBuffer);
  if (Buffer.bytes != 0) {
    if (Linear < kBufferAreaBase || Linear > kBufferAreaEnd - Buffer.bytes) {
      Say("INT %02Xh AX=%04Xh: buffer at %05Xh is outside %05Xh-%05Xh", BiosInt, Regs->X.AX, Linear, kBufferAreaBase,
          kBufferAreaEnd - 1);
      return Failed(*Regs);
    }
    gBS->SetMem(Copy, emu::layout::kCallerBufferBytes, 0);
    CopyBytes(Copy, reinterpret_cast<const VOID *>(static_cast<UINTN>(Linear)), Buffer.bytes);
    State.es = kCopySegment;
    State.edi = emu::WithLow16(State.edi, 0);
  }
  const UINT16 Function = Regs->X.AX;
  const EFI_IA32_REGISTER_SET Before = *Regs;
  const HostCounters HostBefore = Self.Host->Counters();
  VgaRouting Routing;
  if (EFI_ERROR(RouteLegacyVga(Self, Routing))) return Failed(*Regs);
  const UINT64 StartedAt = Self.Clock->Now(0);
  emu::CallResult Result = Self.Machine->Interrupt(BiosInt, State);
  RestoreLegacyVga(Self, Routing);
  if (Buffer.bytes != 0) {
    // The caller's block is where the caller put it.
    State.es = Regs->X.ES;
    State.edi = emu::WithLow16(State.edi, Regs->X.DI);
  }
  char What[32];
  std::snprintf(What, sizeof What, "INT %02Xh AX=%04Xh", BiosInt, Function);
  AfterCall(Self, What, Result, HostBefore);
  EFI_IA32_REGISTER_SET After = Before;
  emu::ToIa32(State, After);
  TraceCall(BiosInt == VIDEO_BIOS_INTERRUPT ? "INT 10h" : "INT", Before, After, Result, HostBefore,
            Self.Host->Counters(), Self.Clock->Now(0) - StartedAt);
  if (!Result.Ok()) {
    Say("%s: %s: %s", What, emu::StopReasonName(Result.reason), Result.message);
    return Failed(*Regs);
  }
  if (Buffer.written) {
    if (Function == VBE_GET_CONTROLLER_INFO) PointIntoCallersBlock(Copy, Buffer.bytes, Regs->X.ES, Regs->X.DI);
    CopyBytes(reinterpret_cast<VOID *>(static_cast<UINTN>(Linear)), Copy, Buffer.bytes);
  }
  emu::ToIa32(State, *Regs);
  return static_cast<BOOLEAN>(Regs->X.Flags.CF);
}

EFI_STATUS EFIAPI CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage, UINTN *RomSize,
                              UINTN *Flags) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  Provider &Self = *FromProtocol(This);
  if (Flags != nullptr) *Flags = NO_ROM;
  if (!IsProviderController(Self, PciHandle)) {
    return EFI_UNSUPPORTED;  // only the controller whose ROM owns INT 10h
  }
  LegacyRomImage Rom;
  const RomVerdict Verdict = ControllerRom(Self, Rom);
  if (Verdict != RomVerdict::Valid) {
    if (Flags != nullptr && Verdict != RomVerdict::NoRom) *Flags = ROM_FOUND;
    return EFI_UNSUPPORTED;
  }
  if (RomImage != nullptr) *RomImage = const_cast<UINT8 *>(Rom.Image);  // the file's, for a ROM from one
  if (RomSize != nullptr) *RomSize = Rom.Size;
  if (Flags != nullptr) *Flags = ROM_FOUND | VALID_LEGACY_ROM;
  return EFI_SUCCESS;
}

EFI_STATUS EnableDecoding(Provider &Self) {
  UINT64 Supported = 0;
  EFI_STATUS Status = Self.PciIo->Attributes(Self.PciIo, EfiPciIoAttributeOperationSupported, 0, &Supported);
  if (EFI_ERROR(Status)) return Status;
  return Self.PciIo->Attributes(Self.PciIo, EfiPciIoAttributeOperationEnable, Supported & kDecodeAttributes, nullptr);
}

// A line on the debug port about the ROM of the controller at bus:device.function.
void NoteRom(const Provider &Self, const char *What) {
  Note("video ROM of %s %s", BdfText(Self.Host->Bdf()).Text, What);
}

// Shadows the image at C0000h (writable: ROMs keep data in themselves) and
// far-calls its entry with AX = bus/device/function, as a PC BIOS does.
EFI_STATUS RunRomInitialisation(Provider &Self, const LegacyRomImage &Rom) {
  Self.RomInitialised = FALSE;
  Self.Machine->ResetPlatformState();
  gBS->SetMem(ImageAt(Self, kShadowBase), kMaxShadowBytes, 0);
  CopyBytes(ImageAt(Self, kShadowBase), Rom.Image, Rom.Size);
  emu::Registers State;
  State.eax = Self.Host->Bdf();
  EFI_IA32_REGISTER_SET Before = {};
  emu::ToIa32(State, Before);
  const HostCounters HostBefore = Self.Host->Counters();
  VgaRouting Routing;
  if (EFI_ERROR(RouteLegacyVga(Self, Routing))) return EFI_ACCESS_DENIED;
  const UINT64 StartedAt = Self.Clock->Now(0);
  emu::CallResult Result = Self.Machine->Initialise(kShadowSegment, kRomEntryOffset, State);
  RestoreLegacyVga(Self, Routing);
  AfterCall(Self, "ROM initialisation", Result, HostBefore);
  EFI_IA32_REGISTER_SET After = Before;
  emu::ToIa32(State, After);
  TraceCall("initialisation", Before, After, Result, HostBefore, Self.Host->Counters(), Self.Clock->Now(0) - StartedAt);
  if (!Result.Ok()) {
    Say("ROM initialisation: %s: %s", emu::StopReasonName(Result.reason), Result.message);
    return EFI_DEVICE_ERROR;
  }
  if (Self.Machine->IsSystemVector(VIDEO_BIOS_INTERRUPT)) {
    Say("ROM initialisation returned without hooking INT 10h");
    return EFI_DEVICE_ERROR;
  }
  char Done[48];
  std::snprintf(Done, sizeof Done, "initialised in %llu instructions",
                static_cast<unsigned long long>(Result.instructions));
  NoteRom(Self, Done);
  Self.RomInitialised = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage, UINTN *Flags,
                                UINT8 *DiskStart, UINT8 *DiskEnd, VOID **RomShadowAddress, UINT32 *ShadowedRomSize) {
  (void)RomImage;  // the image is always the controller's own, from its PCI I/O
  (void)DiskStart;
  (void)DiskEnd;
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  Provider &Self = *FromProtocol(This);
  if (Flags != nullptr) *Flags = NO_ROM;
  if (!IsProviderController(Self, PciHandle)) return EFI_UNSUPPORTED;
  LegacyRomImage Rom;
  if (ControllerRom(Self, Rom) != RomVerdict::Valid) return EFI_UNSUPPORTED;
  if (Rom.Size > kMaxShadowBytes) {
    Say("the legacy image of %llu bytes does not fit the option ROM area", static_cast<unsigned long long>(Rom.Size));
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EnableDecoding(Self);
  if (EFI_ERROR(Status)) return Status;
  if (Self.RomInitialised) {
    // As a CSM does: a ROM already shadowed and initialised is not run
    // again when a driver's Start is retried; INT 10h is still its own.
    NoteRom(Self, "is already installed and initialised: not run again");
  } else {
    NoteRom(Self, "initialisation starts");
    Status = RunRomInitialisation(Self, Rom);
    if (EFI_ERROR(Status)) return Status;
  }
  mLastInstalled = &Self;
  if (Flags != nullptr) *Flags = ROM_FOUND | VALID_LEGACY_ROM;
  if (RomShadowAddress != nullptr) *RomShadowAddress = ImageAt(Self, kShadowBase);
  if (ShadowedRomSize != nullptr) *ShadowedRomSize = static_cast<UINT32>(Rom.Size);
  return EFI_SUCCESS;
}

}  // namespace

RomVerdict ControllerRom(const Provider &Self, LegacyRomImage &Out) {
  if (Self.RomFile != nullptr) {
    return FindLegacyRomImage(Self.RomFile, Self.RomFileSize, Self.VendorId, Self.DeviceId, Out);
  }
  return FindLegacyRomImage(Self.PciIo->RomImage, Self.PciIo->RomSize, Self.VendorId, Self.DeviceId, Out);
}

RomWindow ControllerRomWindow(const Provider &Self) {
  if (Self.RomFile != nullptr) return {Self.RomFile, Self.RomFileSize};
  return {static_cast<const UINT8 *>(Self.PciIo->RomImage), Self.PciIo->RomSize};
}

Provider *LastInstalledProvider() { return mLastInstalled; }

void FillProtocol(EFI_LEGACY_BIOS_PROTOCOL &Protocol) {
  Protocol.Int86 = Int86;
  Protocol.CheckPciRom = CheckPciRom;
  Protocol.InstallPciRom = InstallPciRom;
  emu::FillUnsupportedLegacyBiosMembers(Protocol);
}

}  // namespace provider
