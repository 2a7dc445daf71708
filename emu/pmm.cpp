/*
 * Hands out blocks from two address ranges, keeping its records in a fixed table outside the
 * memory it manages. Free space is not recorded: Place and LargestFree work it out from the used
 * entries, so clearing an entry is all it takes to free a block, and neighbouring gaps join by
 * themselves. Allocate marks blocks made during initialisation, and EndInitialisation uses that
 * mark to release the anonymous ones.
 */
#include "emu/pmm.h"

namespace emu {
namespace {

// The largest request whose size in bytes still fits 32 bits: 0FFFFFFFh paragraphs are FFFFFFF0h
// bytes.
constexpr uint32_t kMostParagraphs = 0xFFFFFFFFu / pmm::kParagraph;

uint32_t AlignUp(uint32_t value, uint32_t alignment, bool& overflow) {
  // Worked out in 64 bits so that rounding past 4 GiB is noticed: FFFFFFF8h aligned to 16 sets
  // overflow instead of passing as address 0.
  const uint64_t aligned = (uint64_t(value) + alignment - 1) / alignment * alignment;
  overflow = aligned > 0xFFFFFFFFu;
  return static_cast<uint32_t>(aligned);
}

// The smallest power of two that holds `bytes`.
uint32_t PowerOfTwoAtLeast(uint32_t bytes) {
  // 48 bytes give 64. The loop stops at 80000000h because one more shift would make power 0 and it
  // would never end.
  uint32_t power = pmm::kParagraph;
  while (power < bytes && power < 0x80000000u) power <<= 1;
  return power;
}

}  // namespace

void PostMemoryManager::Reset(MemoryRange conventional, MemoryRange extended) {
  conventional_ = conventional;
  extended_ = extended;
  for (Block& block : blocks_) block = {};
  initialising_ = false;
}

bool PostMemoryManager::Overlaps(uint32_t at, uint32_t bytes) const {
  for (const Block& block : blocks_) {
    // Ends are exclusive, so a block may start exactly where another stops.
    if (block.used && at < block.address + block.bytes && block.address < at + bytes) return true;
  }
  return false;
}

// The lowest address in `pool`, on `alignment`, where `bytes` are free: the
// pool's start or the end of a block, aligned.
bool PostMemoryManager::Place(const MemoryRange& pool, uint32_t bytes, uint32_t alignment, uint32_t& at) const {
  if (pool.bytes < bytes) return false;
  const uint64_t poolEnd = uint64_t(pool.base) + pool.bytes;
  bool found = false;
  auto consider = [&](uint32_t start) {
    bool overflow = false;
    const uint32_t candidate = AlignUp(start, alignment, overflow);
    if (overflow || candidate < pool.base || uint64_t(candidate) + bytes > poolEnd) return;
    // Aligning can push a candidate into a later block, hence the check on the final address. With
    // 30h bytes used at 1000h, a 40h request aligned on 40h moves from 1030h to 1040h. The table
    // is not in address order, so the lowest fit is kept by comparison.
    if (Overlaps(candidate, bytes) || (found && candidate >= at)) return;
    at = candidate;
    found = true;
  };
  consider(pool.base);
  for (const Block& block : blocks_) {
    if (block.used && pool.Holds(block.address)) consider(block.address + block.bytes);
  }
  return found;
}

// The longest free run in `pool`: from its start or a block's end to the
// next block or the pool's end.
uint32_t PostMemoryManager::LargestFree(const MemoryRange& pool) const {
  const uint64_t poolEnd = uint64_t(pool.base) + pool.bytes;
  uint32_t largest = 0;
  auto from = [&](uint64_t start) {
    if (start >= poolEnd) return;
    uint64_t end = poolEnd;
    for (const Block& block : blocks_) {
      if (!block.used) continue;
      if (block.address <= start && start < uint64_t(block.address) + block.bytes) return;  // inside a block
      // Narrows the run to the nearest block above start, whatever the table order.
      if (block.address > start && block.address < end) end = block.address;
    }
    if (end - start > largest) largest = static_cast<uint32_t>(end - start);
  };
  from(pool.base);
  for (const Block& block : blocks_) {
    if (block.used && pool.Holds(block.address)) from(uint64_t(block.address) + block.bytes);
  }
  return largest;
}

uint32_t PostMemoryManager::Allocate(uint32_t paragraphs, uint32_t handle, uint16_t flags) {
  const MemoryRange* pools[2] = {(flags & pmm::kConventional) != 0 ? &conventional_ : nullptr,
                                 (flags & pmm::kExtended) != 0 ? &extended_ : nullptr};
  if (pools[0] == nullptr && pools[1] == nullptr) {
    return pmm::kNoBlock;
  }
  // Answered before the search for a free slot, so the size query works even with a full table.
  // The result is in paragraphs, not an address.
  if (paragraphs == 0) {
    uint32_t largest = 0;
    for (const MemoryRange* pool : pools) {
      const uint32_t free = pool != nullptr ? LargestFree(*pool) : 0;
      if (free > largest) largest = free;
    }
    return largest / pmm::kParagraph;
  }
  Block* slot = nullptr;
  for (Block& block : blocks_) {
    if (!block.used) {
      slot = &block;
      break;
    }
  }
  if (paragraphs > kMostParagraphs || slot == nullptr) {
    return pmm::kNoBlock;
  }
  const uint32_t bytes = paragraphs * pmm::kParagraph;
  // Only the alignment is rounded up, not the size: 3 paragraphs stay 48 bytes but start on a
  // multiple of 64.
  const uint32_t alignment = (flags & pmm::kAligned) != 0 ? PowerOfTwoAtLeast(bytes) : pmm::kParagraph;
  for (const MemoryRange* pool : pools) {
    uint32_t at = 0;
    if (pool != nullptr && Place(*pool, bytes, alignment, at)) {
      *slot = {at, bytes, handle, true, initialising_};
      return at;
    }
  }
  return pmm::kNoBlock;
}

uint32_t PostMemoryManager::Find(uint32_t handle) const {
  // Anonymous blocks store this same value as their handle, so without the check the loop would
  // return one of them.
  if (handle == pmm::kAnonymous) return pmm::kNoBlock;
  for (const Block& block : blocks_) {
    if (block.used && block.handle == handle) return block.address;
  }
  return pmm::kNoBlock;
}

uint32_t PostMemoryManager::Deallocate(uint32_t address) {
  for (Block& block : blocks_) {
    // Cleared entries have address 0, so used must be tested too. An address inside a block does
    // not match.
    if (block.used && block.address == address) {
      block = {};
      return 0;
    }
  }
  return pmm::kError;
}

unsigned PostMemoryManager::EndInitialisation() {
  unsigned released = 0;
  for (Block& block : blocks_) {
    if (block.used && block.initialisation && block.handle == pmm::kAnonymous) {
      block = {};
      ++released;
    }
    // Cleared on the survivors too, so that a later initialisation's end does not release blocks
    // from this one.
    block.initialisation = false;
  }
  initialising_ = false;
  return released;
}

unsigned PostMemoryManager::BlocksInUse() const {
  unsigned count = 0;
  for (const Block& block : blocks_) count += block.used ? 1 : 0;
  return count;
}

}  // namespace emu
