// A Blt call as a fuzz target makes it: the arguments as a caller passes
// them (any 32-bit operation value, native-width coordinates), the extent of
// the caller's buffer that the Graphics Output Protocol lets the call touch,
// and the call itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "efi/efi.h"

namespace fuzz {

struct BltRequest {
  uint32_t operation = 0;
  uint64_t sourceX = 0, sourceY = 0, destinationX = 0, destinationY = 0;
  uint64_t width = 0, height = 0, delta = 0;

  bool UsesBuffer() const {
    return operation == EfiBltVideoFill || operation == EfiBltVideoToBltBuffer || operation == EfiBltBufferToVideo;
  }
  // The rectangle's corner on the side of the caller's buffer.
  uint64_t BufferX() const { return operation == EfiBltVideoToBltBuffer ? destinationX : sourceX; }
  uint64_t BufferY() const { return operation == EfiBltVideoToBltBuffer ? destinationY : sourceY; }

  std::string Describe() const {
    std::ostringstream text;
    text << "op " << operation << ", source (" << sourceX << ", " << sourceY << "), destination (" << destinationX
         << ", " << destinationY << "), " << width << "x" << height << ", Delta " << delta;
    return text.str();
  }
};

// Bytes from BltBuffer's start that the call may read or write: one pixel
// for a fill, nothing for a screen-to-screen copy, and for the two transfers
// the rectangle's rows `Delta` bytes apart (Width x 4 when Delta is 0), up
// to the end of its last pixel. None when that end lies beyond 2^64: no
// buffer in the address space holds such a rectangle.
inline std::optional<uint64_t> BufferExtent(const BltRequest& call) {
  if (call.operation == EfiBltVideoFill) {
    return sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  }
  if (!call.UsesBuffer() || call.width == 0 || call.height == 0) {
    return 0;
  }
  using Wide = unsigned __int128;
  const Wide limit = Wide(1) << 64;
  const Wide pitch = call.delta != 0 ? Wide(call.delta) : Wide(call.width) * 4;
  const Wide lastRow = Wide(call.BufferY()) + call.height - 1;
  const Wide rowEnd = (Wide(call.BufferX()) + call.width) * 4;
  if (lastRow >= limit || pitch >= limit || rowEnd >= limit) {
    return std::nullopt;
  }
  const Wide end = lastRow * pitch + rowEnd;  // each term below 2^128 - 2^64: no wrap
  if (end >= limit) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(end);
}

// The operation goes in as the 32-bit value a caller passes, whatever it
// is: firmware written in C passes any value of the type's width.
__attribute__((no_sanitize("enum"))) inline EFI_STATUS CallBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop,
                                                               EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer,
                                                               const BltRequest& call) {
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation;
  static_assert(sizeof operation == sizeof call.operation);
  std::memcpy(&operation, &call.operation, sizeof operation);
  return gop->Blt(gop, buffer, operation, call.sourceX, call.sourceY, call.destinationX, call.destinationY, call.width,
                  call.height, call.delta);
}

}  // namespace fuzz
