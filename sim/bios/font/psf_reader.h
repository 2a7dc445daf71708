// A PC Screen Font (PSF1 or PSF2) as the Linux console stores it: glyph
// bitmaps and, when present, the Unicode table that says which characters
// each glyph draws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

namespace sim::fontgen {

struct PsfFont {
  uint32_t width = 0;                        // pixels
  uint32_t height = 0;                       // pixels (scan lines per glyph)
  uint32_t bytesPerRow = 0;                  // (width + 7) / 8
  std::vector<std::vector<uint8_t>> glyphs;  // height * bytesPerRow bytes each
  // Unicode code point -> glyph index; the first glyph that names a code
  // point wins. Empty when the font has no Unicode table.
  std::map<char32_t, uint32_t> unicode;
};

// Reads a gzip-compressed (or plain) PSF file. Throws std::runtime_error
// naming the file on any malformed or truncated input.
PsfFont ReadPsf(const std::filesystem::path& path);

}  // namespace sim::fontgen
