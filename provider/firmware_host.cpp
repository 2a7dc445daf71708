#include "provider/firmware_host.h"

#include "firmware/firmware_lib.h"

namespace provider {
namespace {

// What the card decodes besides its BARs.
constexpr UINT32 kVgaWindowBase = 0xA0000;
constexpr UINT32 kVgaWindowEnd = 0xC0000;
constexpr uint16_t kVgaPortsFirst = 0x3B0;
constexpr uint16_t kVgaPortsLast = 0x3DF;
constexpr uint16_t kVbePortsFirst = 0x1CE;  // the Bochs VBE index and data ports
constexpr uint16_t kVbePortsLast = 0x1D0;

// Configuration registers a ROM may not move: the BARs and the expansion
// ROM BAR keep what the firmware assigned.
constexpr unsigned kConfigBytes = 256;
constexpr uint8_t kBarsFirst = 0x10;
constexpr uint8_t kBarsEnd = 0x28;
constexpr uint8_t kRomBarFirst = 0x30;
constexpr uint8_t kRomBarEnd = 0x34;

// ACPI address space descriptors that GetBarAttributes returns.
constexpr UINT8 kQwordDescriptor = 0x8A;
constexpr UINT8 kEndTag = 0x79;
constexpr UINT8 kResourceMemory = 0;
constexpr UINT8 kResourceIo = 1;
constexpr UINTN kDescriptorResourceType = 3;
constexpr UINTN kDescriptorRangeMin = 14;
constexpr UINTN kDescriptorLength = 38;

constexpr uint32_t AllOnes(unsigned bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }

UINT64 Qword(const UINT8 *At) {
  UINT64 Value = 0;
  for (unsigned Index = 0; Index < 8; ++Index) Value |= static_cast<UINT64>(At[Index]) << (8 * Index);
  return Value;
}

EFI_PCI_IO_PROTOCOL_WIDTH WidthOf(unsigned bytes) {
  return bytes == 1 ? EfiPciIoWidthUint8 : bytes == 2 ? EfiPciIoWidthUint16 : EfiPciIoWidthUint32;
}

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

FirmwareEmuHost::FirmwareEmuHost(EFI_PCI_IO_PROTOCOL *PciIo, UINT8 *Image) : pciIo_(PciIo), image_(Image) {}

EFI_STATUS FirmwareEmuHost::Attach() {
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  EFI_STATUS Status = pciIo_->GetLocation(pciIo_, &Segment, &Bus, &Device, &Function);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  bdf_ = emu::MakeBdf(static_cast<uint8_t>(Bus), static_cast<uint8_t>(Device), static_cast<uint8_t>(Function));
  LearnBars();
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
    const UINT8 *Descriptor = static_cast<const UINT8 *>(Resources);
    if (Descriptor[0] == kQwordDescriptor) {
      Range Found{Qword(Descriptor + kDescriptorRangeMin), Qword(Descriptor + kDescriptorLength)};
      if (Descriptor[kDescriptorResourceType] == kResourceMemory) {
        memoryBars_[Bar] = Found;
      } else if (Descriptor[kDescriptorResourceType] == kResourceIo) {
        ioBars_[Bar] = Found;
      }
    }
    (void)kEndTag;  // one descriptor per BAR; the end tag follows it
    FreePoolBuffer(Resources);
  }
}

uint8_t *FirmwareEmuHost::RealModePage(uint32_t page) {
  const uint32_t address = page * emu::kPageBytes;
  if (address >= kVgaWindowBase && address < kVgaWindowEnd) {
    return nullptr;  // the card's VGA window, access by access
  }
  return image_ + address;
}

bool FirmwareEmuHost::CardMemory(UINT64 address, unsigned bytes) const {
  if (address >= kVgaWindowBase && address + bytes <= kVgaWindowEnd) {
    return true;
  }
  for (const Range &Bar : memoryBars_) {
    if (Bar.Holds(address, bytes)) return true;
  }
  return false;
}

bool FirmwareEmuHost::Read(uint32_t address, unsigned bytes, uint32_t &value) {
  if (!CardMemory(address, bytes)) {
    ++counters_.refusedMemoryAccesses;
    return false;
  }
  ++counters_.cardMemoryAccesses;
  value = MemoryIn(address, bytes);
  return true;
}

bool FirmwareEmuHost::Write(uint32_t address, unsigned bytes, uint32_t value) {
  if (!CardMemory(address, bytes)) {
    ++counters_.refusedMemoryAccesses;
    return false;
  }
  ++counters_.cardMemoryAccesses;
  MemoryOut(address, bytes, value);
  return true;
}

uint32_t FirmwareEmuHost::FillMemory(uint32_t address, uint32_t bytes, uint8_t value) {
  // Up to the end of the memory BAR that holds the address.
  UINT64 End = 0;
  for (const Range &Bar : memoryBars_) {
    if (Bar.Holds(address, 1)) End = Bar.base + Bar.length;
  }
  if (End == 0 || bytes == 0) {
    return 0;
  }
  const UINT64 Length = End - address < bytes ? End - address : bytes;
  // The firmware maps the card's memory one to one.
  gBS->SetMem(reinterpret_cast<VOID *>(static_cast<UINTN>(address)), static_cast<UINTN>(Length), value);
  counters_.filledBytes += Length;
  return static_cast<uint32_t>(Length);
}

bool FirmwareEmuHost::CardPort(uint16_t port, unsigned bytes) const {
  const uint32_t last = uint32_t(port) + bytes - 1;
  if ((port >= kVgaPortsFirst && last <= kVgaPortsLast) || (port >= kVbePortsFirst && last <= kVbePortsLast)) {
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
  return AllOnes(bytes);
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
  if (bdf != bdf_ || offset % bytes != 0 || offset + bytes > kConfigBytes) {
    return false;  // other functions are absent
  }
  value = 0;
  return !EFI_ERROR(pciIo_->Pci.Read(pciIo_, WidthOf(bytes), offset, 1, &value));
}

bool FirmwareEmuHost::PciConfigWrite(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t value) {
  if (bdf != bdf_ || offset % bytes != 0 || offset + bytes > kConfigBytes) {
    return false;
  }
  if ((offset < kBarsEnd && offset + bytes > kBarsFirst) || (offset < kRomBarEnd && offset + bytes > kRomBarFirst)) {
    return true;  // taken and dropped: the firmware's resource assignment stays
  }
  return !EFI_ERROR(pciIo_->Pci.Write(pciIo_, WidthOf(bytes), offset, 1, &value));
}

}  // namespace provider
