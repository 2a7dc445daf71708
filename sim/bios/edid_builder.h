// Builds a monitor's EDID 1.3 base block from a handful of facts, the way a
// monitor vendor fills it: identity, one preferred detailed timing (CVT
// reduced blanking), the name, a range-limits descriptor and the checksum.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

inline constexpr size_t kEdidBlockBytes = 128;
using EdidBlock = std::array<uint8_t, kEdidBlockBytes>;

struct EdidFields {
  std::string manufacturer;  // three letters A-Z (the PNP vendor id)
  uint16_t productCode = 0;
  uint32_t serial = 0;
  uint8_t week = 0;      // 0: unspecified, else 1-54
  uint16_t year = 1990;  // 1990-2245
  uint16_t width = 0;    // preferred mode, pixels
  uint16_t height = 0;
  uint8_t refresh = 60;      // Hz
  std::string monitorName;   // up to 13 printable ASCII characters
  bool badChecksum = false;  // store a checksum one off, as a flaky monitor does
};

// Limits of what one detailed timing descriptor can hold.
inline constexpr uint16_t kEdidMaxActive = 4095;
inline constexpr size_t kEdidMaxNameLength = 13;

struct DetailedTiming {
  uint32_t pixelClock10kHz = 0;
  uint16_t hActive = 0, hBlank = 0, hFront = 0, hSync = 0;
  uint16_t vActive = 0, vBlank = 0, vFront = 0, vSync = 0;
};

// The reduced-blanking timing for width x height at `refresh` Hz, or nothing
// when a detailed timing descriptor cannot express it (resolution over 4095,
// or a pixel clock above 655.35 MHz).
std::optional<DetailedTiming> ReducedBlankingTiming(uint16_t width, uint16_t height, uint8_t refresh);

// Expects fields that pass the limits above (the profile loader checks
// them); throws std::invalid_argument otherwise.
EdidBlock BuildEdid(const EdidFields& fields);

// Sum of all bytes of a block modulo 256: 0 for a valid block.
uint8_t EdidChecksumResidue(const uint8_t* block);

}  // namespace sim
