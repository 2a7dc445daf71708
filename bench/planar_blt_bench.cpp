// The planar Blt in mode 12h behind real PCI I/O calls. Every register
// write and memory access is a call into the controller's protocol, so the
// counters are the cost that matters on real hardware:
//   glyph 8 x 19:        2 + 8 x 19 register writes, 152 latch reads, 152 writes
//   whole-screen fill:   3 register writes, 480 fill writes of 80 bytes, no reads
//   whole-screen read:   5 register writes, 4 x 480 row reads of 80 bytes
//   19-row scroll:       1 register write, 461 row copies of 80 bytes
#include "bench/bench_device.h"

namespace bench {
namespace {

constexpr UINTN kWidth = 640;
constexpr UINTN kHeight = 480;

template <typename Body>
void Run(benchmark::State& state, Body&& body) {
  BenchDevice device;
  if (!device.StartVga()) return state.SkipWithError("mode 12h not set");
  auto* gop = device.Gop();
  device.ResetCounters();
  size_t n = 0;
  for (auto _ : state) body(gop, n++);
  device.Report(state);
}

void Glyph(benchmark::State& state) {
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> cell(8 * 19);
  for (size_t i = 0; i < cell.size(); i++) {
    cell[i] = (i % 3) ? EFI_GRAPHICS_OUTPUT_BLT_PIXEL{0xAA, 0xAA, 0xAA, 0} : EFI_GRAPHICS_OUTPUT_BLT_PIXEL{};
  }
  Run(state, [&](EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, size_t n) {
    gop->Blt(gop, cell.data(), EfiBltBufferToVideo, 0, 0, (n % 80) * 8, 19 * ((n / 80) % 25), 8, 19, 0);
  });
}

void WholeScreenFill(benchmark::State& state) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL colours[2] = {{0xFF, 0x60, 0x60, 0}, {0, 0, 0, 0}};
  Run(state, [&](EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, size_t n) {
    gop->Blt(gop, &colours[n & 1], EfiBltVideoFill, 0, 0, 0, 0, kWidth, kHeight, 0);
  });
}

void WholeScreenRead(benchmark::State& state) {
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> screen(kWidth * kHeight);
  Run(state, [&](EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, size_t) {
    gop->Blt(gop, screen.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, kWidth, kHeight, 0);
  });
}

void ScrollUp(benchmark::State& state) {
  Run(state, [&](EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, size_t) {
    gop->Blt(gop, nullptr, EfiBltVideoToVideo, 0, 19, 0, 0, kWidth, kHeight - 19, 0);
  });
}

BENCHMARK(Glyph)->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeScreenFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeScreenRead)->Unit(benchmark::kMillisecond);
BENCHMARK(ScrollUp)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();
