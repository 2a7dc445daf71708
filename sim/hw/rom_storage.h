// Where a controller's expansion ROM image lives in the host's memory.
//
// The PCI I/O protocol hands firmware the address of the ROM image, and the
// driver publishes it (VIDEO_ROM_INFO). So that the same machine shows the
// same address on every run, whichever build of the driver runs on it,
// images live in fixed 1 MiB slots of a reserved host range, lowest free
// slot first; when that range cannot be had, the image falls back to the
// host heap.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

class RomStorage {
 public:
  static constexpr uint64_t kRegionBase = 0x70000000;
  static constexpr uint64_t kSlotBytes = 1 << 20;
  static constexpr unsigned kSlots = 64;

  RomStorage() = default;
  ~RomStorage();
  RomStorage(const RomStorage&) = delete;
  RomStorage& operator=(const RomStorage&) = delete;

  // Replaces the image; an empty one releases the storage.
  void Assign(std::vector<uint8_t> image);
  std::span<const uint8_t> Bytes() const { return bytes_; }
  uint8_t* Data() { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  void Release();

  std::span<uint8_t> bytes_;
  int slot_ = -1;              // the fixed slot held, or -1
  std::vector<uint8_t> heap_;  // the fallback
};

}  // namespace sim
