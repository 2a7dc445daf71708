// The card's base address registers (BAR0-BAR5) and expansion ROM BAR as
// the firmware assigned them, kept across every ROM call: a ROM may size a
// BAR (all ones written, the size mask read back) or move one while it
// runs, but what it left changed when the call returns is written back, so
// that no BAR of the card stays moved under the firmware, its drivers and
// the other devices. Over the host's configuration space, the same in both
// hosts. Freestanding.
#pragma once

#include <cstdint>

#include "emu/emu_host.h"
#include "hw/pci.h"

namespace emu {

inline constexpr unsigned kBarRegisters = 7;  // BAR0-BAR5, then the expansion ROM BAR
inline constexpr unsigned kExpansionRomRegister = 6;
inline constexpr uint8_t BarOffset(unsigned index) {
  return static_cast<uint8_t>(index < kExpansionRomRegister ? PCI_BASE_ADDRESS_0_OFFSET + PCI_BAR_BYTES * index
                                                            : PCI_EXPANSION_ROM_BASE_OFFSET);
}

// What a call left changed and was put back: bit i of `registers` for
// register i, the value the ROM left and the one written back.
struct BarsPutBack {
  uint8_t registers = 0;
  uint32_t left[kBarRegisters] = {};
  uint32_t restored[kBarRegisters] = {};
  bool Any() const { return registers != 0; }
};

// "BAR0 left at FFFFFFF8h, put back to FD000008h; expansion ROM BAR left at
// ..." (empty for nothing put back).
void DescribeBarsPutBack(const BarsPutBack& bars, char* text, unsigned size);

class BarGuard {
 public:
  // The registers before the call.
  void Take(EmuHost& host);
  // Each register that differs from what Take read is written back.
  BarsPutBack Restore(EmuHost& host) const;

 private:
  uint32_t values_[kBarRegisters] = {};
  bool present_[kBarRegisters] = {};
};

}  // namespace emu
