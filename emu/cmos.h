// The PC's CMOS memory and real-time clock (an MC146818 at ports 70h, the
// index with the NMI mask in bit 7, and 71h, the data): the time registers
// in BCD and 24-hour form, counting from midnight of 1 January 2000 when
// the machine was made, the update-in-progress bit as the part raises it
// (244 us before each second's update and during the update's 1,984 us),
// and the bytes a PC BIOS keeps there that say what the machine has, as the
// BIOS data area says it too (one 1.44 MB diskette drive, a VGA, 640 KiB of
// base memory, no extended memory), with their checksum. The rest of the
// 128 bytes is memory a ROM may write and read back.
#pragma once

#include <cstdint>

namespace emu {

class Cmos {
 public:
  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint16_t kDataPort = 0x71;
  static constexpr unsigned kBytes = 128;

  void Reset();
  uint8_t In(uint16_t port, uint64_t now);
  void Out(uint16_t port, uint8_t value, uint64_t now);

  // The time registers a BIOS reads for INT 1Ah AH=02h and AH=04h.
  struct Time {
    uint8_t hours, minutes, seconds;  // BCD
  };
  struct Date {
    uint8_t century, year, month, day;  // BCD
  };
  Time TimeOfDay(uint64_t now) const;
  Date Today() const;
  // INT 1Ah AH=03h and AH=05h: from then on the clock counts from these.
  void SetTimeOfDay(Time time, uint64_t now);
  void SetDate(Date date);

 private:
  uint8_t Register(uint8_t index, uint64_t now) const;
  uint64_t SecondsToday(uint64_t now) const;

  uint8_t index_ = 0;
  uint8_t bytes_[kBytes] = {};
  uint64_t secondsAtBase_ = 0;  // the time of day at baseNs_
  uint64_t baseNs_ = 0;
};

}  // namespace emu
