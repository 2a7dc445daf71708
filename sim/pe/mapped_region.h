// Fresh anonymous memory for an image, owned: unmapped when the owner dies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim::pe {

enum class Protection { Read, ReadWrite, ReadExecute };

class MappedRegion {
 public:
  // `bytes` of zeroed, readable and writable memory starting on a multiple
  // of `alignment` (a power of two, at least a page). Throws
  // std::system_error when the host has no room.
  static MappedRegion Map(size_t bytes, size_t alignment);

  MappedRegion() = default;
  MappedRegion(MappedRegion&& other) noexcept;
  MappedRegion& operator=(MappedRegion&& other) noexcept;
  ~MappedRegion();

  uint8_t* data() const { return base_; }
  size_t size() const { return bytes_; }
  std::span<uint8_t> bytes() const { return {base_, bytes_}; }
  // Sets the protection of whole pages [offset, offset + bytes); both are
  // multiples of the page size. Throws std::system_error.
  void Protect(size_t offset, size_t bytes, Protection protection) const;

 private:
  MappedRegion(uint8_t* base, size_t bytes) : base_(base), bytes_(bytes) {}
  void Release() noexcept;

  uint8_t* base_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace sim::pe
