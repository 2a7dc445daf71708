// The PC around the card, as a video ROM reaches it through ports: the
// timer (ports 40h-43h), system control port B (61h: the timer 2 gate and
// speaker bits, the refresh toggle, the timer 2 output), the CMOS memory
// and real-time clock (70h, 71h), and PCI configuration mechanism 1 (the
// address register at 0CF8h, dword accesses only, and the data window at
// 0CFCh-0CFFh) over the host's configuration space (a write the host
// refuses is dropped). Beside them the BIOS's
// time of day, which the BIOS data area (40:6Ch and the midnight flag at
// 40:70h) and INT 1Ah show: 18.2065 ticks a second, the rate of the
// timer's channel 0 as the BIOS programs it, from midnight when the
// machine was made. One model for both hosts: what differs between them is
// the card and the clock only.
//
// Every call gets the time (the emulated PC's clock, clock.h); the byte
// ports take wider accesses as a PC's bus does, a byte at a time.
#pragma once

#include <cstdint>

#include "emu/cmos.h"
#include "emu/emu_host.h"
#include "emu/pit.h"

namespace emu {

// Running totals of what the ROM did with the model, for the per-call
// reports: a call's share is the difference.
struct PcCounters {
  uint64_t timerWrites = 0;   // control words and counts: programming the timer
  uint64_t timerLatches = 0;  // counter latch and read-back commands
  uint64_t timerReads = 0;
  uint64_t portBReads = 0;
  uint64_t portBWrites = 0;
  uint64_t cmosAccesses = 0;
  uint64_t refusedConfigWrites = 0;  // to a function the host only reads, or none
};

class PcModel {
 public:
  static constexpr uint16_t kSystemControlB = 0x61;
  static constexpr uint16_t kConfigAddressPort = 0xCF8;
  static constexpr uint16_t kConfigDataPort = 0xCFC;
  static constexpr uint32_t kTicksPerDay = 0x1800B0;
  static constexpr uint32_t kTimerClocksPerTick = 0x10000;

  explicit PcModel(EmuHost& host) : host_(host) {}

  // As a PC BIOS leaves it before it runs option ROMs, at `now`.
  void Reset(uint64_t now);

  bool Claims(uint16_t port, unsigned bytes) const;
  uint32_t In(uint16_t port, unsigned bytes, uint64_t now);
  void Out(uint16_t port, unsigned bytes, uint32_t value, uint64_t now);

  // The BIOS time of day.
  uint32_t Ticks(uint64_t now) const;
  bool MidnightPassed(uint64_t now) const;
  // INT 1Ah AH=00h: the ticks and the midnight flag, which the read clears.
  uint32_t ReadTicks(uint64_t now, bool& midnight);
  // INT 1Ah AH=01h, or a ROM's write to the BIOS data area: the count from
  // now on, and whether midnight has passed.
  void SetTicks(uint32_t ticks, bool midnight, uint64_t now);
  // The BIOS data area's time fields (the 256 bytes at 400h) from the time
  // of day, and back after the ROM wrote them.
  void StoreTimeOfDay(uint8_t* biosData, uint64_t now) const;
  void LoadTimeOfDay(const uint8_t* biosData, uint64_t now);

  // A configuration write the host refused (the PCI BIOS's or the
  // mechanism's, which drops it as a bus does a write nobody claims).
  void NoteRefusedConfigWrite() { ++counters_.refusedConfigWrites; }

  Cmos& Rtc() { return cmos_; }
  const PcCounters& Counters() const { return counters_; }

 private:
  uint8_t InByte(uint16_t port, uint64_t now);
  void OutByte(uint16_t port, uint8_t value, uint64_t now);
  uint64_t TickTotal(uint64_t now) const;  // ticks since the base's midnight, days included

  EmuHost& host_;
  Pit pit_;
  Cmos cmos_;
  uint8_t portB_ = 0;  // the writable bits of port 61h
  uint32_t configAddress_ = 0;
  uint64_t ticksBaseNs_ = 0;  // the time of day counts from here
  uint32_t ticksAtBase_ = 0;
  uint64_t daysSeen_ = 0;  // days of TickTotal already reported by the midnight flag
  bool midnightSet_ = false;
  PcCounters counters_;
};

}  // namespace emu
