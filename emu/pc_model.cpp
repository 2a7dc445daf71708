/*
 * Splits a ROM's port accesses among the timer, the CMOS clock, port 61h and the PCI configuration
 * window, and derives the BIOS tick count from the same clock. In and Out handle configuration
 * ports whole and break other accesses into bytes for InByte and OutByte. Ticks are not stored as
 * they pass but computed from the time since the last SetTicks, so a time passed in must not lie
 * before that base. Reset programs the timer and sets the first base.
 */
#include "emu/pc_model.h"

#include "emu/clock.h"
#include "emu/pc_layout.h"

namespace emu {
namespace {

// Port 61h.
constexpr uint8_t kTimer2Gate = 0x01;
constexpr uint8_t kPortBWritable = 0x0F;  // gate, speaker data, parity and channel check enables
constexpr uint8_t kRefreshToggle = 0x10;
constexpr uint8_t kTimer2Output = 0x20;
constexpr unsigned kRefreshChannel = 1;
// The timer's control word: the counter latch command has no access bits,
// the read-back command both select bits.
constexpr uint8_t kAccessBits = 0x30;
constexpr uint8_t kSelectBits = 0xC0;
constexpr unsigned kSpeakerChannel = 2;

// Configuration mechanism 1: enable, bus, device, function, register.
constexpr uint32_t kConfigEnable = 0x80000000u;
constexpr unsigned kBdfShift = 8;
constexpr uint32_t kRegisterMask = 0xFC;
constexpr uint16_t kConfigDataEnd = PcModel::kConfigDataPort + 4;

bool IsBytePort(uint16_t port) {
  return (port >= Pit::kFirstPort && port <= Pit::kControlPort) || port == PcModel::kSystemControlB ||
         port == Cmos::kIndexPort || port == Cmos::kDataPort;
}

}  // namespace

void PcModel::Reset(uint64_t now) {
  pit_.Reset(now);
  cmos_.Reset();
  cmos_.SetTimeOfDay({0, 0, 0}, now);
  // Agrees with the timer's reset, which leaves channel 2's gate low. The access counters keep
  // their totals.
  portB_ = 0;
  configAddress_ = 0;
  SetTicks(0, false, now);
}

bool PcModel::Claims(uint16_t port, unsigned bytes) const {
  // A byte port is claimed at any width, judged by its first port. The data window must hold the
  // whole access: a word at 0CFEh fits, one at 0CFFh does not.
  return IsBytePort(port) || (port == kConfigAddressPort && bytes == 4) ||
         (port >= kConfigDataPort && port + bytes <= kConfigDataEnd);
}

uint32_t PcModel::In(uint16_t port, unsigned bytes, uint64_t now) {
  if (port == kConfigAddressPort && bytes == 4) {
    return configAddress_;
  }
  if (port >= kConfigDataPort && port < kConfigDataEnd) {
    // Stays all ones when the enable bit is clear, as the host is then not asked. With 80000810h
    // in the address register, a word at 0CFEh reads register 12h.
    uint32_t value = WidthMask(bytes);
    if ((configAddress_ & kConfigEnable) != 0 &&
        !host_.PciConfigRead(static_cast<PciBdf>(configAddress_ >> kBdfShift),
                             static_cast<uint8_t>((configAddress_ & kRegisterMask) + (port - kConfigDataPort)), bytes,
                             value)) {
      value = WidthMask(bytes);  // no function there: the bus reads all ones
    }
    return value;
  }
  uint32_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    const auto at = static_cast<uint16_t>(port + i);
    value |= uint32_t(IsBytePort(at) ? InByte(at, now) : 0xFF) << (8 * i);
  }
  return value;
}

void PcModel::Out(uint16_t port, unsigned bytes, uint32_t value, uint64_t now) {
  if (port == kConfigAddressPort && bytes == 4) {
    configAddress_ = value;
    return;
  }
  if (port >= kConfigDataPort && port < kConfigDataEnd) {
    if ((configAddress_ & kConfigEnable) != 0 &&
        !host_.PciConfigWrite(static_cast<PciBdf>(configAddress_ >> kBdfShift),
                              static_cast<uint8_t>((configAddress_ & kRegisterMask) + (port - kConfigDataPort)), bytes,
                              value)) {
      NoteRefusedConfigWrite();
    }
    return;
  }
  // Low byte first, so a word written to 70h reaches the index port before the data port.
  for (unsigned i = 0; i < bytes; ++i) {
    const auto at = static_cast<uint16_t>(port + i);
    if (IsBytePort(at)) OutByte(at, static_cast<uint8_t>(value >> (8 * i)), now);
  }
}

