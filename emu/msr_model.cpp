/*
 * Keeps the registers in one array of 64-bit values. Slot turns a register number into an array
 * position, and Read, Write and Reset all depend on that mapping. The array starts out all zero,
 * so Reset has to run before reads give the power-on values.
 */
#include "emu/msr_model.h"

namespace emu {
namespace {

constexpr uint64_t kApicAtFee00000EnabledBoot = 0xFEE00900;  // base FEE00000h, bit 11 enabled, bit 8 boot processor
// Eight variable MTRRs, fixed ones, write-combining supported.
constexpr uint64_t kCapabilities = msr::kVariableMtrrs | 1u << 8 | 1u << 10;
// MTRRs and fixed MTRRs on, write-back where no MTRR says otherwise.
constexpr uint64_t kDefaultWriteBack = 1u << 11 | 1u << 10 | 6;
constexpr uint64_t kAllWriteBack = 0x0606060606060606;  // eight ranges of type 6
constexpr uint64_t kAllUncached = 0;
constexpr uint64_t kAllWriteProtected = 0x0505050505050505;  // the ROM areas
constexpr uint64_t kPatAtPowerOn = 0x0007040600070406;

constexpr unsigned kApicSlot = 0;
constexpr unsigned kDefaultTypeSlot = 1;
constexpr unsigned kPatSlot = 2;
constexpr unsigned kVariableSlot = 3;
// 3 + 2 * 8 = 19; the eleven fixed registers take slots 19 to 29, which fills the table of 30.
constexpr unsigned kFixedSlot = kVariableSlot + 2 * msr::kVariableMtrrs;

}  // namespace

int MsrModel::Slot(uint32_t index) {
  if (index == msr::kApicBase) return kApicSlot;
  if (index == msr::kMtrrDefaultType) return kDefaultTypeSlot;
  if (index == msr::kPat) return kPatSlot;
  // The subtraction is unsigned, so an index below 200h wraps to a huge number and one comparison
  // checks both ends: 205h gives slot 8, 210h falls through.
  if (index - msr::kMtrrVariableFirst < 2 * msr::kVariableMtrrs) {
    return static_cast<int>(kVariableSlot + index - msr::kMtrrVariableFirst);
  }
  if (index == msr::kMtrrFixed64K) return kFixedSlot;
  if (index == msr::kMtrrFixed16K80000) return kFixedSlot + 1;
  if (index == msr::kMtrrFixed16KA0000) return kFixedSlot + 2;
  if (index - msr::kMtrrFixed4KFirst < msr::kFixed4KMtrrs) {
    return static_cast<int>(kFixedSlot + 3 + index - msr::kMtrrFixed4KFirst);
  }
  // The MTRR capabilities and the time-stamp counter end here too, having no slot.
  return -1;
}

void MsrModel::Reset() {
  // The variable pairs stay at zero, their valid bits clear, so none describes a range yet.
  for (uint64_t& value : values_) value = 0;
  values_[kApicSlot] = kApicAtFee00000EnabledBoot;
  values_[kDefaultTypeSlot] = kDefaultWriteBack;
  values_[kPatSlot] = kPatAtPowerOn;
  values_[kFixedSlot] = kAllWriteBack;
  values_[kFixedSlot + 1] = kAllWriteBack;
  values_[kFixedSlot + 2] = kAllUncached;
  for (unsigned i = 0; i < msr::kFixed4KMtrrs; ++i) values_[kFixedSlot + 3 + i] = kAllWriteProtected;
}

bool MsrModel::Read(uint32_t index, uint64_t& value) const {
  // Answered ahead of the table; without a slot, Write refuses it.
  if (index == msr::kMtrrCapabilities) {
    value = kCapabilities;
    return true;
  }
  const int slot = Slot(index);
  if (slot < 0) return false;
  value = values_[slot];
  return true;
}

bool MsrModel::Write(uint32_t index, uint64_t value) {
  const int slot = Slot(index);
  if (slot < 0) return false;
  values_[slot] = value;
  return true;
}

}  // namespace emu
