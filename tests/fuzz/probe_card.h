// The card that the vbe_probe target puts on the bus, and that the seed
// generator records its BIOS answers against: the default card with 2 MiB
// of memory (a smaller frame buffer to clear per run), its linear frame
// buffer at the usual BAR0 address.
#pragma once

#include <cstdint>

#include "sim/bios/card_profile.h"
#include "sim/bios/profile_loader.h"

namespace fuzz {

inline constexpr uint32_t kProbeFrameBuffer = 0xFD000000;
inline constexpr uint64_t kProbeMemoryBytes = 2ull << 20;

// `card` moved onto the probe target's controller: its memory size, and
// every mode's frame buffer at that controller's BAR0 where the card had it
// at its own.
inline sim::CardProfile OnProbeController(sim::CardProfile card, uint32_t ownFrameBuffer) {
  card.memoryBytes = kProbeMemoryBytes;
  for (sim::ModeProfile& mode : card.modes) {
    if (mode.physBasePtr == ownFrameBuffer) {
      mode.physBasePtr = kProbeFrameBuffer;
    }
  }
  return card;
}

inline const sim::CardProfile& ProbeCard() {
  static const sim::CardProfile card = [] {
    sim::CardProfile probe = sim::DefaultProfile();
    probe.memoryBytes = kProbeMemoryBytes;
    return probe;
  }();
  return card;
}

}  // namespace fuzz
