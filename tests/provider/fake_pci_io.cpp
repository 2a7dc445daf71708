/*
 * Answers PCI I/O calls for one simulated display controller out of plain members of the object.
 * The constructor puts static callbacks into the protocol table, and each callback that needs the
 * device's state gets the object back from This. Configuration reads and writes share one 256-byte
 * array, with writes also logged for the tests. Enabling and disabling attributes changes the
 * enabled set and, when a booking is attached, the holder that several fakes compete for.
 */
#include "tests/provider/fake_pci_io.h"

#include <cstring>

#include "efi/acpi_resources.h"
#include "firmware/firmware_lib.h"
#include "hw/pci.h"

namespace provider_test {
namespace {

constexpr uint64_t kSupportedAttributes = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY |
                                          EFI_PCI_IO_ATTRIBUTE_BUS_MASTER | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY |
                                          EFI_PCI_IO_ATTRIBUTE_VGA_IO;
// Either bit in an Enable claims the booking, but the claim ends only when both are off.
constexpr uint64_t kVgaAttributes = EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO;

unsigned BytesOf(EFI_PCI_IO_PROTOCOL_WIDTH width) {
  return width == EfiPciIoWidthUint8 ? 1 : width == EfiPciIoWidthUint16 ? 2 : 4;
}

// The card's own memory and ports are reached by pointer and by IN/OUT,
// never through its PCI I/O.
EFI_STATUS EFIAPI NotForTheProvider(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*) {
  // ADD_FAILURE marks the test as failed without stopping it, so the caller still needs a status
  // to return with.
  ADD_FAILURE() << "the provider used the PCI I/O's memory or port access";
  return EFI_UNSUPPORTED;
}

}  // namespace

FakePciIo::FakePciIo() {
  protocol_.Mem = {NotForTheProvider, NotForTheProvider};
  protocol_.Io = {NotForTheProvider, NotForTheProvider};
  protocol_.Pci = {ConfigRead, ConfigWriteCall};
  protocol_.GetLocation = GetLocation;
  protocol_.Attributes = Attributes;
  protocol_.GetBarAttributes = GetBarAttributes;
  std::memcpy(&config_[PCI_VENDOR_ID_OFFSET], &kVendor, 2);
  std::memcpy(&config_[PCI_DEVICE_ID_OFFSET], &kDevice, 2);
  // The class code is three bytes, lowest first: programming interface, subclass, base class. The
  // first stays zero from the array's initialisation.
  config_[PCI_CLASSCODE_OFFSET + 2] = PCI_CLASS_DISPLAY;
  config_[PCI_CLASSCODE_OFFSET + 1] = PCI_CLASS_DISPLAY_VGA;
}

void FakePciIo::SetRom(std::vector<uint8_t> rom) {
  rom_ = std::move(rom);
  // Taken after the move, so that it points into the buffer this object now owns. Another SetRom
  // replaces that buffer, and a RomImage pointer read earlier must not be used after it.
  protocol_.RomImage = rom_.data();
  protocol_.RomSize = rom_.size();
}

// Works only while protocol_ is the first member, where its address is also the object's address.
FakePciIo& FakePciIo::Of(EFI_PCI_IO_PROTOCOL* This) { return *reinterpret_cast<FakePciIo*>(This); }

EFI_STATUS EFIAPI FakePciIo::ConfigRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                        UINTN Count, VOID* Buffer) {
  FakePciIo& self = Of(This);
  const unsigned bytes = BytesOf(Width) * static_cast<unsigned>(Count);
  // An access may end exactly at the array's end: four bytes at 0xFC reach 256 and pass, four at
  // 0xFE reach 258 and are refused. A refused read is not counted.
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
  // The log keeps at most the first four bytes, zero-extended: a word write of 0x0007 at offset 4
  // is recorded as {4, 2, 7}.
  std::memcpy(&value, Buffer, bytes < 4 ? bytes : 4);
  self.configWrites_.push_back({Offset, bytes, value});
  // Bytes are stored as given, with no read-only bits and no BAR sizing, so all ones written to a
  // BAR read back as all ones.
  std::memcpy(&self.config_[Offset], Buffer, bytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePciIo::GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                         UINTN* Function) {
  *Segment = 0;
  *Bus = Of(This).bus_;
  *Device = Of(This).device_;
  *Function = kFunction;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePciIo::Attributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                        UINT64 Attributes, UINT64* Result) {
  FakePciIo& self = Of(This);
  switch (Operation) {
    case EfiPciIoAttributeOperationSupported: *Result = kSupportedAttributes; return EFI_SUCCESS;
    case EfiPciIoAttributeOperationGet: *Result = self.enabled_; return EFI_SUCCESS;
    case EfiPciIoAttributeOperationEnable:
      if ((Attributes & kVgaAttributes) != 0 && self.booking_ != nullptr) {
        // A refused claim changes nothing and is not recorded. The present holder may enable
        // again.
        if (self.booking_->holder != nullptr && self.booking_->holder != &self) return EFI_UNSUPPORTED;
        self.booking_->holder = &self;
      }
      self.enabled_ |= Attributes;
      self.attributeCalls_.push_back({Operation, Attributes});
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationDisable:
      // Recorded before the refusal below, so a test sees the attempt even when the ranges are
      // kept.
      self.attributeCalls_.push_back({Operation, Attributes});
      // The refusal covers the whole request: other bits passed along with a VGA bit stay enabled
      // too.
      if (self.keepsVga_ && (Attributes & kVgaAttributes) != 0) return EFI_UNSUPPORTED;
      self.enabled_ &= ~Attributes;
      // With both VGA bits enabled, disabling VGA I/O alone leaves VGA memory on and the booking
      // held; disabling memory as well frees it for another device.
      if ((self.enabled_ & kVgaAttributes) == 0 && self.booking_ != nullptr && self.booking_->holder == &self) {
        self.booking_->holder = nullptr;
      }
      return EFI_SUCCESS;
    default: return EFI_UNSUPPORTED;
  }
}

// One QWORD descriptor and the end tag, in pool the caller releases.
EFI_STATUS EFIAPI FakePciIo::GetBarAttributes(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex, UINT64* Supports,
                                              VOID** Resources) {
  FakePciIo& self = Of(This);
  if (Supports != nullptr) *Supports = 0;
  for (const FakeBar& bar : self.bars_) {
    if (bar.index != BarIndex) continue;
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR descriptor{};
    descriptor.Desc = ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR;
    descriptor.Len = ACPI_QWORD_ADDRESS_SPACE_LENGTH;
    descriptor.ResType = bar.memory ? ACPI_ADDRESS_SPACE_TYPE_MEM : ACPI_ADDRESS_SPACE_TYPE_IO;
    descriptor.AddrRangeMin = bar.base;
    descriptor.AddrLen = bar.length;
    const EFI_ACPI_END_TAG_DESCRIPTOR end{ACPI_END_TAG_DESCRIPTOR, 0};
    // One allocation holds both parts back to back, since a reader looks for the end tag directly
    // after the descriptor.
    auto* block = static_cast<uint8_t*>(AllocateZeroedPoolBuffer(sizeof descriptor + sizeof end));
    if (block == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memcpy(block, &descriptor, sizeof descriptor);
    std::memcpy(block + sizeof descriptor, &end, sizeof end);
    *Resources = block;
    return EFI_SUCCESS;
  }
  // No BAR with this index was set; Resources is left as it was, and there is nothing to release.
  return EFI_UNSUPPORTED;
}

}  // namespace provider_test
