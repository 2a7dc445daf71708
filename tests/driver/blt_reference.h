// A pixel-by-pixel reference of the linear Blt's drawing operations, for
// differential tests: the shadow it keeps, the frame-buffer writes it
// makes (one per maximal run of changed 32-bit pixels, split into byte and
// 32-bit writes at the frame-buffer address's alignment; whole rows in
// 24-bit modes and for a 32-bit fill of the whole screen) and the frame
// buffer they leave. Plain loops, one pixel at a time: nothing here is
// shared with the driver's block code.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "device/legacy_video.h"
#include "sim/hw/pci_access_log.h"

namespace test {

// One Mem.Write call, as the controller's log has it.
struct FrameBufferWrite {
  unsigned bits = 0;  // 8 or 32
  uint64_t address = 0;
  uint64_t count = 0;
  bool operator==(const FrameBufferWrite&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FrameBufferWrite& write) {
  return out << "Mem.Write" << write.bits << " " << std::hex << write.address << std::dec << " x" << write.count;
}

// The calls of a log, each as a write (any other call becomes one that
// matches no write).
inline std::vector<FrameBufferWrite> WritesOf(const std::vector<sim::PciAccess>& entries) {
  std::vector<FrameBufferWrite> writes;
  for (const sim::PciAccess& access : entries) {
    const bool write = access.op == sim::PciOp::MemWrite && access.bar == EFI_PCI_IO_PASS_THROUGH_BAR;
    const unsigned bits = access.width == EfiPciIoWidthUint8 ? 8 : access.width == EfiPciIoWidthUint32 ? 32 : 0;
    writes.push_back({write ? bits : 0, access.address, access.count});
  }
  return writes;
}

class ReferenceBlt {
 public:
  // The mode's shadow and frame buffer start as the given bytes (pitch x
  // height), as after a mode set they are all zero.
  explicit ReferenceBlt(const VIDEO_MODE_RECORD& mode)
      : mode_(mode),
        b_(mode.BitsPerPixel / 8),
        shadow_(size_t(mode.BytesPerScanLine) * mode.VerticalResolution, 0),
        frameBuffer_(shadow_) {}

  const VIDEO_MODE_RECORD& Mode() const { return mode_; }
  const std::vector<uint8_t>& Shadow() const { return shadow_; }
  const std::vector<uint8_t>& FrameBuffer() const { return frameBuffer_; }
  // The writes of the last operation.
  const std::vector<FrameBufferWrite>& Writes() const { return writes_; }

  // A field of `size` bits (its mask's bit count) holds the component's
  // top `size` bits; a field at bit 32 or beyond holds nothing.
  static uint32_t Put(uint8_t component, uint8_t mask, uint8_t position) {
    const int size = std::popcount(mask);
    if (size == 0 || position >= 32) return 0;
    return uint32_t(component >> (8 - size)) << position;
  }
  uint32_t Pack(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p) const {
    const uint32_t value = Put(p.Red, mode_.RedMask, mode_.RedPosition) |
                           Put(p.Green, mode_.GreenMask, mode_.GreenPosition) |
                           Put(p.Blue, mode_.BlueMask, mode_.BluePosition);
    return b_ == 3 ? value & 0xFFFFFF : value;
  }
  // A BLT pixel that packs to `value` (its bits outside the fields
  // aside), with `reserved` in the byte the Blt ignores.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Unpack(uint32_t value, uint8_t reserved) const {
    auto get = [&](uint8_t mask, uint8_t position) -> uint8_t {
      const int size = std::popcount(mask);
      if (size == 0 || position >= 32) return 0;
      return uint8_t(((value >> position) & mask) << (8 - size));
    };
    return {get(mode_.BlueMask, mode_.BluePosition), get(mode_.GreenMask, mode_.GreenPosition),
            get(mode_.RedMask, mode_.RedPosition), reserved};
  }
  // A BLT pixel that packs to another value than `value`: the lowest bit
  // that some field keeps, flipped.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Differing(uint32_t value, uint8_t reserved) const {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel = Unpack(value, reserved);
    struct Field {
      uint8_t* component;
      uint8_t mask, position;
    };
    for (Field f : {Field{&pixel.Green, mode_.GreenMask, mode_.GreenPosition},
                    Field{&pixel.Red, mode_.RedMask, mode_.RedPosition},
                    Field{&pixel.Blue, mode_.BlueMask, mode_.BluePosition}}) {
      const int size = std::popcount(f.mask);
      if (size == 0 || f.position >= 8 * b_) continue;
      *f.component ^= uint8_t(1u << (8 - size));
      break;
    }
    return pixel;
  }
  uint32_t Value(size_t x, size_t y) const {
    uint32_t value = 0;
    for (uint32_t i = 0; i < b_; i++) value |= uint32_t(shadow_[Offset(x, y) + i]) << (8 * i);
    return value;
  }

