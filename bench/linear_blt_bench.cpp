// The linear Blt at 1920 x 1080 in every build (blt_machine.h), each
// operation warm and with the caches flushed, beside its floor: the C
// library's memcpy, memcmp, memmove or memset of the same bytes (the
// rectangle at 4 bytes per pixel), timed in the same iterations.
//
// Counters per operation: pci_calls, mem_write_calls, fb_bytes (bytes the
// frame buffer received), floor_ns and x_floor (the Blt's time over the
// floor's); the 32-bit scrolls also changed_runs and changed_bytes.
// docs/refresh_performance.py makes the tables of docs/performance.md from
// a run's JSON: the builds side by side, and the console scroll's runs and
// its compute share.
//
//   BLT_BENCH_PERF_MAP=1 perf record -e cpu-clock build/bin/linear_blt_bench ...
// names the image's functions in the profile (from LegacyVideo.map).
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

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kPixels = size_t(kWidth) * kHeight;
constexpr size_t kPitch = size_t(kWidth) * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);  // of the floors' screen
constexpr size_t kScreenBytes = kPixels * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
constexpr size_t kSparseStride = 64;  // one pixel in 64 changes
constexpr uint32_t kCellWidth = kFontWidth;
constexpr uint32_t kLineHeight = kFontHeight;  // a console line of 8 x 16 cells
constexpr uint32_t kTextLines = kHeight / kLineHeight;
constexpr uint32_t kTextHeight = kTextLines * kLineHeight;
constexpr size_t kLineBytes = kLineHeight * kPitch;
constexpr size_t kGlyphBatch = 64;   // glyphs per timed interval, warm
constexpr int kFlushedGlyphs = 300;  // iterations of a flushed glyph case

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;
using Pixels = std::vector<Pixel>;
constexpr Pixel kConsoleInk{0xAA, 0xAA, 0xAA, 0};

// Two pictures that differ in every pixel.
const Pixels& Picture(int which) {
  static const std::array<Pixels, 2> pictures = [] {
    auto make = [](uint8_t seed) {
      Pixels pixels(kPixels);
      for (size_t i = 0; i < kPixels; i++) {
        pixels[i] = {uint8_t(i * 3 + seed), uint8_t(i / kWidth + seed), uint8_t(i * 7 + seed), 0};
      }
      return pixels;
    };
    return std::array<Pixels, 2>{make(1), make(2)};
  }();
  return pictures[which];
}

// The first picture with one pixel in 64 changed.
const Pixels& SparselyChanged() {
  static const Pixels picture = [] {
    Pixels pixels = Picture(0);
    for (size_t i = 0; i < kPixels; i += kSparseStride) pixels[i].Blue ^= 0x80;
    return pixels;
  }();
  return picture;
}

// What the floors write into: a screen of BLT pixels.
std::vector<uint8_t>& FloorScreen() {
  static std::vector<uint8_t> screen(kScreenBytes, 1);
  return screen;
}

// A console line of 240 characters, light grey on black, as the firmware
// console draws them.
const Pixels& TextLine(int parity) {
  static const std::array<Pixels, 2> lines = {ConsoleLine(kWidth, 0, kConsoleInk), ConsoleLine(kWidth, 1, kConsoleInk)};
  return lines[parity & 1];
}

// Per scroll in a 32-bit mode: the maximal runs of pixels that change and
// their bytes. Every one of the kTextLines lines changes from one parity to
// the other.
struct ScrollChange {
  double runs = 0;
  double bytes = 0;
};
ScrollChange ScrollChanges() {
  ScrollChange change;
  for (uint32_t row = 0; row < kLineHeight; row++) {
    bool inRun = false;
    for (uint32_t x = 0; x < kWidth; x++) {
      const size_t at = size_t(row) * kWidth + x;
      const bool differs = std::memcmp(&TextLine(0)[at], &TextLine(1)[at], sizeof(Pixel)) != 0;
      if (differs && !inRun) change.runs++;
      if (differs) change.bytes += sizeof(Pixel);
      inRun = differs;
    }
  }
  change.runs *= kTextLines;
  change.bytes *= kTextLines;
  return change;
}

void Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const Pixel* pixels, EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN x,
         UINTN y, UINTN width, UINTN height) {
  gop->Blt(gop, const_cast<Pixel*>(pixels), operation, 0, 0, x, y, width, height, 0);
}

