// The monitor's EDID block that BAR2 exposes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

inline constexpr size_t kEdidBlockSize = 128;

// A 128-byte EDID 1.4 block for a 1024x768@60 monitor (with the VESA DMT
// established timings 640x480, 800x600 and 1024x768), checksum correct.
std::vector<uint8_t> DefaultEdid();
// True when every 128-byte block sums to 0 mod 256 and the header is there.
bool EdidValid(std::span<const uint8_t> edid);

}  // namespace sim
