// A variable's value as the shell's setvar stores it: =L"..." as UCS-2 with
// its terminating NUL, ="..." as the ASCII bytes alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace provider_test {

inline std::vector<uint8_t> Ucs2(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

inline std::vector<uint8_t> Ascii(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace provider_test
