#include "provider/firmware_host.h"

#include "efi/acpi_resources.h"
#include "emu/pc_layout.h"
#include "firmware/firmware_lib.h"
#include "hw/dispi.h"
#include "hw/pci.h"
#include "hw/vga.h"

namespace provider {
namespace {

// The cards that decode the Bochs VBE register ports besides the VGA
// registers, by vendor and device ID: QEMU's models with the Bochs VBE
// extension, whose video BIOSes program their modes there (the standard
// VGA, QXL, virtio-vga and VMware SVGA). Their ROMs' code is seen to
// address ports 1CEh and 1CFh; the Cirrus and ATI models' ROMs never do,
// and on another card those ports may be some other device's.
struct PciId {
  UINT16 Vendor;
  UINT16 Device;
};
constexpr PciId kBochsVbeCards[] = {
    {0x1234, 0x1111},  // the standard VGA
    {0x1B36, 0x0100},  // QXL
    {0x1AF4, 0x1050},  // virtio-vga
    {0x15AD, 0x0405},  // VMware SVGA
};

bool DecodesBochsVbe(UINT32 Ids) {
  for (const PciId &Card : kBochsVbeCards) {
    if ((Ids & 0xFFFF) == Card.Vendor && (Ids >> 16) == Card.Device) return true;
  }
  return false;
}

constexpr uint8_t kBarsFirst = PCI_BASE_ADDRESS_0_OFFSET;
constexpr uint8_t kBarsEnd = PCI_BASE_ADDRESS_0_OFFSET + PCI_MAX_BAR * PCI_BAR_BYTES;
constexpr uint8_t kRomBarFirst = PCI_EXPANSION_ROM_BASE_OFFSET;
// BAR register bits: I/O space, a 64-bit memory BAR, the bits a write
// leaves alone; the expansion ROM BAR's decode enable and address bits.
constexpr UINT32 kBarIo = PCI_BAR_IO_SPACE;
constexpr UINT32 kBarTypeMask = PCI_BAR_MEMORY_TYPE_MASK << PCI_BAR_MEMORY_TYPE_SHIFT;
constexpr UINT32 kBarType64 = PCI_BAR_MEMORY_TYPE_64 << PCI_BAR_MEMORY_TYPE_SHIFT;
constexpr UINT32 kMemoryBarFixed = ~PCI_BAR_MEMORY_ADDRESS_MASK;
constexpr UINT32 kIoBarFixed = ~PCI_BAR_IO_ADDRESS_MASK;
constexpr UINT32 kRomBarEnable = PCI_EXPANSION_ROM_ENABLE;
constexpr UINT32 kRomBarAddress = PCI_EXPANSION_ROM_ADDRESS_MASK;
constexpr UINT32 kRomBarSmallest = PCI_EXPANSION_ROM_SMALLEST;
constexpr UINT32 kRomBarLargest = 0x1000000;  // 16 MiB: more than any video ROM
constexpr UINT16 kCommandMemory = PCI_COMMAND_MEMORY_SPACE;
constexpr UINT8 kErasedRomByte = 0xFF;  // what a ROM BAR reads past the image
constexpr UINT8 kCommandOffset = PCI_COMMAND_OFFSET;

EFI_PCI_IO_PROTOCOL_WIDTH WidthOf(unsigned bytes) {
  return bytes == 1 ? EfiPciIoWidthUint8 : bytes == 2 ? EfiPciIoWidthUint16 : EfiPciIoWidthUint32;
}

EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH BridgeWidthOf(unsigned bytes) {
  return bytes == 1 ? EfiPciWidthUint8 : bytes == 2 ? EfiPciWidthUint16 : EfiPciWidthUint32;
}

// The BAR register that holds configuration offset `offset`: 0-5, 6 for
// the expansion ROM BAR, -1 for none.
int BarIndex(unsigned offset) {
  if (offset >= kBarsFirst && offset < kBarsEnd) return static_cast<int>((offset - kBarsFirst) / 4);
  if ((offset & ~3u) == kRomBarFirst) return static_cast<int>(emu::kExpansionRomRegister);
  return -1;
}

// The largest power of two the address is aligned to: the size a BAR the
// firmware describes nothing for can have at most.
UINT64 AlignmentOf(UINT64 address) { return address == 0 ? 0 : address & (~address + 1); }

// The smallest ROM BAR that holds `bytes`, 0 for none.
UINT32 RomBarSizeFor(UINT64 bytes) {
  if (bytes == 0 || bytes > kRomBarLargest) return 0;
  UINT32 size = kRomBarSmallest;
  while (size < bytes) size <<= 1;
  return size;
}

UINT32 ConfigDword(EFI_PCI_IO_PROTOCOL *PciIo, UINT8 Offset) {
  UINT32 Value = 0;
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, Offset, 1, &Value))) return 0;
  return Value;
}

