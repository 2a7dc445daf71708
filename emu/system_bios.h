// The system BIOS services a video ROM may call while it runs: the
// equipment and memory size, an empty keyboard, the time of day and the
// real-time clock (INT 1Ah AH=00h-05h, from the PC model), a wait of so
// many microseconds and the extended memory block move of INT 15h (how a
// real-mode ROM writes a frame buffer above 1 MiB), and the PCI BIOS (INT
// 1Ah AH=B1h, and its 32-bit entry) over the host's configuration space.
// Each runs when the processor reaches the stub its vector points at; carry
// and zero come back in the flags the stub's IRET restores.
//
// What nobody models answers as a BIOS answers a function it does not
// have: carry set and AH = 86h ("function not supported"), an interrupt as
// well as an unknown function of INT 15h or INT 1Ah. Except the vectors a
// PC BIOS points at a plain IRET, which return with the caller's flags:
// the processor exceptions' and the hardware interrupts' (00h-0Fh, 70h-77h:
// a software INT there reaches a handler with nothing to acknowledge), the
// user hooks the BIOS calls itself (1Bh Ctrl-Break, 1Ch the timer tick, 4Ah
// the real-time clock's alarm) and DOS's Ctrl-C and critical-error vectors
// (23h, 24h).
#pragma once

#include <cstdint>

#include "emu/emu_host.h"
#include "emu/pc_model.h"
#include "emu/registers.h"

namespace emu {

namespace vector {
inline constexpr uint8_t kEquipment = 0x11;
inline constexpr uint8_t kMemorySize = 0x12;
inline constexpr uint8_t kSystem = 0x15;
inline constexpr uint8_t kKeyboard = 0x16;
inline constexpr uint8_t kTimeOfDay = 0x1A;
inline constexpr uint8_t kVideo = 0x10;
}  // namespace vector

// Physical memory as the processor sees it, for the services that move
// data; false when some byte of the range has nothing behind it.
class PhysicalMemory {
 public:
  virtual bool ReadPhysical(uint32_t address, void* data, uint32_t length) = 0;
  virtual bool WritePhysical(uint32_t address, const void* data, uint32_t length) = 0;

 protected:
  ~PhysicalMemory() = default;
};

// The time as the services see it: the emulated PC's clock now, and a wait
// for the caller, which may end the call instead when it runs past the
// call's time limit (false: the call is stopped).
class BiosTime {
 public:
  virtual uint64_t Now() = 0;
  virtual bool Wait(uint64_t nanoseconds) = 0;

 protected:
  ~BiosTime() = default;
};

class SystemBios {
 public:
  SystemBios(EmuHost& host, PhysicalMemory& memory, PcModel& pc, BiosTime& time)
      : host_(host), memory_(memory), pc_(pc), time_(time) {}
  // Serves `vector` for a caller whose registers are `regs`; `flags` are
  // the flags the caller's INT pushed; `biosData` is the 256-byte BIOS data
  // area. False for a call nobody models (answered "not supported").
  bool Serve(uint8_t vector, Registers& regs, uint32_t& flags, const uint8_t* biosData);
  // The PCI BIOS function AL (AH = B1h), for INT 1Ah and the 32-bit entry.
  void PciBios(Registers& regs, uint32_t& flags);
  // A vector whose handler is a plain IRET on a PC.
  static bool PlainIret(uint8_t vector);

 private:
  bool SystemServices(Registers& regs, uint32_t& flags);
  bool TimeOfDay(Registers& regs, uint32_t& flags);
  uint8_t MoveBlock(const Registers& regs);
  uint8_t FindDevice(Registers& regs);
  uint8_t FindClass(Registers& regs);
  uint8_t ReadConfig(Registers& regs, unsigned bytes);
  uint8_t WriteConfig(Registers& regs, unsigned bytes);

  EmuHost& host_;
  PhysicalMemory& memory_;
  PcModel& pc_;
  BiosTime& time_;
};

}  // namespace emu
