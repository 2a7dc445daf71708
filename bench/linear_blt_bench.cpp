// The linear Blt at 1920 x 1080 behind real PCI I/O calls, beside the
// memory-bandwidth floor of the same work measured in the same run.
//
// Counters per operation: pci_calls, mem_write_calls, fb_bytes (bytes
// written to the frame buffer); x_floor is the Blt's time over the floor's
// (memcpy, memcmp or memmove of the same bytes).
#include <chrono>
#include <cstring>

#include "bench/bench_device.h"

namespace bench {
namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

using Clock = std::chrono::steady_clock;

std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Picture(uint8_t seed) {
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pixels(size_t(kWidth) * kHeight);
  for (size_t i = 0; i < pixels.size(); i++) {
    pixels[i] = {uint8_t(i * 3 + seed), uint8_t(i / kWidth + seed), uint8_t(i * 7 + seed), 0};
  }
  return pixels;
}

// Times `floor` as often as the benchmark ran and reports the ratio.
template <typename Floor>
void ReportFloor(benchmark::State& state, double bltSeconds, Floor&& floor) {
  const auto start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); i++) floor();
  const double floorSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["x_floor"] = floorSeconds > 0 ? bltSeconds / floorSeconds : 0;
}

template <typename Body>
double Timed(benchmark::State& state, Body&& body) {
  const auto start = Clock::now();
  for (auto _ : state) body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BufferToVideoAllChanged(benchmark::State& state) {
  const uint32_t bits = uint32_t(state.range(0));
  BenchDevice device;
  if (!device.StartVbe(kWidth, kHeight, bits)) return state.SkipWithError("no such mode");
  auto* gop = device.Gop();
  auto a = Picture(1), b = Picture(2);  // every pixel differs between the two
  bool flip = false;
  device.ResetCounters();
  const double seconds = Timed(state, [&] {
    flip = !flip;
    gop->Blt(gop, flip ? a.data() : b.data(), EfiBltBufferToVideo, 0, 0, 0, 0, kWidth, kHeight, 0);
  });
  device.Report(state);
  const size_t bytes = size_t(kWidth) * kHeight * bits / 8;
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  ReportFloor(state, seconds, [&] {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  });
}

void BufferToVideoNothingChanged(benchmark::State& state) {
  const uint32_t bits = uint32_t(state.range(0));
  BenchDevice device;
  if (!device.StartVbe(kWidth, kHeight, bits)) return state.SkipWithError("no such mode");
  auto* gop = device.Gop();
  auto a = Picture(1);
  gop->Blt(gop, a.data(), EfiBltBufferToVideo, 0, 0, 0, 0, kWidth, kHeight, 0);
  device.ResetCounters();
  const double seconds =
      Timed(state, [&] { gop->Blt(gop, a.data(), EfiBltBufferToVideo, 0, 0, 0, 0, kWidth, kHeight, 0); });
  device.Report(state);
  const size_t bytes = size_t(kWidth) * kHeight * 4;
  std::vector<uint8_t> x(bytes, 1), y(bytes, 1);
  ReportFloor(state, seconds, [&] { benchmark::DoNotOptimize(std::memcmp(x.data(), y.data(), bytes)); });
}

void Glyph(benchmark::State& state) {
  const uint32_t bits = uint32_t(state.range(0));
  BenchDevice device;
  if (!device.StartVbe(kWidth, kHeight, bits)) return state.SkipWithError("no such mode");
  auto* gop = device.Gop();
  // A character cell: foreground and background alternating per iteration
  // so that every pixel changes.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> cells[2] = {std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>(8 * 19),
                                                         std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>(8 * 19)};
  for (size_t i = 0; i < 8 * 19; i++) {
    cells[0][i] = (i % 3) ? EFI_GRAPHICS_OUTPUT_BLT_PIXEL{0xAA, 0xAA, 0xAA, 0} : EFI_GRAPHICS_OUTPUT_BLT_PIXEL{};
    cells[1][i] = (i % 3) ? EFI_GRAPHICS_OUTPUT_BLT_PIXEL{} : EFI_GRAPHICS_OUTPUT_BLT_PIXEL{0xAA, 0xAA, 0xAA, 0};
  }
  size_t n = 0;
  device.ResetCounters();
  Timed(state, [&] {
    // Each cell of the screen in turn gets the glyph, then its inverse.
    const size_t cell = n / 2;
    gop->Blt(gop, cells[n & 1].data(), EfiBltBufferToVideo, 0, 0, (cell % 240) * 8, 19 * ((cell / 240) % 56), 8, 19,
             0);
    n++;
  });
  device.Report(state);
}

