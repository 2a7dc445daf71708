/*
 * Takes a snapshot of the card's BARs through the host's configuration space and later writes back
 * those that differ from it. Take has to run before Restore, whose result holds both values of
 * each rewritten register for DescribeBarsPutBack to turn into text.
 */
#include "emu/bar_guard.h"

#include <cstdio>

namespace emu {

void BarGuard::Take(EmuHost& host) {
  const PciBdf card = host.CardBdf();
  for (unsigned index = 0; index < kBarRegisters; ++index) {
    values_[index] = 0;
    present_[index] = host.PciConfigRead(card, BarOffset(index), 4, values_[index]);
  }
}

BarsPutBack BarGuard::Restore(EmuHost& host) const {
  BarsPutBack bars;
  const PciBdf card = host.CardBdf();
  for (unsigned index = 0; index < kBarRegisters; ++index) {
    uint32_t now = 0;
    // A register that Take could not read has no known value to go back to, so it is skipped.
    if (!present_[index] || !host.PciConfigRead(card, BarOffset(index), 4, now) || now == values_[index]) continue;
    host.PciConfigWrite(card, BarOffset(index), 4, values_[index]);
    bars.registers = static_cast<uint8_t>(bars.registers | 1u << index);
    bars.left[index] = now;
    bars.restored[index] = values_[index];
  }
  return bars;
}

void DescribeBarsPutBack(const BarsPutBack& bars, char* text, unsigned size) {
  if (size == 0) return;
  text[0] = '\0';
  unsigned length = 0;
  for (unsigned index = 0; index < kBarRegisters && length + 1 < size; ++index) {
    if ((bars.registers & 1u << index) == 0) continue;
    char name[24];
    if (index == kExpansionRomRegister) {
      std::snprintf(name, sizeof name, "expansion ROM BAR");
    } else {
      std::snprintf(name, sizeof name, "BAR%u", index);
    }
    const int wrote = std::snprintf(text + length, size - length, "%s%s left at %08Xh, put back to %08Xh",
                                    length != 0 ? "; " : "", name, bars.left[index], bars.restored[index]);
    // snprintf returns the length the whole entry needed, so a cut entry can carry length past the
    // buffer; the clamp to size - 1 then ends the loop.
    if (wrote > 0) length += static_cast<unsigned>(wrote);
    if (length >= size) length = size - 1;
  }
}

}  // namespace emu