  // Rows of the caller's buffer, `pitch` bytes apart, from `first`.
  void BufferToVideo(const uint8_t* first, size_t pitch, size_t dx, size_t dy, size_t w, size_t h) {
    writes_.clear();
    for (size_t r = 0; r < h; r++) {
      std::vector<uint32_t> values(w);
      for (size_t i = 0; i < w; i++) {
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel;
        std::memcpy(&pixel, first + r * pitch + i * 4, 4);
        values[i] = Pack(pixel);
      }
      Row(values, dx, dy + r);
    }
  }

  void Fill(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& colour, size_t dx, size_t dy, size_t w, size_t h) {
    writes_.clear();
    const bool wholeScreen = w == mode_.HorizontalResolution && h == mode_.VerticalResolution;
    for (size_t r = 0; r < h; r++) Row(std::vector<uint32_t>(w, Pack(colour)), dx, dy + r, wholeScreen);
  }

  void VideoToVideo(size_t sx, size_t sy, size_t dx, size_t dy, size_t w, size_t h) {
    writes_.clear();
    const bool bottomUp = dy > sy;
    for (size_t step = 0; step < h; step++) {
      const size_t r = bottomUp ? h - 1 - step : step;
      std::vector<uint32_t> values(w);
      for (size_t i = 0; i < w; i++) values[i] = Value(sx + i, sy + r);  // before this row changes
      Row(values, dx, dy + r);
    }
  }

 private:
  size_t Offset(size_t x, size_t y) const { return y * mode_.BytesPerScanLine + x * b_; }

  void Store(size_t x, size_t y, uint32_t value) {
    for (uint32_t i = 0; i < b_; i++) shadow_[Offset(x, y) + i] = uint8_t(value >> (8 * i));
  }

  // One row: 32-bit modes store and send the maximal runs of changed
  // pixels, pixel by pixel; 24-bit modes and `whole` rows store and send
  // the whole segment.
  void Row(const std::vector<uint32_t>& values, size_t x0, size_t y, bool whole = false) {
    if (b_ != 4 || whole) {
      for (size_t i = 0; i < values.size(); i++) Store(x0 + i, y, values[i]);
      Send(x0, y, values.size());
      return;
    }
    size_t i = 0;
    while (i < values.size()) {
      const size_t start = i;
      while (i < values.size() && values[i] != Value(x0 + i, y)) {
        Store(x0 + i, y, values[i]);
        i++;
      }
      if (i > start) Send(x0 + start, y, i - start);
      i++;
    }
  }

  // WriteFrameBuffer: byte writes up to the frame-buffer address's next
  // 32-bit boundary, 32-bit writes, then the remaining bytes; under 4
  // bytes, one byte write.
  void Send(size_t x, size_t y, size_t pixels) {
    const size_t offset = Offset(x, y);
    const size_t bytes = pixels * b_;
    std::memcpy(&frameBuffer_[offset], &shadow_[offset], bytes);
    uint64_t address = mode_.FrameBufferBase + offset;
    if (bytes < 4) {
      writes_.push_back({8, address, bytes});
      return;
    }
    const uint64_t lead = (4 - address % 4) % 4;
    if (lead != 0) writes_.push_back({8, address, lead});
    address += lead;
    const uint64_t units = (bytes - lead) / 4, tail = (bytes - lead) % 4;
    if (units != 0) writes_.push_back({32, address, units});
    if (tail != 0) writes_.push_back({8, address + units * 4, tail});
  }

  VIDEO_MODE_RECORD mode_;
  uint32_t b_;
  std::vector<uint8_t> shadow_;
  std::vector<uint8_t> frameBuffer_;
  std::vector<FrameBufferWrite> writes_;
};

// A drawing call with what it draws: buffer-to-video, fill or
// video-to-video on a random rectangle.
struct BltCall {
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION op = EfiBltBufferToVideo;
  const char* pattern = "";
  size_t sx = 0, sy = 0, dx = 0, dy = 0, w = 0, h = 0;
  size_t pitch = 0;             // bytes between the buffer's rows
  UINTN delta = 0;              // as passed: 0 for tight rows, sometimes
  std::vector<uint8_t> buffer;  // BLT pixels (a fill's colour first)
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Pixels() { return reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(buffer.data()); }
};

inline std::ostream& operator<<(std::ostream& out, const BltCall& c) {
  return out << "op " << int(c.op) << " (" << c.pattern << ") from " << c.sx << "," << c.sy << " to " << c.dx << ","
             << c.dy << " " << c.w << "x" << c.h << " pitch " << c.pitch;
}

