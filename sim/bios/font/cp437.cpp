/*
 * Builds the 256-entry table from two sources: fixed values for the codes below 0x20 and for 0x7F,
 * and iconv for the rest. One converter is opened, fed a single byte per call and closed on return
 * or throw. A missing converter or a code that fails to convert ends in std::runtime_error, so the
 * caller gets a full table or none.
 */
#include "cp437.h"

#include <iconv.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace sim::fontgen {
namespace {

// The ROM font draws pictures for the control codes; iconv (rightly) maps
// those codes to the control characters themselves.
constexpr std::array<char32_t, 32> kControlPictures{0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                                    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                                    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                                    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char32_t kHouse = 0x2302;  // what code 0x7F shows
constexpr unsigned kDelete = 0x7F;
// Equals the length of kControlPictures, which keeps the lookup by code in bounds.
constexpr unsigned kFirstPrintable = 0x20;

char32_t Convert(iconv_t converter, unsigned code) {
  char in = static_cast<char>(code);
  uint32_t out = 0;
  char* inPtr = &in;
  size_t inLeft = 1;
  char* outPtr = reinterpret_cast<char*>(&out);
  size_t outLeft = sizeof(out);
  // Success means exactly four bytes were written; if room is left in `out`, the code gave no
  // complete character.
  if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || outLeft != 0) {
    throw std::runtime_error("iconv cannot convert CP437 code " + std::to_string(code));
  }
  return out;
}

}  // namespace

std::array<char32_t, 256> Cp437ToUnicode() {
  iconv_t raw = iconv_open("UTF-32LE", "CP437");
  if (raw == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("iconv has no CP437 converter");
  }
  // Wrapped only after the check above, so iconv_close never gets the -1 handle.
  std::unique_ptr<void, int (*)(iconv_t)> converter(raw, iconv_close);
  std::array<char32_t, 256> table{};
  for (unsigned code = 0; code < table.size(); ++code) {
    if (code < kFirstPrintable) {
      table[code] = kControlPictures[code];
    } else if (code == kDelete) {
      table[code] = kHouse;
    } else {
      table[code] = Convert(converter.get(), code);
    }
  }
  return table;
}

}  // namespace sim::fontgen
