/*
 * Owns an anonymous private memory mapping with a chosen start alignment. Map creates it readable
 * and writable so that contents can be put in place, and Protect then narrows the access of parts
 * of it. Moving hands over ownership and leaves the source empty, so each mapping is released by
 * one owner.
 */
#include "sim/pe/mapped_region.h"

#include <sys/mman.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace sim::pe {

namespace {

int ProtFlags(Protection protection) {
  switch (protection) {
    case Protection::Read: return PROT_READ;
    case Protection::ReadWrite: return PROT_READ | PROT_WRITE;
    case Protection::ReadExecute: return PROT_READ | PROT_EXEC;
  }
  return PROT_NONE;
}

}  // namespace

MappedRegion MappedRegion::Map(size_t bytes, size_t alignment) {
  // Over-reserve, then give back the ends so the start is aligned.
  if (bytes == 0 || alignment == 0 || bytes > SIZE_MAX - alignment) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "image mapping");
  }
  size_t reserved = bytes + alignment;
  void* raw = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    throw std::system_error(errno, std::generic_category(), "image mapping");
  }
  auto start = reinterpret_cast<uintptr_t>(raw);
  // The mask works only for a power of two. With alignment 0x10000, a start ending in 0x3000
  // rounds up to the next 0x10000, and the 0xD000 bytes before it are given back.
  uintptr_t aligned = (start + alignment - 1) & ~(uintptr_t{alignment} - 1);
  if (aligned > start) {
    munmap(raw, aligned - start);
  }
  uintptr_t end = aligned + bytes;
  if (start + reserved > end) {
    // munmap needs a page-aligned address, so `bytes` should be a whole number of pages.
    munmap(reinterpret_cast<void*>(end), start + reserved - end);
  }
  return MappedRegion(reinterpret_cast<uint8_t*>(aligned), bytes);
}

MappedRegion::MappedRegion(MappedRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MappedRegion& MappedRegion::operator=(MappedRegion&& other) noexcept {
  if (this != &other) {
    // The old mapping goes first, as overwriting base_ would leak it.
    Release();
    base_ = std::exchange(other.base_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MappedRegion::~MappedRegion() { Release(); }

void MappedRegion::Release() noexcept {
  if (base_ != nullptr) {
    munmap(base_, bytes_);
    base_ = nullptr;
    bytes_ = 0;
  }
}

void MappedRegion::Protect(size_t offset, size_t bytes, Protection protection) const {
  // Written as a subtraction so that a huge `offset` plus `bytes` cannot wrap past the check.
  if (offset > bytes_ || bytes > bytes_ - offset) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "image protection");
  }
  // mprotect works on whole pages: an unaligned start fails and throws, and a partial last page
  // changes entirely.
  if (bytes != 0 && mprotect(base_ + offset, bytes, ProtFlags(protection)) != 0) {
    throw std::system_error(errno, std::generic_category(), "image protection");
  }
}

}  // namespace sim::pe
