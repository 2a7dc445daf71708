// Code page 437, the character set of the VGA ROM font: which Unicode
// character each of the 256 codes draws.
#pragma once

#include <array>

namespace sim::fontgen {

// Code 0x00 maps to U+0000 (the blank glyph); codes 0x01-0x1F and 0x7F are
// the graphic symbols the VGA font shows for them, not control characters.
std::array<char32_t, 256> Cp437ToUnicode();

}  // namespace sim::fontgen
