/*
 * Writes lines into the colour text buffer as pairs of character and attribute bytes, with one
 * write per row.
 */
#include "tools/text_screen.h"

#include <algorithm>

namespace lvtool {

namespace {

constexpr uint64_t kTextBuffer = 0xB8000;
constexpr size_t kColumns = 80;
constexpr size_t kRows = 25;
constexpr uint8_t kLightGreyOnBlack = 0x07;
constexpr uint8_t kWhiteOnBlack = 0x0F;

}  // namespace

void WriteTextScreen(sim::VgaController& display, const std::vector<std::string>& lines) {
  for (size_t row = 0; row < std::min(lines.size(), kRows); ++row) {
    const std::string& line = lines[row];
    uint8_t attribute = row == 0 ? kWhiteOnBlack : kLightGreyOnBlack;
    std::vector<uint8_t> cells;
    for (size_t column = 0; column < std::min(line.size(), kColumns); ++column) {
      cells.push_back(static_cast<uint8_t>(line[column]));
      cells.push_back(attribute);
    }
    // A row takes 160 bytes, so row 2 starts at B8140h. Cells beyond the end of a line keep their
    // contents.
    display.CpuView().Write(kTextBuffer + row * kColumns * 2, cells.data(), cells.size());
  }
}

}  // namespace lvtool