// Whole screen, buffer to video, the two pictures in turn: every pixel
// changes each time.
void AllChanged(benchmark::State& state, Build build, Caches caches, uint32_t bits) {
  BltMachine& machine = BltMachine::For(build, {kWidth, kHeight, bits});
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop();
  Blt(gop, Picture(1).data(), EfiBltBufferToVideo, 0, 0, kWidth, kHeight);
  Measure(
      state, machine, caches, 1,
      [&](size_t n) { Blt(gop, Picture(n & 1).data(), EfiBltBufferToVideo, 0, 0, kWidth, kHeight); },
      [&](size_t n) {
        std::memcpy(FloorScreen().data(), Picture(n & 1).data(), Opaque(kScreenBytes));
        benchmark::ClobberMemory();
      });
}

// The same picture again: nothing changes.
void NothingChanged(benchmark::State& state, Build build, Caches caches, uint32_t bits) {
  BltMachine& machine = BltMachine::For(build, {kWidth, kHeight, bits});
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop();
  static const Pixels copy = Picture(0);
  Blt(gop, Picture(0).data(), EfiBltBufferToVideo, 0, 0, kWidth, kHeight);
  Measure(
      state, machine, caches, 1,
      [&](size_t) { Blt(gop, Picture(0).data(), EfiBltBufferToVideo, 0, 0, kWidth, kHeight); },
      [&](size_t) { benchmark::DoNotOptimize(std::memcmp(copy.data(), Picture(0).data(), Opaque(kScreenBytes))); });
}

// The first picture and its sparse change in turn: one pixel in 64 changes.
// In 32-bit modes the floor is the comparison, in 24-bit modes (which write
// whole rows) the copy.
void OneIn64Changed(benchmark::State& state, Build build, Caches caches, uint32_t bits) {
  BltMachine& machine = BltMachine::For(build, {kWidth, kHeight, bits});
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop();
  static const Pixels copy = Picture(0);
  const Pixels* pictures[2] = {&Picture(0), &SparselyChanged()};
  Blt(gop, pictures[1]->data(), EfiBltBufferToVideo, 0, 0, kWidth, kHeight);
  Measure(
      state, machine, caches, 1,
      [&](size_t n) { Blt(gop, pictures[n & 1]->data(), EfiBltBufferToVideo, 0, 0, kWidth, kHeight); },
      [&](size_t n) {
        if (bits == 32) {
          benchmark::DoNotOptimize(std::memcmp(copy.data(), Picture(0).data(), Opaque(kScreenBytes)));
        } else {
          std::memcpy(FloorScreen().data(), pictures[n & 1]->data(), Opaque(kScreenBytes));
          benchmark::ClobberMemory();
        }
      });
}

void WholeScreenFill(benchmark::State& state, Build build, Caches caches, uint32_t bits) {
  BltMachine& machine = BltMachine::For(build, {kWidth, kHeight, bits});
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop();
  static const Pixel colours[2] = {{0x20, 0x40, 0x60, 0}, {0x60, 0x40, 0x20, 0}};
  Measure(
      state, machine, caches, 1, [&](size_t n) { Blt(gop, &colours[n & 1], EfiBltVideoFill, 0, 0, kWidth, kHeight); },
      [&](size_t n) {
        std::memset(FloorScreen().data(), colours[n & 1].Blue, Opaque(kScreenBytes));
        benchmark::ClobberMemory();
      });
}