// Reading a device register can have side effects, so the asm is volatile: the compiler may not
// drop or merge reads. Narrow results come back zero-extended.
uint32_t PortIn(uint16_t port, unsigned bytes) {
  if (bytes == 1) {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
  }
  if (bytes == 2) {
    uint16_t value;
    asm volatile("inw %w1, %w0" : "=a"(value) : "Nd"(port));
    return value;
  }
  uint32_t value;
  asm volatile("inl %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void PortOut(uint16_t port, unsigned bytes, uint32_t value) {
  if (bytes == 1) {
    asm volatile("outb %b0, %w1" : : "a"(static_cast<uint8_t>(value)), "Nd"(port));
  } else if (bytes == 2) {
    asm volatile("outw %w0, %w1" : : "a"(static_cast<uint16_t>(value)), "Nd"(port));
  } else {
    asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port));
  }
}

// Device memory by pointer, one access of the width the ROM used.
uint32_t MemoryIn(UINT64 address, unsigned bytes) {
  // Volatile makes each call a real load, so a ROM that polls a register in memory sees it change.
  if (bytes == 1) return *reinterpret_cast<volatile UINT8 *>(address);
  if (bytes == 2) return *reinterpret_cast<volatile UINT16 *>(address);
  return *reinterpret_cast<volatile UINT32 *>(address);
}

void MemoryOut(UINT64 address, unsigned bytes, uint32_t value) {
  if (bytes == 1) {
    *reinterpret_cast<volatile UINT8 *>(address) = static_cast<UINT8>(value);
  } else if (bytes == 2) {
    *reinterpret_cast<volatile UINT16 *>(address) = static_cast<UINT16>(value);
  } else {
    *reinterpret_cast<volatile UINT32 *>(address) = value;
  }
}

}  // namespace

FirmwareEmuHost::FirmwareEmuHost(EFI_PCI_IO_PROTOCOL *PciIo, UINT8 *Image, PlainMemory Extended, RomWindow Rom)
    : pciIo_(PciIo), image_(Image), extended_(Extended), rom_(Rom), romBarSize_(RomBarSizeFor(Rom.Size)) {}

EFI_STATUS FirmwareEmuHost::Attach() {
  UINTN Bus = 0, Device = 0, Function = 0;
  EFI_STATUS Status = pciIo_->GetLocation(pciIo_, &segment_, &Bus, &Device, &Function);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  bdf_ = emu::MakeBdf(static_cast<uint8_t>(Bus), static_cast<uint8_t>(Device), static_cast<uint8_t>(Function));
  LearnBars();
  LearnBarRegisters();
  command_ = static_cast<UINT16>(ConfigDword(pciIo_, kCommandOffset));
  bochsVbe_ = DecodesBochsVbe(ConfigDword(pciIo_, PCI_VENDOR_ID_OFFSET));
  FindRootBridge();
  return EFI_SUCCESS;
}

// Each BAR's range as the firmware assigned it; a BAR the firmware reports
// nothing for stays empty and answers nothing.
void FirmwareEmuHost::LearnBars() {
  for (unsigned Bar = 0; Bar < kMaxBars; ++Bar) {
    memoryBars_[Bar] = {};
    ioBars_[Bar] = {};
    VOID *Resources = nullptr;
    if (EFI_ERROR(pciIo_->GetBarAttributes(pciIo_, static_cast<UINT8>(Bar), nullptr, &Resources)) ||
        Resources == nullptr) {
      continue;
    }
    // One QWORD descriptor per BAR; the end tag follows it.
    const auto *Descriptor = static_cast<const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *>(Resources);
    if (Descriptor->Desc == ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR) {
      Range Found{Descriptor->AddrRangeMin, Descriptor->AddrLen};
      if (Descriptor->ResType == ACPI_ADDRESS_SPACE_TYPE_MEM) {
        memoryBars_[Bar] = Found;
      } else if (Descriptor->ResType == ACPI_ADDRESS_SPACE_TYPE_IO) {
        ioBars_[Bar] = Found;
      }
    }
    FreePoolBuffer(Resources);
  }
}

