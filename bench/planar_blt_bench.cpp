// The planar Blt in mode 12h (640 x 480, 16 colours) in every build
// (blt_machine.h), each operation warm and with the caches flushed, beside
// its floor: the C library's routine on the same rectangle at 4 bytes per
// pixel, timed in the same iterations.
//
// Every register write and every memory access is a call into the
// controller's PCI I/O protocol, so the counts are the cost that matters
// on real hardware; the design fixes them:
//   8x19 glyph:          2 + 8 x 19 register writes, 152 latch reads, 152 writes
//   whole-screen fill:   3 register writes, 480 fill writes of 80 bytes, no reads
//   whole-screen read:   5 register writes, 4 x 480 row reads of 80 bytes
//   16-row scroll:       1 register write, 464 row copies of 80 bytes, then
//                        the new line as a buffer-to-video of 640 x 16
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bench/blt_machine.h"
#include "bench/blt_measure.h"
#include "bench/blt_register.h"
#include "bench/blt_report.h"
#include "bench/console_text.h"

namespace bench {
namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr size_t kPixels = size_t(kWidth) * kHeight;
constexpr size_t kPitch = size_t(kWidth) * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
constexpr size_t kScreenBytes = kPixels * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
constexpr uint32_t kCellWidth = kFontWidth;
constexpr uint32_t kLineHeight = kFontHeight;
constexpr size_t kGlyphBatch = 16;
constexpr int kFlushedGlyphs = 200;
constexpr int kFlushedScreens = 30;

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;
using Pixels = std::vector<Pixel>;
constexpr Pixel kInk{0xFF, 0xFF, 0xFF, 0};

std::vector<uint8_t>& FloorScreen() {
  static std::vector<uint8_t> screen(kScreenBytes, 1);
  return screen;
}

// A console line of 80 characters, white on black.
const Pixels& TextLine(int parity) {
  static const std::array<Pixels, 2> lines = {ConsoleLine(kWidth, 0, kInk), ConsoleLine(kWidth, 1, kInk)};
  return lines[parity & 1];
}

void Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const Pixel* pixels, EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN x,
         UINTN y, UINTN width, UINTN height) {
  gop->Blt(gop, const_cast<Pixel*>(pixels), operation, 0, 0, x, y, width, height, 0);
}

// One character cell along the text lines, glyph and background swapped on
// every pass over the screen.
void Glyph(benchmark::State& state, Build build, Caches caches, uint32_t height) {
  BltMachine& machine = BltMachine::For(build, kVgaMode);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop();
  const std::array<Pixels, 2> cells = GlyphCells(height, Pixel{0xAA, 0xAA, 0xAA, 0});
  const size_t columns = kWidth / kCellWidth;
  const size_t cellsPerScreen = columns * (kHeight / height);
  auto place = [&](size_t n, UINTN& x, UINTN& y) -> const Pixels& {
    x = (n % cellsPerScreen % columns) * kCellWidth;
    y = (n % cellsPerScreen / columns) * height;
    return cells[(n / cellsPerScreen) & 1];
  };
  Measure(
      state, machine, caches, caches == Caches::Warm ? kGlyphBatch : 1,
      [&](size_t n) {
        UINTN x, y;
        const Pixels& cell = place(n, x, y);
        Blt(gop, cell.data(), EfiBltBufferToVideo, x, y, kCellWidth, height);
      },
      [&](size_t n) {
        UINTN x, y;
        const Pixels& cell = place(n, x, y);
        MemmoveCellRows(FloorScreen().data() + y * kPitch + x * sizeof(Pixel), kPitch, cell, height);
        benchmark::ClobberMemory();
      });
}

void WholeScreenFill(benchmark::State& state, Build build, Caches caches) {
  BltMachine& machine = BltMachine::For(build, kVgaMode);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop();
  static const Pixel colours[2] = {{0xFF, 0x60, 0x60, 0}, {0, 0, 0, 0}};
  Measure(
      state, machine, caches, 1, [&](size_t n) { Blt(gop, &colours[n & 1], EfiBltVideoFill, 0, 0, kWidth, kHeight); },
      [&](size_t n) {
        std::memset(FloorScreen().data(), colours[n & 1].Blue, Opaque(kScreenBytes));
        benchmark::ClobberMemory();
      });
}

void WholeScreenRead(benchmark::State& state, Build build, Caches caches) {
  BltMachine& machine = BltMachine::For(build, kVgaMode);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop();
  static Pixels screen(kPixels);
  Blt(gop, TextLine(0).data(), EfiBltBufferToVideo, 0, 0, kWidth, kLineHeight);
  Measure(
      state, machine, caches, 1,
      [&](size_t) { Blt(gop, screen.data(), EfiBltVideoToBltBuffer, 0, 0, kWidth, kHeight); },
      [&](size_t) {
        std::memcpy(screen.data(), FloorScreen().data(), Opaque(kScreenBytes));
        benchmark::ClobberMemory();
      });
}

// The console scrolls by one line: the screen moves up by 16 rows (an
// aligned screen-to-screen copy) and the new bottom line is drawn.
void Scroll(benchmark::State& state, Build build, Caches caches) {
  BltMachine& machine = BltMachine::For(build, kVgaMode);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop();
  const uint32_t lines = kHeight / kLineHeight;
  for (uint32_t line = 0; line < lines; line++) {
    Blt(gop, TextLine(int(line)).data(), EfiBltBufferToVideo, 0, line * kLineHeight, kWidth, kLineHeight);
  }
  const uint32_t moved = kHeight - kLineHeight;
  Measure(
      state, machine, caches, 1,
      [&](size_t n) {
        gop->Blt(gop, nullptr, EfiBltVideoToVideo, 0, kLineHeight, 0, 0, kWidth, moved, 0);
        Blt(gop, TextLine(int(lines + n)).data(), EfiBltBufferToVideo, 0, moved, kWidth, kLineHeight);
      },
      [&](size_t n) {
        uint8_t* screen = FloorScreen().data();
        std::memmove(screen, screen + kLineHeight * kPitch, Opaque(moved * kPitch));
        std::memcpy(screen + moved * kPitch, TextLine(int(lines + n)).data(), Opaque(kLineHeight * kPitch));
        benchmark::ClobberMemory();
      });
}

std::string Bytes(size_t bytes) { return FormatCount(double(bytes)) + " B"; }

void RegisterAll(double minTime) {
  CaseList cases;
  const std::string screen = Bytes(kScreenBytes);
  for (uint32_t height : {19u, 16u}) {
    const std::string cell = "8x" + std::to_string(height);
    CaseOptions glyphs;
    glyphs.flushedIterations = kFlushedGlyphs;
    glyphs.unit = benchmark::kMicrosecond;
    glyphs.warmBatch = kGlyphBatch;
    cases.Add(
        {"glyph_" + cell, cell + " glyph", std::to_string(height) + " memmoves of 32 B"},
        [height](benchmark::State& s, Build b, Caches c) { Glyph(s, b, c, height); }, glyphs);
  }
  CaseOptions screens;
  screens.flushedIterations = kFlushedScreens;
  screens.unit = benchmark::kMicrosecond;
  cases.Add({"fill", "whole-screen fill", "memset " + screen}, WholeScreenFill, screens);
  cases.Add({"read", "whole-screen read-back", "memcpy " + screen}, WholeScreenRead, screens);
  cases.Add({"scroll", "console scroll by one 16-row line", "memmove + memcpy " + screen}, Scroll, screens);
  cases.RegisterAll(minTime);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::RegisterAll(bench::MinTimeArgument(argc, argv));
  return bench::RunBenchmarks(argc, argv);
}
