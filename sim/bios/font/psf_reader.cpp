/*
 * Turns a console font file into glyph bitmaps and a map from character to glyph. The whole file
 * is decompressed into memory first, then the magic bytes choose the PSF1 or PSF2 parser. Both
 * parsers check the header, let CutGlyphs slice the bitmaps, and read the Unicode table that
 * follows them if the header announces one. Errors leave through Fail as exceptions, so a partly
 * filled font is not returned.
 */
#include "psf_reader.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace sim::fontgen {
namespace {

constexpr std::array<uint8_t, 2> kPsf1Magic{0x36, 0x04};
constexpr std::array<uint8_t, 4> kPsf2Magic{0x72, 0xB5, 0x4A, 0x86};
constexpr uint8_t kPsf1Mode512 = 0x01;
constexpr uint8_t kPsf1ModeHasTab = 0x02;
constexpr uint8_t kPsf1ModeHasSeq = 0x04;
constexpr uint16_t kPsf1Separator = 0xFFFF;  // ends a glyph's entry
constexpr uint16_t kPsf1StartSeq = 0xFFFE;   // combining sequences follow
constexpr uint32_t kPsf2HasUnicodeTable = 0x01;
constexpr uint8_t kPsf2Separator = 0xFF;
constexpr uint8_t kPsf2StartSeq = 0xFE;
constexpr size_t kPsf1HeaderBytes = 4;
constexpr size_t kPsf2HeaderBytes = 32;
// Applies to the decompressed size, so a small archive that expands enormously is stopped too.
constexpr size_t kMaxFileBytes = 16u << 20;  // console fonts are a few KiB
constexpr uint32_t kMaxGlyphs = 65536;
// Bounds a PSF2 glyph to 8 * 64 = 512 bytes, so bytesPerRow * height cannot overflow 32 bits.
constexpr uint32_t kMaxGlyphSide = 64;

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what) {
  throw std::runtime_error(path.string() + ": " + what);
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::unique_ptr<gzFile_s, int (*)(gzFile)> file(gzopen(path.c_str(), "rb"), gzclose);
  if (!file) {
    Fail(path, "cannot open");
  }
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 4096> chunk{};
  for (;;) {
    // gzread hands uncompressed files through unchanged, so plain PSF files take the same path.
    int got = gzread(file.get(), chunk.data(), chunk.size());
    if (got < 0) {
      Fail(path, "not a readable gzip stream");
    }
    if (got == 0) {
      break;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    if (bytes.size() > kMaxFileBytes) {
      Fail(path, "larger than any console font");
    }
  }
  return bytes;
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

// Copies `count` consecutive bitmaps starting at `at`. The caller must ensure that `at` is not
// past the end of `bytes`, or the subtraction below would wrap around.
void CutGlyphs(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, size_t at, uint32_t count,
               size_t glyphBytes, PsfFont& font) {
  // Comparing against a quotient avoids a product that could overflow. The zero test must come
  // first because it guards the division; it also rejects a PSF1 header with height 0. For 256
  // glyphs of 16 bytes, 4096 bytes must remain.
  if (glyphBytes == 0 || count > (bytes.size() - at) / glyphBytes) {
    Fail(path, "glyph data truncated");
  }
  for (uint32_t i = 0; i < count; ++i) {
    auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at + i * glyphBytes);
    font.glyphs.emplace_back(first, first + static_cast<std::ptrdiff_t>(glyphBytes));
  }
}

// PSF1 table: per glyph, 16-bit code points, then optional sequences after
// 0xFFFE, ended by 0xFFFF. Sequences draw several characters as one glyph
// and do not name a single character, so they are skipped.
void ReadPsf1Table(const std::vector<uint8_t>& bytes, size_t at, uint32_t count, PsfFont& font) {
  uint32_t glyph = 0;
  bool inSequence = false;
  for (; at + 1 < bytes.size() && glyph < count; at += 2) {
    uint16_t value = uint16_t(bytes[at] | bytes[at + 1] << 8);
    if (value == kPsf1Separator) {
      ++glyph;
      inSequence = false;
    } else if (value == kPsf1StartSeq) {
      inSequence = true;
    } else if (!inSequence) {
      // emplace leaves an existing entry alone, which is what makes the first glyph win.
      font.unicode.emplace(value, glyph);
    }
  }
}

// Decodes one UTF-8 character at `at`; returns its length, 0 when malformed.
size_t DecodeUtf8(const std::vector<uint8_t>& bytes, size_t at, char32_t& out) {
  uint8_t lead = bytes[at];
  size_t length = lead < 0x80             ? 1
                  : (lead & 0xE0) == 0xC0 ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 0;
  if (length == 0 || at + length > bytes.size()) {
    return 0;
  }
  // Indexed by length, this strips the length bits from the lead byte. The bytes E2 96 BA have
  // length 3 and build up 0x2, then 0x96, then 0x25BA.
  static constexpr std::array<uint8_t, 5> kLeadMask{0, 0x7F, 0x1F, 0x0F, 0x07};
  out = lead & kLeadMask[length];
  for (size_t i = 1; i < length; ++i) {
    if ((bytes[at + i] & 0xC0) != 0x80) {
      return 0;
    }
    out = out << 6 | (bytes[at + i] & 0x3F);
  }
  return length;
}

// The PSF1 scheme with UTF-8 text and one-byte markers. The bytes 0xFF and 0xFE never occur in
// UTF-8, so they can be tested for before decoding.
void ReadPsf2Table(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, size_t at, uint32_t count,
                   PsfFont& font) {
  uint32_t glyph = 0;
  bool inSequence = false;
  while (at < bytes.size() && glyph < count) {
    if (bytes[at] == kPsf2Separator) {
      ++glyph;
      inSequence = false;
      ++at;
    } else if (bytes[at] == kPsf2StartSeq) {
      inSequence = true;
      ++at;
    } else {
      char32_t code = 0;
      size_t length = DecodeUtf8(bytes, at, code);
      if (length == 0) {
        Fail(path, "malformed UTF-8 in the Unicode table");
      }
      // Characters inside a sequence are still decoded, since their length is needed to find the
      // next one, but they are not recorded.
      if (!inSequence) {
        font.unicode.emplace(code, glyph);
      }
      at += length;
    }
  }
}

PsfFont ReadPsf1(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kPsf1HeaderBytes) {
    Fail(path, "header truncated");
  }
  uint8_t mode = bytes[2];
  PsfFont font;
  // PSF1 stores no width: glyphs are 8 pixels wide, so one row is one byte and the height doubles
  // as the glyph size in bytes.
  font.width = 8;
  font.height = bytes[3];
  font.bytesPerRow = 1;
  uint32_t count = (mode & kPsf1Mode512) ? 512 : 256;
  CutGlyphs(path, bytes, kPsf1HeaderBytes, count, font.height, font);
  if (mode & (kPsf1ModeHasTab | kPsf1ModeHasSeq)) {
    ReadPsf1Table(bytes, kPsf1HeaderBytes + size_t(count) * font.height, count, font);
  }
  return font;
}

