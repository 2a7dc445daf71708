// Bounds-checked little-endian reads from the bytes of an image file. Every
// read names what it reads, so a file that ends too early is refused with a
// message that says which field is missing.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace sim::pe {

// Why a file is not a loadable image: one phrase, without the file's name.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Hex(uint64_t value);

// True when [offset, offset + length) lies inside [0, size); no overflow.
constexpr bool Within(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

class FileBytes {
 public:
  explicit FileBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const { return bytes_.size(); }
  std::span<const uint8_t> span() const { return bytes_; }
  bool Holds(uint64_t offset, uint64_t length) const { return Within(offset, length, bytes_.size()); }

  uint8_t U8(uint64_t offset, const char* what) const { return static_cast<uint8_t>(Read(offset, 1, what)); }
  uint16_t U16(uint64_t offset, const char* what) const { return static_cast<uint16_t>(Read(offset, 2, what)); }
  uint32_t U32(uint64_t offset, const char* what) const { return static_cast<uint32_t>(Read(offset, 4, what)); }
  uint64_t U64(uint64_t offset, const char* what) const { return Read(offset, 8, what); }

 private:
  uint64_t Read(uint64_t offset, unsigned bytes, const char* what) const {
    if (!Holds(offset, bytes)) {
      throw Refusal(std::string("the file ends before its ") + what + " (offset " + Hex(offset) + ")");
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      value |= static_cast<uint64_t>(bytes_[offset + i]) << (8 * i);
    }
    return value;
  }

  std::span<const uint8_t> bytes_;
};

}  // namespace sim::pe
