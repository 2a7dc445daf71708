// A small PC for the emulated processor alone: 1 MiB of plain memory with
// one page that goes through the host (as the VGA window does), one device
// page above 1 MiB, 64 KiB set aside for the POST memory manager's extended
// pool, a port log, and one PCI function on bus 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "emu/emu_host.h"

namespace emu_test {

struct PortCycle {
  bool write = false;
  uint16_t port = 0;
  unsigned bytes = 0;
  uint32_t value = 0;
  bool operator==(const PortCycle&) const = default;
};

class FakeHost final : public emu::EmuHost {
 public:
  static constexpr uint32_t kRoutedPage = 0xA0000;  // through Read/Write
  static constexpr uint32_t kDevice = 0xFD000000;   // a 4 KiB device above 1 MiB
  static constexpr emu::PciBdf kFunction = emu::MakeBdf(0, 2, 0);
  static constexpr uint32_t kFunctionIds = 0x11111234;
  static constexpr uint32_t kFunctionClass = 0x03000002;  // VGA, revision 2
  static constexpr uint32_t kExtendedPool = 0x00400000;
  static constexpr uint32_t kExtendedPoolBytes = 0x10000;

  FakeHost();
  uint8_t* RealModePage(uint32_t page) override;
  bool Read(uint32_t address, unsigned bytes, uint32_t& value) override;
  bool Write(uint32_t address, unsigned bytes, uint32_t value) override;
  uint32_t FillMemory(uint32_t address, uint32_t bytes, uint8_t value) override;
  uint32_t In(uint16_t port, unsigned bytes) override;
  void Out(uint16_t port, unsigned bytes, uint32_t value) override;
  bool PciConfigRead(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t& value) override;
  bool PciConfigWrite(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t value) override;
  uint8_t PciLastBus() override { return 0; }
  emu::PciBdf CardBdf() override { return kFunction; }
  PlainMemory ExtendedPool() override { return {extended.data(), kExtendedPool, kExtendedPoolBytes}; }

  std::vector<uint8_t> memory;  // the first MiB
  std::array<uint8_t, emu::kPageBytes> routed{};
  std::array<uint8_t, emu::kPageBytes> device{};
  std::array<uint8_t, 256> config{};
  std::vector<uint8_t> extended = std::vector<uint8_t>(kExtendedPoolBytes);
  std::vector<PortCycle> ports;
  unsigned routedAccesses = 0;
  unsigned fills = 0;
};

}  // namespace emu_test
