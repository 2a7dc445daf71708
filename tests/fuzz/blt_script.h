// The input of the two Blt targets: for the linear one a VBE mode (depth,
// resolution, pitch, colour fields, where its frame buffer starts in BAR0),
// then for both a run of Blt calls with arbitrary operations, rectangles and
// Delta. Numbers are encoded so that mutations reach the edges that matter:
// around the screen's size, around powers of two, near 2^64.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tests/fuzz/blt_call.h"
#include "tests/fuzz/fuzz_bytes.h"

namespace fuzz {

// A native-width number: a selector byte, then its payload.
enum NumberKind : uint8_t {
  kNumber8,
  kNumber16,
  kNumber32,
  kNumber64,
  kNearHint,      // the hint plus a signed byte
  kNearPowerOf2,  // 2^n plus a signed byte
  kNearMax,       // 2^64 - 1 minus a byte
  kZero,
  kNumberKinds
};

inline uint64_t ReadNumber(ByteReader& in, uint64_t hint) {
  switch (in.U8() % kNumberKinds) {
    case kNumber8: return in.U8();
    case kNumber16: return in.U16();
    case kNumber32: return in.U32();
    case kNumber64: return in.U64();
    case kNearHint: return hint + uint64_t(int64_t(int8_t(in.U8())));
    case kNearPowerOf2: {
      uint64_t power = uint64_t(1) << (in.U8() % 64);
      return power + uint64_t(int64_t(int8_t(in.U8())));
    }
    case kNearMax: return ~uint64_t(0) - in.U8();
    default: return 0;
  }
}

inline void WriteNumber(ByteWriter& out, uint64_t value) {
  if (value <= 0xFF) {
    out.U8(kNumber8);
    out.U8(uint8_t(value));
  } else if (value <= 0xFFFF) {
    out.U8(kNumber16);
    out.U16(uint16_t(value));
  } else if (value <= 0xFFFFFFFF) {
    out.U8(kNumber32);
    out.U32(uint32_t(value));
  } else {
    out.U8(kNumber64);
    out.U64(value);
  }
}

// A linear VBE mode; the target keeps it within its small controller.
struct LinearModeInput {
  bool bits32 = true;
  uint16_t width = 64, height = 48;
  uint16_t pitchPadding = 0;  // bytes after the row's pixels
  // Size (1 to 8 bits) and position of red, green and blue.
  std::array<uint8_t, 3> sizes{8, 8, 8};
  std::array<uint8_t, 3> positions{16, 8, 0};
  uint32_t frameBufferOffset = 0;  // from BAR0

  static LinearModeInput Parse(ByteReader& in) {
    LinearModeInput mode;
    mode.bits32 = in.Bool();
    mode.width = in.U16();
    mode.height = in.U16();
    mode.pitchPadding = in.U16();
    for (size_t c = 0; c < 3; c++) {
      mode.sizes[c] = in.U8();
      mode.positions[c] = in.U8();
    }
    mode.frameBufferOffset = in.U32();
    return mode;
  }
  void Serialize(ByteWriter& out) const {
    out.Bool(bits32);
    out.U16(width);
    out.U16(height);
    out.U16(pitchPadding);
    for (size_t c = 0; c < 3; c++) {
      out.U8(sizes[c]);
      out.U8(positions[c]);
    }
    out.U32(frameBufferOffset);
  }
};

struct BltStep {
  // Operation values 0 to 254 come as one byte, any other 32-bit value
  // after an escape byte.
  static constexpr uint8_t kWideOperation = 0xFF;

  BltRequest call;
  uint32_t pattern = 0;     // seeds the bytes of the caller's buffer
  bool nullBuffer = false;  // a screen-to-screen copy without a buffer
  // The faultNth-th PCI I/O access of kind faultAccess (memory write,
  // memory read, I/O write, memory copy) fails during the call; 0: none.
  uint8_t faultAccess = 0;
  uint8_t faultNth = 0;

  static BltStep Parse(ByteReader& in, uint64_t screenWidth, uint64_t screenHeight) {
    BltStep step;
    uint8_t operation = in.U8();
    step.call.operation = operation == kWideOperation ? in.U32() : operation;
    step.call.sourceX = ReadNumber(in, screenWidth);
    step.call.sourceY = ReadNumber(in, screenHeight);
    step.call.destinationX = ReadNumber(in, screenWidth);
    step.call.destinationY = ReadNumber(in, screenHeight);
    step.call.width = ReadNumber(in, screenWidth);
    step.call.height = ReadNumber(in, screenHeight);
    step.call.delta = ReadNumber(in, screenWidth * 4);
    step.pattern = in.U32();
    step.nullBuffer = in.Bool();
    step.faultAccess = in.U8();
    step.faultNth = in.U8();
    return step;
  }
  void Serialize(ByteWriter& out) const {
    if (call.operation < kWideOperation) {
      out.U8(uint8_t(call.operation));
    } else {
      out.U8(kWideOperation);
      out.U32(call.operation);
    }
    for (uint64_t value :
         {call.sourceX, call.sourceY, call.destinationX, call.destinationY, call.width, call.height, call.delta}) {
      WriteNumber(out, value);
    }
    out.U32(pattern);
    out.Bool(nullBuffer);
    out.U8(faultAccess);
    out.U8(faultNth);
  }
};

inline constexpr size_t kMaxBltSteps = 24;

inline std::vector<BltStep> ParseSteps(ByteReader& in, uint64_t screenWidth, uint64_t screenHeight) {
  std::vector<BltStep> steps;
  for (size_t n = in.U8() % (kMaxBltSteps + 1); n > 0; n--) {
    steps.push_back(BltStep::Parse(in, screenWidth, screenHeight));
  }
  return steps;
}

inline void SerializeSteps(ByteWriter& out, const std::vector<BltStep>& steps) {
  out.U8(uint8_t(steps.size()));
  for (const BltStep& step : steps) {
    step.Serialize(out);
  }
}

}  // namespace fuzz
