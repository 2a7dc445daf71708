// A PCI I/O protocol of one display controller for the provider's host
// tests: its configuration space, its location, the BARs the platform
// assigned it (as GetBarAttributes describes them), its attributes and its
// expansion ROM. Every call is recorded; the members the provider must never
// use for the card (memory and port access, DMA) fail the test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "efi/efi.h"

namespace provider_test {

struct FakeBar {
  uint8_t index = 0;
  bool memory = true;  // else I/O
  uint64_t base = 0;
  uint64_t length = 0;
};

struct ConfigWrite {
  uint32_t offset = 0;
  unsigned bytes = 0;
  uint32_t value = 0;
  bool operator==(const ConfigWrite&) const = default;
};

// The PCI bus driver's booking of the legacy VGA ranges below one root
// bridge: one holder at a time, a second device's enable refused with
// EFI_UNSUPPORTED (as firmware's bus drivers do).
class FakePciIo;
struct FakeVgaBooking {
  FakePciIo* holder = nullptr;
};

struct AttributeCall {
  EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation;
  uint64_t attributes = 0;
  bool operator==(const AttributeCall&) const = default;
};

class FakePciIo {
 public:
  static constexpr uint16_t kVendor = 0x1234;
  static constexpr uint16_t kDevice = 0x1111;
  static constexpr uint8_t kBus = 0;
  static constexpr uint8_t kDeviceNumber = 2;
  static constexpr uint8_t kFunction = 0;

  FakePciIo();
  EFI_PCI_IO_PROTOCOL* Protocol() { return &protocol_; }

  void SetBars(std::vector<FakeBar> bars) { bars_ = std::move(bars); }
  void SetRom(std::vector<uint8_t> rom);
  std::array<uint8_t, 256>& Config() { return config_; }

  const std::vector<ConfigWrite>& ConfigWrites() const { return configWrites_; }
  unsigned ConfigReads() const { return configReads_; }
  uint64_t Enabled() const { return enabled_; }
  void SetEnabled(uint64_t attributes) { enabled_ = attributes; }
  const std::vector<AttributeCall>& AttributeCalls() const { return attributeCalls_; }
  void Book(FakeVgaBooking& booking) { booking_ = &booking; }
  // A bus driver that will not take the legacy VGA ranges from this
  // device once it holds them: their Disable is refused.
  void KeepVgaRanges(bool keeps) { keepsVga_ = keeps; }
  void ClearRecords() {
    configWrites_.clear();
    attributeCalls_.clear();
  }
  void SetLocation(uint8_t bus, uint8_t device) {
    bus_ = bus;
    device_ = device;
  }

 private:
  static FakePciIo& Of(EFI_PCI_IO_PROTOCOL* This);
  static EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                      UINTN Count, VOID* Buffer);
  static EFI_STATUS EFIAPI ConfigWriteCall(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                           UINTN Count, VOID* Buffer);
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                       UINTN* Function);
  static EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                      UINT64 Attributes, UINT64* Result);
  static EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex, UINT64* Supports,
                                            VOID** Resources);

  EFI_PCI_IO_PROTOCOL protocol_{};  // first: This is the fake
  std::array<uint8_t, 256> config_{};
  std::vector<FakeBar> bars_;
  std::vector<uint8_t> rom_;
  std::vector<ConfigWrite> configWrites_;
  unsigned configReads_ = 0;
  uint64_t enabled_ = 0;
  std::vector<AttributeCall> attributeCalls_;
  FakeVgaBooking* booking_ = nullptr;
  bool keepsVga_ = false;
  uint8_t bus_ = kBus;
  uint8_t device_ = kDeviceNumber;
};

}  // namespace provider_test
