// Build-time generator of the video BIOS's ROM font: picks, for each of the
// 256 code page 437 codes, the glyph that draws that character from the
// given console fonts (the first font that has it wins) and writes them as a
// C++ table. A code that no font draws fails the build rather than shipping
// a wrong glyph.
//
//   psf_font_gen OUTPUT.cpp SYMBOL HEIGHT FONT.psf.gz [FONT.psf.gz ...]
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cp437.h"
#include "psf_reader.h"

namespace {

using sim::fontgen::PsfFont;

struct NamedFont {
  std::string name;
  PsfFont font;
};

// Characters that fonts commonly carry only under a sibling code point of
// the same shape (the VGA font's pointers are the "black pointer" glyphs).
constexpr std::array<std::pair<char32_t, char32_t>, 2> kSameShape{{{0x25BA, 0x25B6}, {0x25C4, 0x25C0}}};

struct Pick {
  const NamedFont* font = nullptr;
  uint32_t glyph = 0;
  char32_t drawn = 0;
};

std::optional<Pick> Find(const std::vector<NamedFont>& fonts, char32_t code) {
  for (const NamedFont& named : fonts) {
    auto hit = named.font.unicode.find(code);
    if (hit != named.font.unicode.end()) {
      return Pick{&named, hit->second, code};
    }
  }
  return std::nullopt;
}

std::optional<Pick> FindWithSiblings(const std::vector<NamedFont>& fonts, char32_t code) {
  if (auto pick = Find(fonts, code)) {
    return pick;
  }
  for (auto [wanted, sibling] : kSameShape) {
    if (wanted == code) {
      return Find(fonts, sibling);
    }
  }
  return std::nullopt;
}

std::string Hex(uint32_t value, int digits) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%0*X", digits, value);
  return text.data();
}

// One glyph's rows as an initializer: in double braces for the
// std::array table, in single ones for a plain C array (`bare`).
void WriteGlyph(std::ostream& out, unsigned code, const std::vector<uint8_t>* rows, const Pick* pick, uint32_t height,
                bool bare) {
  out << (bare ? "    {" : "    {{");
  for (uint32_t row = 0; row < height; ++row) {
    out << (row ? ", " : "") << "0x" << Hex(rows ? (*rows)[row] : 0, 2);
  }
  out << (bare ? "}," : "}},") << "  // 0x" << Hex(code, 2);
  if (pick != nullptr) {
    out << " U+" << Hex(pick->drawn, 4) << " " << pick->font->name << " glyph " << pick->glyph;
  } else {
    out << " blank";
  }
  out << "\n";
}

int Generate(const std::string& output, const std::string& symbol, uint32_t height,
             const std::vector<NamedFont>& fonts) {
  for (const NamedFont& named : fonts) {
    if (named.font.width != 8 || named.font.height != height || named.font.unicode.empty()) {
      std::cerr << named.name << ": need an 8x" << height << " font with a Unicode table\n";
      return EXIT_FAILURE;
    }
  }
  std::array<char32_t, 256> charset = sim::fontgen::Cp437ToUnicode();
  // OUTPUT.inc: only the 256 rows, for freestanding code that declares
  // its own `UINT8 Font[256][HEIGHT] = { #include ... };`.
  const bool bare = output.size() > 4 && output.compare(output.size() - 4, 4, ".inc") == 0;
  std::ofstream out(output);
  out << "// Generated at build time by psf_font_gen from Debian console fonts; do not edit.\n";
  if (!bare) {
    out << "#include \"sim/bios/rom_font.h\"\n\n"
        << "namespace sim::bios {\n\n"
        << "const RomFont<" << height << "> " << symbol << "{{\n";
  }
  bool complete = true;
  for (unsigned code = 0; code < charset.size(); ++code) {
    if (charset[code] == 0) {  // code 0 draws nothing
      WriteGlyph(out, code, nullptr, nullptr, height, bare);
      continue;
    }
    std::optional<Pick> pick = FindWithSiblings(fonts, charset[code]);
    if (!pick) {
      std::cerr << "no font draws U+" << Hex(charset[code], 4) << " (code page 437 code 0x" << Hex(code, 2) << ")\n";
      complete = false;
      continue;
    }
    WriteGlyph(out, code, &pick->font->font.glyphs.at(pick->glyph), &*pick, height, bare);
  }
  if (!bare) {
    out << "}};\n\n}  // namespace sim::bios\n";
  }
  out.close();
  if (!complete || !out) {
    std::remove(output.c_str());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: psf_font_gen OUTPUT.cpp|OUTPUT.inc SYMBOL HEIGHT FONT.psf.gz...\n";
    return EXIT_FAILURE;
  }
  try {
    std::vector<NamedFont> fonts;
    for (int i = 4; i < argc; ++i) {
      std::filesystem::path path(argv[i]);
      fonts.push_back({path.filename().string(), sim::fontgen::ReadPsf(path)});
    }
    return Generate(argv[1], argv[2], static_cast<uint32_t>(std::stoul(argv[3])), fonts);
  } catch (const std::exception& error) {
    std::cerr << "psf_font_gen: " << error.what() << "\n";
    return EXIT_FAILURE;
  }
}
