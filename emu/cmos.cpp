/*
 * Emulates the index and data ports of the CMOS chip over a byte array and a clock that is
 * computed, not ticked. The time of day is held as a count of seconds at a base moment, and each
 * read adds the time passed since then, so the array's own seconds, minutes and hours bytes are
 * not used. A write to the index port selects the register that later data port accesses reach.
 * Setting the time, through the ports or SetTimeOfDay, moves the base to the present moment.
 */
#include "emu/cmos.h"

#include "emu/clock.h"

namespace emu {
namespace {

namespace reg {
constexpr uint8_t kSeconds = 0x00;
constexpr uint8_t kMinutes = 0x02;
constexpr uint8_t kHours = 0x04;
constexpr uint8_t kDayOfWeek = 0x06;
constexpr uint8_t kDayOfMonth = 0x07;
constexpr uint8_t kMonth = 0x08;
constexpr uint8_t kYear = 0x09;
constexpr uint8_t kStatusA = 0x0A;
constexpr uint8_t kStatusB = 0x0B;
constexpr uint8_t kStatusC = 0x0C;
constexpr uint8_t kStatusD = 0x0D;
constexpr uint8_t kDiskettes = 0x10;
constexpr uint8_t kEquipment = 0x14;
constexpr uint8_t kBaseMemoryLow = 0x15;
constexpr uint8_t kBaseMemoryHigh = 0x16;
constexpr uint8_t kChecksumFirst = 0x10;  // the checksum covers 10h-2Dh
constexpr uint8_t kChecksumHigh = 0x2E;
constexpr uint8_t kChecksumLow = 0x2F;
constexpr uint8_t kCentury = 0x32;
}  // namespace reg

constexpr uint8_t kIndexMask = 0x7F;             // bit 7 of the index port masks NMI
constexpr uint8_t kUpdateInProgress = 0x80;      // status A
constexpr uint8_t kDivider32kHz1024Hz = 0x26;    // status A: the time base and rate a BIOS sets
constexpr uint8_t kBinary = 0x04;                // status B: binary rather than BCD
constexpr uint8_t kTwentyFourHour = 0x02;        // status B
constexpr uint8_t kValidRam = 0x80;              // status D
constexpr uint8_t kPm = 0x80;                    // the hours register in 12-hour form
constexpr uint8_t kDiskette144 = 0x40;           // drive A: 1.44 MB
constexpr uint8_t kEquipmentOneDiskette = 0x01;  // one diskette drive; bits 5-4 00: a VGA with its own BIOS
constexpr uint16_t kBaseMemoryKiB = 640;
constexpr uint64_t kSecondsPerDay = 86400;
// The update: UIP rises 244 us before it, and the update takes 1,984 us.
constexpr uint64_t kUipLeadNs = 244'000;
constexpr uint64_t kUpdateNs = 1'984'000;
// Midnight of Saturday 1 January 2000.
constexpr uint8_t kSaturday = 7;  // Sunday is 1

// Holds for 0 to 99: 59 gives 5 << 4 | 9 = 59h.
uint8_t ToBcd(unsigned value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }
// Digits are not checked, so 7Fh gives 7 * 10 + 15 = 85; callers reduce the result to its range.
unsigned FromBcd(uint8_t value) { return (value >> 4) * 10 + (value & 0x0F); }

}  // namespace

void Cmos::Reset() {
  for (uint8_t& byte : bytes_) byte = 0;
  bytes_[reg::kStatusA] = kDivider32kHz1024Hz;
  bytes_[reg::kStatusB] = kTwentyFourHour;
  bytes_[reg::kStatusD] = kValidRam;
  bytes_[reg::kDayOfWeek] = kSaturday;
  bytes_[reg::kDayOfMonth] = 0x01;
  bytes_[reg::kMonth] = 0x01;
  bytes_[reg::kYear] = 0x00;
  bytes_[reg::kCentury] = 0x20;
  bytes_[reg::kDiskettes] = kDiskette144;
  bytes_[reg::kEquipment] = kEquipmentOneDiskette;
  bytes_[reg::kBaseMemoryLow] = kBaseMemoryKiB & 0xFF;
  bytes_[reg::kBaseMemoryHigh] = kBaseMemoryKiB >> 8;
  unsigned sum = 0;
  // The other bytes in the range are zero here, so the sum is 40h + 01h + 80h + 02h = C3h. It has
  // to follow the writes to those bytes, and it is stored high byte first.
  for (unsigned i = reg::kChecksumFirst; i < reg::kChecksumHigh; ++i) sum += bytes_[i];
  bytes_[reg::kChecksumHigh] = static_cast<uint8_t>(sum >> 8);
  bytes_[reg::kChecksumLow] = static_cast<uint8_t>(sum);
  index_ = 0;
  secondsAtBase_ = 0;
  baseNs_ = 0;
}

uint64_t Cmos::SecondsToday(uint64_t now) const {
  // The subtraction is unsigned, so now must not be earlier than baseNs_. The remainder wraps at
  // midnight: a base of 86,399 s read 2 s later gives 86,401 % 86,400 = 1.
  return (secondsAtBase_ + (now - baseNs_) / kNanosecondsPerSecond) % kSecondsPerDay;
}

// BCD in 24-hour form whatever status B selects, unlike Register, which follows it.
Cmos::Time Cmos::TimeOfDay(uint64_t now) const {
  const uint64_t seconds = SecondsToday(now);
  return {ToBcd(static_cast<unsigned>(seconds / 3600)), ToBcd(static_cast<unsigned>(seconds / 60 % 60)),
          ToBcd(static_cast<unsigned>(seconds % 60))};
}

Cmos::Date Cmos::Today() const {
  return {bytes_[reg::kCentury], bytes_[reg::kYear], bytes_[reg::kMonth], bytes_[reg::kDayOfMonth]};
}

void Cmos::SetTimeOfDay(Time time, uint64_t now) {
  // Only the total is wrapped, not each field: 25h as the hour gives 90,000 s, which becomes
  // 3,600, or 01:00.
  secondsAtBase_ = (FromBcd(time.hours) * 3600u + FromBcd(time.minutes) * 60u + FromBcd(time.seconds)) % kSecondsPerDay;
  baseNs_ = now;
}

void Cmos::SetDate(Date date) {
  bytes_[reg::kCentury] = date.century;
  bytes_[reg::kYear] = date.year;
  bytes_[reg::kMonth] = date.month;
  bytes_[reg::kDayOfMonth] = date.day;
}

uint8_t Cmos::Register(uint8_t index, uint64_t now) const {
  const bool binary = (bytes_[reg::kStatusB] & kBinary) != 0;
  auto field = [binary](unsigned value) { return binary ? static_cast<uint8_t>(value) : ToBcd(value); };
  const uint64_t seconds = SecondsToday(now);
  switch (index) {
    case reg::kSeconds: return field(static_cast<unsigned>(seconds % 60));
    case reg::kMinutes: return field(static_cast<unsigned>(seconds / 60 % 60));
    case reg::kHours: {
      const unsigned hours = static_cast<unsigned>(seconds / 3600);
      if ((bytes_[reg::kStatusB] & kTwentyFourHour) != 0) return field(hours);
      // In 12-hour form hours 0 and 12 both show as 12 and the PM bit tells them apart: in BCD
      // midnight reads 12h, noon 92h and 13:00 81h.
      const unsigned twelve = hours % 12 == 0 ? 12 : hours % 12;
      return static_cast<uint8_t>(field(twelve) | (hours >= 12 ? kPm : 0));
    }
    case reg::kStatusA: {
      // Seconds turn over at whole seconds counted from baseNs_, so the bit is up from 999,756,000
      // ns into a second until 1,984,000 ns into the next.
      const uint64_t into = (now - baseNs_) % kNanosecondsPerSecond;
      const bool updating = into >= kNanosecondsPerSecond - kUipLeadNs || into < kUpdateNs;
      return static_cast<uint8_t>(bytes_[reg::kStatusA] | (updating ? kUpdateInProgress : 0));
    }
    default: return bytes_[index];
  }
}

uint8_t Cmos::In(uint16_t port, uint64_t now) {
  // The index port is write-only on a PC: it reads as nothing drives it.
  return port == kDataPort ? Register(index_, now) : 0xFF;
}

void Cmos::Out(uint16_t port, uint8_t value, uint64_t now) {
  if (port == kIndexPort) {
    // The mask also keeps index_ below 128, the size of bytes_, which is indexed without a further
    // check.
    index_ = value & kIndexMask;
    return;
  }
  const bool binary = (bytes_[reg::kStatusB] & kBinary) != 0;
  auto number = [binary](uint8_t field) { return binary ? field : FromBcd(field); };
  switch (index_) {
    case reg::kSeconds:
    case reg::kMinutes:
    case reg::kHours: {
      // A write replaces one field and keeps the other two as they stand now, so the running time
      // is first split into its parts and then joined again.
      uint64_t seconds = SecondsToday(now);
      unsigned h = static_cast<unsigned>(seconds / 3600), m = static_cast<unsigned>(seconds / 60 % 60),
               s = static_cast<unsigned>(seconds % 60);
      if (index_ == reg::kSeconds) s = number(value) % 60;
      if (index_ == reg::kMinutes) m = number(value) % 60;
      if (index_ == reg::kHours) {
        h = number(static_cast<uint8_t>(value & ~kPm)) % 24;
        // h % 12 turns 12 into 0 before the PM half is added: 92h in BCD gives 0 + 12 = 12, noon,
        // and 12h gives 0, midnight.
        if ((bytes_[reg::kStatusB] & kTwentyFourHour) == 0) h = h % 12 + ((value & kPm) != 0 ? 12 : 0);
      }
      secondsAtBase_ = h * 3600u + m * 60u + s;
      // The new base also restarts the fraction of the second, so the next second comes a full
      // second after this write.
      baseNs_ = now;
      return;
    }
    // The update bit is worked out on each read, so a written one is dropped; if stored, it would
    // read as set all the time.
    case reg::kStatusA: bytes_[reg::kStatusA] = value & ~kUpdateInProgress; return;
    case reg::kStatusC:
    case reg::kStatusD: return;  // read-only
    default: bytes_[index_] = value; return;
  }
}

}  // namespace emu
