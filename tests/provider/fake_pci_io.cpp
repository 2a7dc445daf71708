/*
 * Answers PCI I/O calls from plain memory, so the provider can be tested without a card. The
 * constructor fills a protocol table with static functions, and each one that needs state gets
 * back from the protocol pointer to the object around it. Configuration accesses work on a
 * 256-byte array and leave a trace that tests read afterwards. BARs and the ROM have to be set
 * before the provider asks for them.
 */
#include "tests/provider/fake_pci_io.h"

#include <cstring>

#include "firmware/firmware_lib.h"

namespace provider_test {
namespace {

// ACPI QWORD address space descriptor and end tag, as GetBarAttributes
// returns them.
constexpr uint8_t kQwordDescriptor = 0x8A;
// The length counts what follows the 3-byte header: 46 - 3 = 43, or 0x2B.
constexpr uint16_t kQwordLength = 0x2B;
constexpr uint8_t kEndTag = 0x79;
constexpr uint8_t kMemoryResource = 0;
constexpr uint8_t kIoResource = 1;
constexpr size_t kDescriptorBytes = 46;
constexpr size_t kRangeMinOffset = 14;
constexpr size_t kLengthOffset = 38;

constexpr uint64_t kSupportedAttributes = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY |
                                          EFI_PCI_IO_ATTRIBUTE_BUS_MASTER | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY |
                                          EFI_PCI_IO_ATTRIBUTE_VGA_IO;

unsigned BytesOf(EFI_PCI_IO_PROTOCOL_WIDTH width) {
  // Any width other than 8 or 16 bits counts as four bytes.
  return width == EfiPciIoWidthUint8 ? 1 : width == EfiPciIoWidthUint16 ? 2 : 4;
}

void Put64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, sizeof value); }

// The card's own memory and ports are reached by pointer and by IN/OUT,
// never through its PCI I/O.
EFI_STATUS EFIAPI NotForTheProvider(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*) {
  ADD_FAILURE() << "the provider used the PCI I/O's memory or port access";
  return EFI_UNSUPPORTED;
}

}  // namespace

// Members not assigned here stay null from the protocol's initializer, so code that starts to use
// another one needs an entry here first.
FakePciIo::FakePciIo() {
  protocol_.Mem = {NotForTheProvider, NotForTheProvider};
  protocol_.Io = {NotForTheProvider, NotForTheProvider};
  protocol_.Pci = {ConfigRead, ConfigWriteCall};
  protocol_.GetLocation = GetLocation;
  protocol_.Attributes = Attributes;
  protocol_.GetBarAttributes = GetBarAttributes;
  std::memcpy(&config_[PCI_VENDOR_ID_OFFSET], &kVendor, 2);
  std::memcpy(&config_[PCI_DEVICE_ID_OFFSET], &kDevice, 2);
  // The class code is three bytes with the base class last: interface at +0, subclass at +1, base
  // class at +2.
  config_[PCI_CLASSCODE_OFFSET + 2] = PCI_CLASS_DISPLAY;
  config_[PCI_CLASSCODE_OFFSET + 1] = PCI_CLASS_DISPLAY_VGA;
}

void FakePciIo::SetRom(std::vector<uint8_t> rom) {
  // The vector is moved in before its address is published, so RomImage points at storage the fake
  // owns. It holds until the next SetRom or the fake's end.
  rom_ = std::move(rom);
  protocol_.RomImage = rom_.data();
  protocol_.RomSize = rom_.size();
}

// Works because protocol_ is the first member, so both share one address. A member placed before
// it would break every callback that uses this.
FakePciIo& FakePciIo::Of(EFI_PCI_IO_PROTOCOL* This) { return *reinterpret_cast<FakePciIo*>(This); }

EFI_STATUS EFIAPI FakePciIo::ConfigRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                        UINTN Count, VOID* Buffer) {
  FakePciIo& self = Of(This);
  const unsigned bytes = BytesOf(Width) * static_cast<unsigned>(Count);
  // Four bytes at 0xFC end exactly at 256 and pass, while eight there are refused. A refused
  // access is neither counted nor recorded.
  if (Offset + bytes > self.config_.size()) return EFI_UNSUPPORTED;
  self.configReads_++;
  std::memcpy(Buffer, &self.config_[Offset], bytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePciIo::ConfigWriteCall(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                             UINTN Count, VOID* Buffer) {
  FakePciIo& self = Of(This);
  const unsigned bytes = BytesOf(Width) * static_cast<unsigned>(Count);
  if (Offset + bytes > self.config_.size()) return EFI_UNSUPPORTED;
  uint32_t value = 0;
  // The record keeps at most the first four bytes, with unused upper bytes zero. A 16-bit write of
  // 7 at offset 4 is logged as {4, 2, 7}.
  std::memcpy(&value, Buffer, bytes < 4 ? bytes : 4);
  self.configWrites_.push_back({Offset, bytes, value});
  // Every byte is stored as written; no register here is read-only or clears on write.
  std::memcpy(&self.config_[Offset], Buffer, bytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePciIo::GetLocation(EFI_PCI_IO_PROTOCOL*, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                         UINTN* Function) {
  *Segment = 0;
  *Bus = kBus;
  *Device = kDeviceNumber;
  *Function = kFunction;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePciIo::Attributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                        UINT64 Attributes, UINT64* Result) {
  FakePciIo& self = Of(This);
  switch (Operation) {
    case EfiPciIoAttributeOperationSupported: *Result = kSupportedAttributes; return EFI_SUCCESS;
    // Enabled bits add up over the calls, and Enabled() reports their union.
    case EfiPciIoAttributeOperationEnable: self.enabled_ |= Attributes; return EFI_SUCCESS;
    default: return EFI_UNSUPPORTED;
  }
}

// One QWORD descriptor and the end tag, in pool the caller releases.
EFI_STATUS EFIAPI FakePciIo::GetBarAttributes(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex, UINT64* Supports,
                                              VOID** Resources) {
  FakePciIo& self = Of(This);
  if (Supports != nullptr) *Supports = 0;
  // The first BAR with the index wins. With none, *Resources is left untouched and the call is
  // unsupported.
  for (const FakeBar& bar : self.bars_) {
    if (bar.index != BarIndex) continue;
    // The end tag takes two bytes, the tag and a checksum, which makes 48 in all. The checksum and
    // the descriptor fields not set below stay zero from the allocation.
    auto* block = static_cast<uint8_t*>(AllocateZeroedPoolBuffer(kDescriptorBytes + 2));
    if (block == nullptr) return EFI_OUT_OF_RESOURCES;
    block[0] = kQwordDescriptor;
    std::memcpy(block + 1, &kQwordLength, 2);
    block[3] = bar.memory ? kMemoryResource : kIoResource;
    Put64(block + kRangeMinOffset, bar.base);
    Put64(block + kLengthOffset, bar.length);
    block[kDescriptorBytes] = kEndTag;
    *Resources = block;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

}  // namespace provider_test