uint8_t PcModel::InByte(uint16_t port, uint64_t now) {
  if (port == kSystemControlB) {
    ++counters_.portBReads;
    // The refresh request flip-flop toggles at every cycle of channel 1.
    const bool refresh = (pit_.Cycles(kRefreshChannel, now) & 1) != 0;
    return static_cast<uint8_t>(portB_ | (refresh ? kRefreshToggle : 0) |
                                (pit_.Output(kSpeakerChannel, now) ? kTimer2Output : 0));
  }
  if (port == Cmos::kIndexPort || port == Cmos::kDataPort) {
    ++counters_.cmosAccesses;
    return cmos_.In(port, now);
  }
  ++counters_.timerReads;
  return port == Pit::kControlPort ? 0xFF : pit_.ReadCounter(port - Pit::kFirstPort, now);  // 43h is write-only
}

void PcModel::OutByte(uint16_t port, uint8_t value, uint64_t now) {
  if (port == kSystemControlB) {
    ++counters_.portBWrites;
    portB_ = value & kPortBWritable;
    pit_.SetGate(kSpeakerChannel, (value & kTimer2Gate) != 0, now);
    return;
  }
  if (port == Cmos::kIndexPort || port == Cmos::kDataPort) {
    ++counters_.cmosAccesses;
    cmos_.Out(port, value, now);
    return;
  }
  if (port == Pit::kControlPort) {
    // 00h latches channel 0 and C2h is a read-back; 36h has both access bits set and counts as
    // programming.
    const bool latch = (value & kAccessBits) == 0 || (value & kSelectBits) == kSelectBits;
    ++(latch ? counters_.timerLatches : counters_.timerWrites);
    pit_.WriteControl(value, now);
  } else {
    ++counters_.timerWrites;
    pit_.WriteCounter(port - Pit::kFirstPort, value, now);
  }
}

uint64_t PcModel::TickTotal(uint64_t now) const {
  // An hour is 4,295,455,200 timer clocks, or 65,543 whole ticks. Dividing the whole span on each
  // call keeps rounding errors from adding up.
  return ticksAtBase_ + CyclesIn(now - ticksBaseNs_, Pit::kHz) / kTimerClocksPerTick;
}

uint32_t PcModel::Ticks(uint64_t now) const { return static_cast<uint32_t>(TickTotal(now) % kTicksPerDay); }

// Once a day boundary is crossed this holds until ReadTicks or SetTicks; two midnights between
// reads show as one.
bool PcModel::MidnightPassed(uint64_t now) const { return midnightSet_ || TickTotal(now) / kTicksPerDay > daysSeen_; }

uint32_t PcModel::ReadTicks(uint64_t now, bool& midnight) {
  // Must come before daysSeen_ moves on, or the midnight just passed would be lost.
  midnight = MidnightPassed(now);
  daysSeen_ = TickTotal(now) / kTicksPerDay;
  midnightSet_ = false;
  return Ticks(now);
}

void PcModel::SetTicks(uint32_t ticks, bool midnight, uint64_t now) {
  ticksBaseNs_ = now;
  // Kept below one day so that the base lies in day 0, matching daysSeen_; a count of 1800B0h
  // becomes 0.
  ticksAtBase_ = ticks % kTicksPerDay;
  daysSeen_ = 0;
  midnightSet_ = midnight;
}

void PcModel::StoreTimeOfDay(uint8_t* biosData, uint64_t now) const {
  const uint32_t ticks = Ticks(now);
  for (unsigned i = 0; i < 4; ++i) biosData[layout::bda::kTimerTicks + i] = static_cast<uint8_t>(ticks >> (8 * i));
  biosData[layout::bda::kMidnight] = MidnightPassed(now) ? 1 : 0;
}

void PcModel::LoadTimeOfDay(const uint8_t* biosData, uint64_t now) {
  uint32_t ticks = 0;
  for (unsigned i = 0; i < 4; ++i) ticks |= uint32_t(biosData[layout::bda::kTimerTicks + i]) << (8 * i);
  // The base moves to now, so a new tick begins here.
  SetTicks(ticks, biosData[layout::bda::kMidnight] != 0, now);
}

}  // namespace emu