// What each BAR register answers the ROM: the card's own value at first,
// and the bits its size leaves writable (from the size the firmware
// assigned; for a BAR it describes nothing for, the address's alignment;
// none for a register that holds nothing). A 64-bit BAR's upper half takes
// the size's upper bits. The expansion ROM BAR is as large as the image
// behind it.
void FirmwareEmuHost::LearnBarRegisters() {
  for (unsigned Index = 0; Index < kMaxBars; ++Index) {
    BarRegister &Bar = bars_[Index];
    Bar = {};
    Bar.assigned = Bar.value = ConfigDword(pciIo_, static_cast<UINT8>(kBarsFirst + 4 * Index));
    if ((Bar.value & kBarIo) != 0) {
      const UINT64 Size = ioBars_[Index].length != 0 ? ioBars_[Index].length : AlignmentOf(Bar.value & ~kIoBarFixed);
      Bar.fixed = Bar.value & kIoBarFixed;
      Bar.writable = Size == 0 ? 0 : static_cast<UINT32>(~(Size - 1)) & ~kIoBarFixed;
      continue;
    }
    const bool Wide = (Bar.value & kBarTypeMask) == kBarType64 && Index + 1 < kMaxBars;
    const UINT32 High = Wide ? ConfigDword(pciIo_, static_cast<UINT8>(kBarsFirst + 4 * (Index + 1))) : 0;
    const UINT64 Address = static_cast<UINT64>(High) << 32 | (Bar.value & ~kMemoryBarFixed);
    const UINT64 Size = memoryBars_[Index].length != 0 ? memoryBars_[Index].length : AlignmentOf(Address);
    const UINT64 Mask = Size == 0 ? 0 : ~(Size - 1);
    Bar.fixed = Bar.value & kMemoryBarFixed;
    Bar.writable = static_cast<UINT32>(Mask) & ~kMemoryBarFixed;
    if (Wide) {
      BarRegister &Upper = bars_[++Index];
      Upper = {High, High, static_cast<UINT32>(Mask >> 32), 0};
    }
  }
  BarRegister &Rom = bars_[emu::kExpansionRomRegister];
  Rom.assigned = ConfigDword(pciIo_, kRomBarFirst);
  Rom.writable = romBarSize_ == 0 ? 0 : ~(romBarSize_ - 1) & kRomBarAddress;
  Rom.fixed = 0;
  Rom.value = Rom.assigned & Rom.writable;  // decode off, as the firmware leaves it
}

// The root bridge the card is below: the one of its segment whose bus range
// holds the card's bus (the first of the segment when none says).
void FirmwareEmuHost::FindRootBridge() {
  rootBridge_ = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (gBS == nullptr ||
      EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, nullptr, &Count, &Handles))) {
    return;
  }
  const UINT64 Bus = bdf_ >> 8;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciRootBridgeIoProtocolGuid,
                                      reinterpret_cast<VOID **>(&Bridge))) ||
        Bridge == nullptr || Bridge->SegmentNumber != segment_) {
      continue;
    }
    if (rootBridge_ == nullptr) rootBridge_ = Bridge;
    VOID *Resources = nullptr;
    if (EFI_ERROR(Bridge->Configuration(Bridge, &Resources)) || Resources == nullptr) continue;
    // QWORD descriptors until the end tag; the bus range's says.
    for (const auto *At = static_cast<const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *>(Resources);
         At->Desc == ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR; ++At) {
      if (At->ResType != ACPI_ADDRESS_SPACE_TYPE_BUS) continue;
      const UINT64 First = At->AddrRangeMin;
      if (Bus >= First && Bus - First < At->AddrLen) {
        rootBridge_ = Bridge;
        gBS->FreePool(Handles);
        return;
      }
    }
  }
  gBS->FreePool(Handles);
}