// Random calls whose changes against the reference's shadow follow a
// pattern: nothing changed, everything changed, runs of lengths around the
// 4- and 16-pixel groups, or pixels from a small palette (which also makes
// fills meet pixels of their own colour).
class BltCalls {
 public:
  explicit BltCalls(uint32_t seed) : random_(seed) {}

  BltCall Next(const ReferenceBlt& reference) {
    const VIDEO_MODE_RECORD& mode = reference.Mode();
    const size_t W = mode.HorizontalResolution, H = mode.VerticalResolution;
    BltCall call;
    const bool whole = Uniform(12) == 0;
    call.w = whole ? W : 1 + Uniform(W);
    call.h = whole ? H : 1 + Uniform(std::min<size_t>(H, 6));
    call.dx = Uniform(W - call.w + 1);
    call.dy = Uniform(H - call.h + 1);
    const size_t kind = Uniform(10);
    if (kind < 2) return Fill(std::move(call));
    if (kind < 4) return Copy(std::move(call), W, H);
    return Draw(std::move(call), reference);
  }

  // What the call does to the reference.
  static void Apply(ReferenceBlt& reference, BltCall& call) {
    switch (call.op) {
      case EfiBltVideoFill: reference.Fill(call.Pixels()[0], call.dx, call.dy, call.w, call.h); break;
      case EfiBltVideoToVideo: reference.VideoToVideo(call.sx, call.sy, call.dx, call.dy, call.w, call.h); break;
      default:
        reference.BufferToVideo(call.buffer.data() + call.sy * call.pitch + call.sx * 4, call.pitch, call.dx, call.dy,
                                call.w, call.h);
        break;
    }
  }

 private:
  size_t Uniform(size_t n) { return size_t(random_() % n); }
  uint8_t Byte() { return uint8_t(random_()); }

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL PaletteColour() {
    static constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kPalette[] = {
        {0, 0, 0, 0}, {0xAA, 0xAA, 0xAA, 0}, {0xFF, 0x00, 0x80, 0x11}, {0x10, 0xF0, 0x40, 0xFF}};
    return kPalette[Uniform(std::size(kPalette))];
  }

  BltCall Fill(BltCall call) {
    call.op = EfiBltVideoFill;
    call.pattern = "fill";
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour = PaletteColour();
    call.buffer.resize(4);
    std::memcpy(call.buffer.data(), &colour, 4);
    return call;
  }

  // Overlapping copies within a scan line, one way or the other, now and
  // then; otherwise anywhere.
  BltCall Copy(BltCall call, size_t W, size_t H) {
    call.op = EfiBltVideoToVideo;
    call.pattern = "copy";
    call.sx = Uniform(W - call.w + 1);
    call.sy = Uniform(H - call.h + 1);
    if (Uniform(3) == 0) {
      call.sy = call.dy;
      const size_t shift = 1 + Uniform(20);
      call.sx =
          Uniform(2) && call.dx + shift + call.w <= W ? call.dx + shift : (call.dx >= shift ? call.dx - shift : 0);
    }
    return call;
  }

  BltCall Draw(BltCall call, const ReferenceBlt& reference) {
    static constexpr const char* kPatterns[] = {"nothing changed", "all changed", "runs", "palette"};
    static constexpr size_t kRuns[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33};
    const size_t pattern = Uniform(std::size(kPatterns));
    call.op = EfiBltBufferToVideo;
    call.pattern = kPatterns[pattern];
    // The caller's rectangle lies at (sx, sy) of a buffer whose rows are a
    // whole number of pixels apart or not.
    call.sx = Uniform(3);
    call.sy = Uniform(2);
    call.pitch = (call.sx + call.w) * 4 + Uniform(3) * Uniform(7);
    call.delta = call.pitch == call.w * 4 && Uniform(2) ? 0 : call.pitch;
    call.buffer.resize(call.pitch * (call.sy + call.h) + 8);
    for (auto& byte : call.buffer) byte = Byte();
    for (size_t r = 0; r < call.h; r++) {
      bool changed = Uniform(2) != 0;
      size_t left = kRuns[Uniform(std::size(kRuns))];
      for (size_t i = 0; i < call.w; i++, left--) {
        if (left == 0) {
          changed = !changed;
          left = kRuns[Uniform(std::size(kRuns))];
        }
        const uint32_t now = reference.Value(call.dx + i, call.dy + r);
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel;
        switch (pattern) {
          case 0: pixel = reference.Unpack(now, Byte()); break;
          case 1: pixel = reference.Differing(now, Byte()); break;
          case 2: pixel = changed ? reference.Differing(now, Byte()) : reference.Unpack(now, Byte()); break;
          default: pixel = PaletteColour(); break;
        }
        std::memcpy(&call.buffer[(call.sy + r) * call.pitch + (call.sx + i) * 4], &pixel, 4);
      }
    }
    return call;
  }

  std::mt19937 random_;
};

}  // namespace test