void Fill(benchmark::State& state) {
  const uint32_t bits = uint32_t(state.range(0));
  const bool whole = state.range(1) != 0;
  BenchDevice device;
  if (!device.StartVbe(kWidth, kHeight, bits)) return state.SkipWithError("no such mode");
  auto* gop = device.Gop();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL colours[2] = {{0x20, 0x40, 0x60, 0}, {0x60, 0x40, 0x20, 0}};
  const UINTN w = whole ? kWidth : 800, h = whole ? kHeight : 600;
  size_t n = 0;
  device.ResetCounters();
  const double seconds = Timed(state, [&] { gop->Blt(gop, &colours[n++ & 1], EfiBltVideoFill, 0, 0, 0, 0, w, h, 0); });
  device.Report(state);
  const size_t bytes = size_t(w) * h * bits / 8;
  std::vector<uint8_t> to(bytes);
  ReportFloor(state, seconds, [&] {
    std::memset(to.data(), int(n++), bytes);
    benchmark::ClobberMemory();
  });
}

void ScrollUp(benchmark::State& state) {
  const uint32_t bits = uint32_t(state.range(0));
  BenchDevice device;
  if (!device.StartVbe(kWidth, kHeight, bits)) return state.SkipWithError("no such mode");
  auto* gop = device.Gop();
  auto a = Picture(3);
  gop->Blt(gop, a.data(), EfiBltBufferToVideo, 0, 0, 0, 0, kWidth, kHeight, 0);
  device.ResetCounters();
  const double seconds = Timed(
      state, [&] { gop->Blt(gop, nullptr, EfiBltVideoToVideo, 0, 19, 0, 0, kWidth, kHeight - 19, 0); });
  device.Report(state);
  const size_t pitch = size_t(kWidth) * bits / 8;
  std::vector<uint8_t> screen(pitch * kHeight, 1);
  ReportFloor(state, seconds, [&] {
    std::memmove(screen.data(), screen.data() + 19 * pitch, pitch * (kHeight - 19));
    benchmark::ClobberMemory();
  });
}

// The naive way, for comparison: no shadow, every pixel of the rectangle
// packed and written by its own PCI I/O call.
void NaiveBufferToVideo(benchmark::State& state) {
  const uint32_t bits = uint32_t(state.range(0));
  BenchDevice device;
  if (!device.StartVbe(kWidth, kHeight, bits)) return state.SkipWithError("no such mode");
  auto* pciIo = device.Controller().PciIo();
  const VIDEO_MODE_RECORD* record = CurrentModeRecord(device.Device());
  auto a = Picture(1);
  const uint32_t bytesPerPixel = bits / 8;
  device.ResetCounters();
  Timed(state, [&] {
    for (uint32_t y = 0; y < kHeight; y++) {
      for (uint32_t x = 0; x < kWidth; x++) {
        const auto& p = a[size_t(y) * kWidth + x];
        uint32_t value = (uint32_t(p.Red) << 16) | (uint32_t(p.Green) << 8) | p.Blue;
        pciIo->Mem.Write(pciIo, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR,
                         record->FrameBufferBase + uint64_t(y) * record->BytesPerScanLine + x * bytesPerPixel,
                         bytesPerPixel, &value);
      }
    }
  });
  device.Report(state);
}

BENCHMARK(BufferToVideoAllChanged)->Arg(32)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BufferToVideoNothingChanged)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(Glyph)->Arg(32)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(Fill)->Args({32, 1})->Args({32, 0})->Args({24, 1})->Args({24, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(ScrollUp)->Arg(32)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(NaiveBufferToVideo)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();