uint8_t *FirmwareEmuHost::RealModePage(uint32_t page) {
  const uint32_t address = page * emu::kPageBytes;
  if (address >= vga::kWindowBase && address < vga::kWindowEnd) {
    return nullptr;  // the card's VGA window, access by access
  }
  return image_ + address;
}

bool FirmwareEmuHost::CardMemory(UINT64 address, unsigned bytes) const {
  if (address >= vga::kWindowBase && address + bytes <= vga::kWindowEnd) {
    return true;
  }
  for (const Range &Bar : memoryBars_) {
    if (Bar.Holds(address, bytes)) return true;
  }
  return false;
}

bool FirmwareEmuHost::RomWindowHolds(uint32_t address, unsigned bytes) const {
  const BarRegister &Rom = bars_[emu::kExpansionRomRegister];
  if (romBarSize_ == 0 || (Rom.value & kRomBarEnable) == 0 || (command_ & kCommandMemory) == 0) return false;
  const UINT32 Base = Rom.value & Rom.writable;
  return address >= Base && address - Base <= romBarSize_ - bytes;
}

bool FirmwareEmuHost::Read(uint32_t address, unsigned bytes, uint32_t &value) {
  if (RomWindowHolds(address, bytes)) {
    // The image the firmware holds stands in for the card's ROM.
    ++counters_.romBarReads;
    const BarRegister &Rom = bars_[emu::kExpansionRomRegister];
    const UINT64 Offset = address - (Rom.value & Rom.writable);
    value = 0;
    for (unsigned Index = 0; Index < bytes; ++Index) {
      const UINT8 Byte = Offset + Index < rom_.Size ? rom_.Image[Offset + Index] : kErasedRomByte;
      value |= static_cast<uint32_t>(Byte) << (8 * Index);
    }
    return true;
  }
  if (!CardMemory(address, bytes)) {
    ++counters_.refusedMemoryAccesses;
    return false;
  }
  ++counters_.cardMemoryAccesses;
  value = MemoryIn(address, bytes);
  return true;
}

bool FirmwareEmuHost::Write(uint32_t address, unsigned bytes, uint32_t value) {
  if (RomWindowHolds(address, bytes)) return true;  // a ROM takes no writes
  if (!CardMemory(address, bytes)) {
    ++counters_.refusedMemoryAccesses;
    return false;
  }
  ++counters_.cardMemoryAccesses;
  MemoryOut(address, bytes, value);
  return true;
}

// Up to the end of the memory BAR that holds the address. VBE's
// PhysBasePtr has 32 bits: a ROM whose frame buffer BAR the firmware put
// above 4 GiB reports its low half, which the video driver maps to the BAR
// (docs/csm_less.md); the clear goes where the driver will draw.
uint32_t FirmwareEmuHost::FillMemory(uint32_t address, uint32_t bytes, uint8_t value) {
  UINT64 At = address;
  UINT64 End = 0;
  for (const Range &Bar : memoryBars_) {
    if (Bar.Holds(address, 1)) End = Bar.base + Bar.length;
  }
  for (const Range &Bar : memoryBars_) {
    const UINT64 LowHalf = Bar.base & 0xFFFFFFFFu;
    if (End == 0 && Bar.length != 0 && Bar.base > 0xFFFFFFFFu && address >= LowHalf && address - LowHalf < Bar.length) {
      At = Bar.base + (address - LowHalf);
      End = Bar.base + Bar.length;
    }
  }
  if (End == 0 || bytes == 0) {
    return 0;
  }
  const UINT64 Length = End - At < bytes ? End - At : bytes;
  // The firmware maps the card's memory one to one.
  gBS->SetMem(reinterpret_cast<VOID *>(static_cast<UINTN>(At)), static_cast<UINTN>(Length), value);
  counters_.filledBytes += Length;
  return static_cast<uint32_t>(Length);
}

bool FirmwareEmuHost::CardPort(uint16_t port, unsigned bytes) const {
  const uint32_t last = uint32_t(port) + bytes - 1;
  if ((port >= vga::kFirstPort && last <= vga::kLastPort) ||
      (bochsVbe_ && port >= dispi::kIndexPort && last <= dispi::kLastPort)) {
    return true;
  }
  for (const Range &Bar : ioBars_) {
    if (Bar.Holds(port, bytes)) return true;
  }
  return false;
}

