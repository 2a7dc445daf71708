// The POST memory manager a PCI-era system BIOS offers option ROMs: blocks
// of conventional memory (below 1 MiB) and extended memory (above it) from
// two pools, with a handle a ROM can find its block by later and an
// alignment on the block's size when asked. A ROM finds it by the "$PMM"
// structure in the F000h segment and far-calls its entry with the function
// and its arguments on the stack; the answer comes back in DX:AX.
//
// What a ROM allocates while it initialises is memory for its
// initialisation: when the initialisation returns, its anonymous blocks
// (handle FFFFFFFFh, which no pmmFind can name) go back to the pools, and
// the blocks it named stay, for as long as the ROM serves the machine, as
// memory it can find again from its later calls. Blocks allocated after the
// initialisation stay until the ROM releases them.
//
// Freestanding: plain arrays, no standard library.
#pragma once

#include <cstdint>

namespace emu {

namespace pmm {
// Functions (the first word on the caller's stack).
inline constexpr uint16_t kAllocate = 0;
inline constexpr uint16_t kFind = 1;
inline constexpr uint16_t kDeallocate = 2;
// pmmAllocate's flags.
inline constexpr uint16_t kConventional = 0x0001;  // below 1 MiB
inline constexpr uint16_t kExtended = 0x0002;      // above 1 MiB
inline constexpr uint16_t kAligned = 0x0004;       // on the block's size, a power of two
inline constexpr uint32_t kAnonymous = 0xFFFFFFFF;
// DX:AX: no block (pmmAllocate, pmmFind); an error (pmmDeallocate, an
// unknown function).
inline constexpr uint32_t kNoBlock = 0;
inline constexpr uint32_t kError = 0xFFFFFFFF;
inline constexpr uint32_t kParagraph = 16;
// The "$PMM" structure (16 bytes): signature, revision 01h, length in
// paragraphs, checksum, the entry as a far pointer (offset, segment),
// five reserved bytes.
inline constexpr uint32_t kSignature = 0x4D4D5024;  // "$PMM"
inline constexpr uint8_t kRevision = 0x01;
inline constexpr uint32_t kStructureBytes = 16;
inline constexpr uint32_t kRevisionOffset = 4;
inline constexpr uint32_t kLengthOffset = 5;
inline constexpr uint32_t kChecksumOffset = 6;
inline constexpr uint32_t kEntryOffset = 7;
}  // namespace pmm

struct MemoryRange {
  uint32_t base = 0;
  uint32_t bytes = 0;
  bool Holds(uint32_t address) const { return address - base < bytes; }
};

class PostMemoryManager {
 public:
  static constexpr unsigned kMaxBlocks = 64;

  // Empty pools, nothing allocated: as the system BIOS starts its POST.
  void Reset(MemoryRange conventional, MemoryRange extended);

  // pmmAllocate: `paragraphs` of the memory `flags` asks for (conventional
  // first where both are allowed); 0 paragraphs asks for the largest free
  // block's size instead. The block's address, or kNoBlock.
  uint32_t Allocate(uint32_t paragraphs, uint32_t handle, uint16_t flags);
  // pmmFind: the address of the block with `handle`, or kNoBlock.
  uint32_t Find(uint32_t handle) const;
  // pmmDeallocate: 0, or kError for an address that starts no block.
  uint32_t Deallocate(uint32_t address);

  // The ROM's initialisation begins and ends (the release above); the
  // blocks released.
  void BeginInitialisation() { initialising_ = true; }
  unsigned EndInitialisation();

  unsigned BlocksInUse() const;

 private:
  struct Block {
    uint32_t address = 0;
    uint32_t bytes = 0;
    uint32_t handle = pmm::kAnonymous;
    bool used = false;
    bool initialisation = false;  // allocated while the ROM initialised
  };
  bool Place(const MemoryRange& pool, uint32_t bytes, uint32_t alignment, uint32_t& at) const;
  uint32_t LargestFree(const MemoryRange& pool) const;
  bool Overlaps(uint32_t at, uint32_t bytes) const;

  MemoryRange conventional_;
  MemoryRange extended_;
  Block blocks_[kMaxBlocks];
  bool initialising_ = false;
};

}  // namespace emu