// The console scrolls by one line: the screen of text moves up by 16 rows
// and the new bottom line is drawn. Lines of the two parities alternate,
// so the screen alternates between two pictures and changes every time.
// With `computeOnly` the PCI I/O writes are stubbed out (BltMachine): what
// remains is the Blt's own work.
void Scroll(benchmark::State& state, Build build, Caches caches, uint32_t bits, bool computeOnly) {
  BltMachine& machine = BltMachine::For(build, {kWidth, kHeight, bits});
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop();
  for (uint32_t line = 0; line < kTextLines; line++) {
    Blt(gop, TextLine(int(line)).data(), EfiBltBufferToVideo, 0, line * kLineHeight, kWidth, kLineHeight);
  }
  machine.StubFrameBufferWrites(computeOnly);
  const uint32_t moved = kTextHeight - kLineHeight;
  Measure(
      state, machine, caches, 1,
      [&](size_t n) {
        gop->Blt(gop, nullptr, EfiBltVideoToVideo, 0, kLineHeight, 0, 0, kWidth, moved, 0);
        Blt(gop, TextLine(int(kTextLines + n)).data(), EfiBltBufferToVideo, 0, moved, kWidth, kLineHeight);
      },
      [&](size_t n) {
        uint8_t* screen = FloorScreen().data();
        std::memmove(screen, screen + kLineBytes, Opaque(moved * kPitch));
        std::memcpy(screen + moved * kPitch, TextLine(int(kTextLines + n)).data(), Opaque(kLineBytes));
        benchmark::ClobberMemory();
      });
  machine.StubFrameBufferWrites(false);
  if (bits == 32) {
    // One frame-buffer write per maximal run of changed pixels.
    const ScrollChange change = ScrollChanges();
    state.counters["changed_runs"] = change.runs;
    state.counters["changed_bytes"] = change.bytes;
    if (state.counters["mem_write_calls"] != change.runs || state.counters["fb_bytes"] != change.bytes) {
      state.SkipWithError("the frame-buffer writes are not the changed runs");
    }
  }
}

// One character cell, glyph and background swapped on every pass over the
// screen, so that each pixel of each cell changes. The cells are drawn
// along the text lines, as a console prints. `computeOnly` as for Scroll.
void Glyph(benchmark::State& state, Build build, Caches caches, uint32_t bits, uint32_t height, bool computeOnly) {
  BltMachine& machine = BltMachine::For(build, {kWidth, kHeight, bits});
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop();
  const std::array<Pixels, 2> cells = GlyphCells(height, kConsoleInk);
  const uint32_t columns = kWidth / kCellWidth;
  const uint32_t rows = kHeight / height;
  // The screen starts as all cells of the second kind.
  Pixels tiled(kPixels);
  for (size_t i = 0; i < kPixels; i++) {
    const size_t x = i % kWidth, y = i / kWidth;
    tiled[i] = y < rows * height ? cells[1][(y % height) * kCellWidth + x % kCellWidth] : Pixel{};
  }
  Blt(gop, tiled.data(), EfiBltBufferToVideo, 0, 0, kWidth, kHeight);
  machine.StubFrameBufferWrites(computeOnly);
  auto place = [&](size_t n, UINTN& x, UINTN& y, const Pixels*& cell) {
    const size_t pass = n / (size_t(columns) * rows);
    const size_t at = n % (size_t(columns) * rows);
    x = (at % columns) * kCellWidth;
    y = (at / columns) * height;
    cell = &cells[pass & 1];
  };
  Measure(
      state, machine, caches, caches == Caches::Warm ? kGlyphBatch : 1,
      [&](size_t n) {
        UINTN x, y;
        const Pixels* cell;
        place(n, x, y, cell);
        Blt(gop, cell->data(), EfiBltBufferToVideo, x, y, kCellWidth, height);
      },
      [&](size_t n) {
        UINTN x, y;
        const Pixels* cell;
        place(n, x, y, cell);
        MemmoveCellRows(FloorScreen().data() + y * kPitch + x * sizeof(Pixel), kPitch, *cell, height);
        benchmark::ClobberMemory();
      });
  machine.StubFrameBufferWrites(false);
}

// The naive way, for comparison: no shadow, each pixel of the screen packed
// and written by its own PCI I/O call. Not a build of the driver: host code
// on the host build's machine.
void NaiveBufferToVideo(benchmark::State& state, Build build, Caches caches, uint32_t bits) {
  BltMachine& machine = BltMachine::For(build, {kWidth, kHeight, bits});
  EFI_PCI_IO_PROTOCOL* pciIo = machine.PciIo();
  const EFI_PHYSICAL_ADDRESS base = machine.Gop()->Mode->FrameBufferBase;
  const UINTN pitch = machine.Gop()->Mode->Info->PixelsPerScanLine * (bits / 8);
  Measure(
      state, machine, caches, 1,
      [&](size_t n) {
        const Pixels& picture = Picture(n & 1);
        for (uint32_t y = 0; y < kHeight; y++) {
          for (uint32_t x = 0; x < kWidth; x++) {
            const Pixel& p = picture[size_t(y) * kWidth + x];
            uint32_t value = (uint32_t(p.Red) << 16) | (uint32_t(p.Green) << 8) | p.Blue;
            pciIo->Mem.Write(pciIo, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR, base + y * pitch + x * (bits / 8),
                             bits / 8, &value);
          }
        }
      },
      [&](size_t n) {
        std::memcpy(FloorScreen().data(), Picture(n & 1).data(), Opaque(kScreenBytes));
        benchmark::ClobberMemory();
      });
}