PsfFont ReadPsf2(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kPsf2HeaderBytes) {
    Fail(path, "header truncated");
  }
  uint32_t headerSize = Le32(bytes, 8);
  uint32_t flags = Le32(bytes, 12);
  uint32_t count = Le32(bytes, 16);
  uint32_t glyphBytes = Le32(bytes, 20);
  PsfFont font;
  font.height = Le32(bytes, 24);
  font.width = Le32(bytes, 28);
  // Rows are padded to whole bytes: a 10 x 20 font has 2 bytes per row and 40 per glyph.
  font.bytesPerRow = (font.width + 7) / 8;
  // CutGlyphs relies on headerSize lying within the file. The side limits are tested before the
  // product in the last condition is formed.
  if (headerSize < kPsf2HeaderBytes || headerSize > bytes.size() || count == 0 || count > kMaxGlyphs ||
      font.width == 0 || font.width > kMaxGlyphSide || font.height == 0 || font.height > kMaxGlyphSide ||
      glyphBytes != font.bytesPerRow * font.height) {
    Fail(path, "inconsistent PSF2 header");
  }
  // Glyphs start at headerSize rather than at byte 32, so a longer header is stepped over.
  CutGlyphs(path, bytes, headerSize, count, glyphBytes, font);
  if (flags & kPsf2HasUnicodeTable) {
    ReadPsf2Table(path, bytes, headerSize + size_t(count) * glyphBytes, count, font);
  }
  return font;
}

}  // namespace

PsfFont ReadPsf(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = ReadAll(path);
  // The size test keeps memcmp inside the buffer for very short or empty files.
  if (bytes.size() >= kPsf2Magic.size() && std::memcmp(bytes.data(), kPsf2Magic.data(), kPsf2Magic.size()) == 0) {
    return ReadPsf2(path, bytes);
  }
  if (bytes.size() >= kPsf1Magic.size() && std::memcmp(bytes.data(), kPsf1Magic.data(), kPsf1Magic.size()) == 0) {
    return ReadPsf1(path, bytes);
  }
  Fail(path, "not a PSF font");
}

}  // namespace sim::fontgen
