// The simulated machine as the emulated processor's host: the first MiB is
// the simulated firmware's identity-mapped memory (so a buffer the driver
// allocated below 1 MiB is what the ROM reads and writes), except the
// processor's private 64 KiB at the bottom, which host memory cannot have
// at address 0, and the VGA window, which goes to the VGA core. The memory
// the PC keeps there for itself (the extended BIOS data area, the POST
// memory manager's conventional pool, emu/pc_layout.h) the firmware never
// hands out; nor, once the ROM's initialisation returned, the base memory
// the ROM took by lowering 40:13h (KeepBaseMemoryTaken). Above 1 MiB the
// controller's BARs answer (the expansion ROM BAR with its decode on) and
// the POST memory manager's extended pool, memory of the simulated
// firmware's below 4 GiB. The controller gets its VGA and VBE register
// ports; configuration space (for the PCI BIOS and the PC's configuration
// mechanism) is the controller's own function's, and the bus's other
// functions read as they are (the host bridge at 00:00.0 and what the
// machine adds, SetBus), but are never written; every other port is absent
// (the timer, port 61h and the rest of the PC around the card are the
// emulation core's, emu/pc_model.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "emu/emu_host.h"
#include "sim/hw/host_bridge.h"
#include "sim/hw/vga_controller.h"

namespace sim {

// What the host let through and what it turned away, for tests and the
// tool.
struct EmuHostCounters {
  uint64_t absentPortReads = 0;
  uint64_t absentPortWrites = 0;
  uint64_t deviceMemoryAccesses = 0;
  uint64_t filledBytes = 0;  // device memory the core cleared in one go
  uint64_t refusedMemoryAccesses = 0;
};

class SimEmuHost final : public emu::EmuHost {
 public:
  explicit SimEmuHost(VgaController& controller);
  ~SimEmuHost() override;
  SimEmuHost(const SimEmuHost&) = delete;
  SimEmuHost& operator=(const SimEmuHost&) = delete;

  uint8_t* RealModePage(uint32_t page) override;
  bool Read(uint32_t address, unsigned bytes, uint32_t& value) override;
  bool Write(uint32_t address, unsigned bytes, uint32_t value) override;
  uint32_t FillMemory(uint32_t address, uint32_t bytes, uint8_t value) override;
  uint32_t In(uint16_t port, unsigned bytes) override;
  void Out(uint16_t port, unsigned bytes, uint32_t value) override;
  bool PciConfigRead(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t& value) override;
  bool PciConfigWrite(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t value) override;
  uint8_t PciLastBus() override { return 0; }
  emu::PciBdf CardBdf() override { return bdf_; }
  PlainMemory ExtendedPool() override { return extended_; }

  // The other functions on the bus, read as they are: by default the host
  // bridge alone; a machine with more functions names them all (false for
  // an address where none answers).
  using BusReader = std::function<bool(emu::PciBdf, uint8_t offset, unsigned bytes, uint32_t& value)>;
  void SetBus(BusReader bus) { bus_ = std::move(bus); }
  // The base memory below `kib` KiB up to the extended BIOS data area, which
  // a ROM took by lowering 40:13h to `kib`: kept from the firmware from now
  // on. False when the firmware had handed some of it out already.

  // Where the controller sits: bus 0, its device and function.
  emu::PciBdf ControllerBdf() const { return bdf_; }
  const EmuHostCounters& Counters() const { return counters_; }
  // What the ROM wrote to port 0402h, where QEMU has a debug console and
  // its ROMs print their log; nothing decodes the port here, the bytes are
  // only kept (the first kDebugConsoleBytes of them).
  bool KeepBaseMemoryTaken(uint16_t kib);

  static constexpr uint16_t kDebugConsolePort = 0x402;
  static constexpr size_t kDebugConsoleBytes = 64 * 1024;
  const std::string& DebugConsole() const { return debugConsole_; }

 private:
  VgaController& controller_;
  emu::PciBdf bdf_;
  std::unique_ptr<uint8_t[]> private_;  // the processor's first 64 KiB
  HostBridge hostBridge_;
  BusReader bus_;
  PlainMemory extended_;
  class Memory* pools_ = nullptr;  // the simulated firmware's memory that keeps them
  EmuHostCounters counters_;
  std::string debugConsole_;
};

}  // namespace sim