std::string Bytes(size_t bytes) { return FormatCount(double(bytes)) + " B"; }

void RegisterAll(double minTime) {
  CaseList cases;
  const std::string screen = Bytes(kScreenBytes);
  const std::string text = Bytes(size_t(kTextHeight) * kPitch);
  for (uint32_t bits : {32u, 24u}) {
    // Appended, not prefixed: GCC 12 at -O3 warns falsely (-Wrestrict) when
    // a literal is put in front of a temporary string.
    const std::string number = std::to_string(bits);
    const std::string depth = ", " + number + "-bit";
    const std::string suffix = "_" + number;
    CaseOptions screens;
    screens.group = bits == 32 ? 0 : 1;
    cases.Add(
        {"all_changed" + suffix, "buffer-to-video, all changed" + depth, "memcpy " + screen},
        [bits](benchmark::State& s, Build b, Caches c) { AllChanged(s, b, c, bits); }, screens);
    if (bits == 32) {
      cases.Add(
          {"nothing_changed" + suffix, "buffer-to-video, nothing changed" + depth, "memcmp " + screen},
          [bits](benchmark::State& s, Build b, Caches c) { NothingChanged(s, b, c, bits); }, screens);
    }
    cases.Add(
        {"one_in_64" + suffix, "buffer-to-video, 1 pixel in 64 changed" + depth,
         std::string(bits == 32 ? "memcmp " : "memcpy ") + screen},
        [bits](benchmark::State& s, Build b, Caches c) { OneIn64Changed(s, b, c, bits); }, screens);
    cases.Add(
        {"scroll" + suffix, "console scroll by one 16-row line" + depth, "memmove + memcpy " + text},
        [bits](benchmark::State& s, Build b, Caches c) { Scroll(s, b, c, bits, false); }, screens);
    cases.Add(
        {"scroll_compute" + suffix, "the same, PCI I/O writes stubbed out (compute)" + depth,
         "memmove + memcpy " + text},
        [bits](benchmark::State& s, Build b, Caches c) { Scroll(s, b, c, bits, true); }, screens);
    for (uint32_t height : {19u, 16u}) {
      if (bits == 24 && height == 16) continue;
      CaseOptions glyphs = screens;
      glyphs.flushedIterations = kFlushedGlyphs;
      glyphs.unit = benchmark::kMicrosecond;
      glyphs.warmBatch = kGlyphBatch;
      const std::string cell = "8x" + std::to_string(height);
      const std::string floor = std::to_string(height) + " memmoves of 32 B";
      cases.Add(
          {"glyph_" + cell + suffix, cell + " glyph" + depth, floor},
          [bits, height](benchmark::State& s, Build b, Caches c) { Glyph(s, b, c, bits, height, false); }, glyphs);
      if (bits == 32) {
        cases.Add(
            {"glyph_compute_" + cell + suffix, "the same, PCI I/O writes stubbed out (compute)" + depth, floor},
            [bits, height](benchmark::State& s, Build b, Caches c) { Glyph(s, b, c, bits, height, true); }, glyphs);
      }
    }
    cases.Add(
        {"fill" + suffix, "whole-screen fill" + depth, "memset " + screen},
        [bits](benchmark::State& s, Build b, Caches c) { WholeScreenFill(s, b, c, bits); }, screens);
  }
  CaseOptions naive;
  naive.builds = {Build::Host};
  naive.flushedIterations = 2;
  cases.Add(
      {"naive_32", "naive: no shadow, one PCI I/O call per pixel, 32-bit", "memcpy " + screen},
      [](benchmark::State& s, Build b, Caches c) { NaiveBufferToVideo(s, b, c, 32); }, naive);
  cases.RegisterAll(minTime);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::RegisterAll(bench::MinTimeArgument(argc, argv));
  return bench::RunBenchmarks(argc, argv);
}
