// The byte streams that the fuzz targets read their scripts from, and that
// the seed generator writes them to. Values are little-endian; a read past
// the end of the input gives zeros, so every input, however short or cut,
// is a complete script.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t U8() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
  uint64_t U64() { return Unsigned(8); }
  bool Bool() { return (U8() & 1) != 0; }
  // Up to `count` bytes: fewer when the input ends first.
  std::vector<uint8_t> Bytes(size_t count) {
    size_t take = std::min(count, bytes_.size() - at_);
    std::vector<uint8_t> out(bytes_.begin() + at_, bytes_.begin() + at_ + take);
    at_ += take;
    return out;
  }
  // A length byte, at most `limit`, and that many bytes.
  std::vector<uint8_t> Blob8(size_t limit) { return Bytes(std::min<size_t>(U8(), limit)); }
  std::vector<uint8_t> Blob16(size_t limit) { return Bytes(std::min<size_t>(U16(), limit)); }
  bool AtEnd() const { return at_ >= bytes_.size(); }

 private:
  uint64_t Unsigned(unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; i++) {
      value |= uint64_t(U8()) << (8 * i);
    }
    return value;
  }

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

class ByteWriter {
 public:
  void U8(uint8_t value) { bytes_.push_back(value); }
  void U16(uint16_t value) { Unsigned(value, 2); }
  void U32(uint32_t value) { Unsigned(value, 4); }
  void U64(uint64_t value) { Unsigned(value, 8); }
  void Bool(bool value) { U8(value ? 1 : 0); }
  void Bytes(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // The counterparts of ByteReader::Blob8 and Blob16; the caller keeps the
  // blob within the reader's limit.
  void Blob8(std::span<const uint8_t> bytes) {
    U8(static_cast<uint8_t>(bytes.size()));
    Bytes(bytes);
  }
  void Blob16(std::span<const uint8_t> bytes) {
    U16(static_cast<uint16_t>(bytes.size()));
    Bytes(bytes);
  }
  const std::vector<uint8_t>& Result() const { return bytes_; }

 private:
  void Unsigned(uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; i++) {
      bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
  }

  std::vector<uint8_t> bytes_;
};

}  // namespace fuzz