uint32_t FirmwareEmuHost::In(uint16_t port, unsigned bytes) {
  if (CardPort(port, bytes)) {
    ++counters_.cardPortAccesses;
    return PortIn(port, bytes);
  }
  ++counters_.absentPortAccesses;
  return emu::WidthMask(bytes);
}

void FirmwareEmuHost::Out(uint16_t port, unsigned bytes, uint32_t value) {
  if (CardPort(port, bytes)) {
    ++counters_.cardPortAccesses;
    PortOut(port, bytes, value);
  } else {
    ++counters_.absentPortAccesses;
  }
}

bool FirmwareEmuHost::PciConfigRead(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t &value) {
  if (offset % bytes != 0 || offset + bytes > PCI_CONFIG_SPACE_BYTES) return false;
  if (bdf == bdf_) return CardConfigRead(offset, bytes, value);
  if (rootBridge_ == nullptr) return false;  // other functions are out of reach
  value = 0;
  const UINT64 Address = EfiPciAddress(static_cast<UINT8>(bdf >> 8), static_cast<UINT8>((bdf >> 3) & 0x1F),
                                       static_cast<UINT8>(bdf & 7), offset);
  return !EFI_ERROR(rootBridge_->Pci.Read(rootBridge_, BridgeWidthOf(bytes), Address, 1, &value));
}

bool FirmwareEmuHost::PciConfigWrite(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t value) {
  if (offset % bytes != 0 || offset + bytes > PCI_CONFIG_SPACE_BYTES) return false;
  if (bdf == bdf_) return CardConfigWrite(offset, bytes, value);
  // Another function is read, never written: its driver, not this card's
  // ROM, owns it.
  ++counters_.refusedConfigWrites;
  counters_.lastRefusedBdf = bdf;
  counters_.lastRefusedOffset = offset;
  return false;
}

bool FirmwareEmuHost::CardConfigRead(uint8_t offset, unsigned bytes, uint32_t &value) {
  const int Index = BarIndex(offset);
  if (Index >= 0) {
    value = (bars_[Index].value >> (8 * (offset & 3))) & emu::WidthMask(bytes);
    return true;
  }
  value = 0;
  return !EFI_ERROR(pciIo_->Pci.Read(pciIo_, WidthOf(bytes), offset, 1, &value));
}

bool FirmwareEmuHost::CardConfigWrite(uint8_t offset, unsigned bytes, uint32_t value) {
  const int Index = BarIndex(offset);
  if (Index >= 0) {
    BarRegister &Bar = bars_[Index];
    const unsigned Shift = 8 * (offset & 3);
    const UINT32 Merged = (Bar.value & ~(emu::WidthMask(bytes) << Shift)) | (value & emu::WidthMask(bytes)) << Shift;
    const UINT32 Enable =
        Index == static_cast<int>(emu::kExpansionRomRegister) && Bar.writable != 0 ? kRomBarEnable : 0;
    Bar.value = (Merged & (Bar.writable | Enable)) | Bar.fixed;
    return true;
  }
  const bool Written = !EFI_ERROR(pciIo_->Pci.Write(pciIo_, WidthOf(bytes), offset, 1, &value));
  if (offset <= kCommandOffset + 1 && offset + bytes > kCommandOffset) {
    command_ = static_cast<UINT16>(ConfigDword(pciIo_, kCommandOffset));
  }
  return Written;
}

emu::BarsPutBack FirmwareEmuHost::CheckCardBars() {
  emu::BarsPutBack Bars;
  for (unsigned Index = 0; Index < emu::kBarRegisters; ++Index) {
    const UINT8 Offset = emu::BarOffset(Index);
    UINT32 Now = ConfigDword(pciIo_, Offset);
    if (Now == bars_[Index].assigned) continue;
    UINT32 Assigned = bars_[Index].assigned;
    pciIo_->Pci.Write(pciIo_, EfiPciIoWidthUint32, Offset, 1, &Assigned);
    Bars.registers = static_cast<UINT8>(Bars.registers | 1u << Index);
    Bars.left[Index] = Now;
    Bars.restored[Index] = Assigned;
  }
  return Bars;
}

}  // namespace provider
