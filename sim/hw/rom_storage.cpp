/*
 * Places each ROM image in a fixed slot of one process-wide mapping, or in the object's own vector
 * when no slot can be had. Assign gives up the old storage first, then takes a slot, copies the
 * image in and points the span at it. The slot table is shared by all objects and changes only
 * under the lock.
 */
#include "sim/hw/rom_storage.h"

#include <sys/mman.h>

#include <array>
#include <cstring>
#include <mutex>

namespace sim {

namespace {

// The reserved range, mapped on first use and kept for the process.
struct Region {
  uint8_t* base = nullptr;
  bool tried = false;
  std::array<bool, RomStorage::kSlots> used{};
};

Region& TheRegion() {
  static Region region;
  return region;
}

std::mutex& RegionLock() {
  static std::mutex lock;
  return lock;
}

int TakeSlot() {
  std::lock_guard<std::mutex> guard(RegionLock());
  Region& region = TheRegion();
  // Marked as tried before the call, so a failed reservation is not repeated and later images go
  // to the heap.
  if (!region.tried) {
    region.tried = true;
    void* want = reinterpret_cast<void*>(RomStorage::kRegionBase);
    void* got = mmap(want, RomStorage::kSlotBytes * RomStorage::kSlots, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == want) {
      region.base = static_cast<uint8_t*>(got);
    } else if (got != MAP_FAILED) {
      munmap(got, RomStorage::kSlotBytes * RomStorage::kSlots);  // an old kernel put it elsewhere
    }
  }
  if (region.base == nullptr) {
    return -1;
  }
  for (unsigned slot = 0; slot < RomStorage::kSlots; slot++) {
    if (!region.used[slot]) {
      region.used[slot] = true;
      return static_cast<int>(slot);
    }
  }
  return -1;
}

void GiveSlot(int slot) {
  std::lock_guard<std::mutex> guard(RegionLock());
  TheRegion().used[static_cast<unsigned>(slot)] = false;
}

}  // namespace

RomStorage::~RomStorage() { Release(); }

void RomStorage::Release() {
  if (slot_ >= 0) {
    GiveSlot(slot_);
    slot_ = -1;
  }
  heap_.clear();
  bytes_ = {};
}

void RomStorage::Assign(std::vector<uint8_t> image) {
  // Releasing first lets this object's own slot be taken again.
  Release();
  if (image.empty()) {
    return;
  }
  if (image.size() <= kSlotBytes) {
    slot_ = TakeSlot();
  }
  if (slot_ >= 0) {
    uint8_t* at = TheRegion().base + static_cast<uint64_t>(slot_) * kSlotBytes;
    std::memcpy(at, image.data(), image.size());
    // Clears what a longer earlier image left in the slot.
    std::memset(at + image.size(), 0, kSlotBytes - image.size());
    bytes_ = std::span<uint8_t>(at, image.size());
    return;
  }
  heap_ = std::move(image);
  // Taken after the move, so the span refers to the buffer heap_ now owns.
  bytes_ = std::span<uint8_t>(heap_);
}

}  // namespace sim
