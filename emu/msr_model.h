// The model-specific registers a video ROM touches, answered from a model
// instead of the processor the host runs on: vendor ROMs read the APIC base
// and program MTRRs (and the PAT) to map their frame buffer
// write-combining. Reads give what a PC's processor would hold (the APIC at
// FEE00000h, enabled, this the boot processor; eight variable and the fixed
// MTRRs with write-combining supported, write-back by default; the PAT's
// power-on value), writes are kept in the model only: the host's own MTRRs,
// which the firmware set for the whole machine, are never changed; a
// write-combining mapping is a speed-up the frame buffer does without. The
// time-stamp counter (MSR 10h) reads as RDTSC does. Any other register is
// one the processor does not model: the access is refused, as a #GP would
// end the ROM on a processor without it. Freestanding.
#pragma once

#include <cstdint>

namespace emu {

namespace msr {
inline constexpr uint32_t kTimestampCounter = 0x010;
inline constexpr uint32_t kApicBase = 0x01B;
inline constexpr uint32_t kMtrrCapabilities = 0x0FE;
inline constexpr uint32_t kMtrrVariableFirst = 0x200;  // base/mask pairs
inline constexpr unsigned kVariableMtrrs = 8;
inline constexpr uint32_t kMtrrFixed64K = 0x250;
inline constexpr uint32_t kMtrrFixed16K80000 = 0x258;
inline constexpr uint32_t kMtrrFixed16KA0000 = 0x259;
inline constexpr uint32_t kMtrrFixed4KFirst = 0x268;  // C0000h-FFFFFh, eight registers
inline constexpr unsigned kFixed4KMtrrs = 8;
inline constexpr uint32_t kPat = 0x277;
inline constexpr uint32_t kMtrrDefaultType = 0x2FF;
}  // namespace msr

class MsrModel {
 public:
  // The values at power-on, as a BIOS leaves them.
  void Reset();
  // False for a register the model does not have (or, for Write, one that
  // is read-only: the MTRR capabilities).
  bool Read(uint32_t index, uint64_t& value) const;
  bool Write(uint32_t index, uint64_t value);

 private:
  // The writable registers, in one table: APIC base, default type, PAT,
  // the variable pairs, the eleven fixed ones.
  static constexpr unsigned kWritable = 3 + 2 * msr::kVariableMtrrs + 3 + msr::kFixed4KMtrrs;
  static int Slot(uint32_t index);
  uint64_t values_[kWritable] = {};
};

}  // namespace emu
