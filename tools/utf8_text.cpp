#include "tools/utf8_text.h"

#include <cstdint>

namespace lvtool {

std::string Utf8OrEscaped(std::string_view text) {
  // The length of the UTF-8 character at `at` (1 to 4), or 0 when the
  // bytes there are none: the well-formed sequences of the Unicode
  // standard's table 3-7 (no overlong forms, no surrogates, nothing above
  // U+10FFFF).
  auto character = [&text](size_t at) -> size_t {
    const auto byte = [&text, at](size_t i) { return static_cast<uint8_t>(text[at + i]); };
    const size_t left = text.size() - at;
    const uint8_t lead = byte(0);
    auto follows = [&](size_t count, uint8_t low, uint8_t high) {
      if (left <= count || byte(1) < low || byte(1) > high) return false;
      for (size_t i = 2; i <= count; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return false;
      }
      return true;
    };
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (lead == 0xE0) return follows(2, 0xA0, 0xBF) ? 3 : 0;
    if (lead == 0xED) return follows(2, 0x80, 0x9F) ? 3 : 0;
    if (lead >= 0xE1 && lead <= 0xEF) return follows(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xF0) return follows(3, 0x90, 0xBF) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3) return follows(3, 0x80, 0xBF) ? 4 : 0;
    if (lead == 0xF4) return follows(3, 0x80, 0x8F) ? 4 : 0;
    return 0;
  };
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (const size_t length = character(at)) {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    const auto byte = static_cast<uint8_t>(text[at++]);
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

}  // namespace lvtool
