// AllocatePages and FreePages. Pages above 1 MiB are host memory at the
// host address; pages below 1 MiB come from the identity-mapped real-mode
// range, so the address a driver gets is the one a real-mode BIOS uses.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "sim/firmware/internal.h"

namespace sim {

using detail::Hex;

namespace {
uint64_t AlignDown(uint64_t value) { return value & ~static_cast<uint64_t>(EFI_PAGE_MASK); }

// Last byte of a block, or nothing if the block wraps around.
bool EndsAtOrBelow(uint64_t address, uint64_t bytes, uint64_t maxAddress) {
  // The limit is inclusive: 0x1000 bytes at 0x7F000 fit under 0x7FFFF but not under 0x7FFFE. A
  // length of 0, or an end that wraps, is refused.
  return bytes != 0 && address + bytes - 1 >= address && address + bytes - 1 <= maxAddress;
}

// Returns null instead of throwing, so that TakePages can go on to its next source.
void* HostPages(uint64_t bytes) { return ::operator new (bytes, std::align_val_t{EFI_PAGE_SIZE}, std::nothrow); }

}  // namespace

void* detail::HostPages32(uint64_t bytes) {
  void* host = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  return host == MAP_FAILED ? nullptr : host;
}

EFI_STATUS Memory::AllocatePages(EFI_ALLOCATE_TYPE allocateType, EFI_MEMORY_TYPE type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS* memory) {
  // Taken before any check, so a call that is refused uses up a number too.
  uint64_t serial = NextSerial();
  tpl_.Require(TPL_NOTIFY, "AllocatePages");
  // The lambda gathers all the early returns, so that each of them still passes the interrupt
  // point below.
  EFI_STATUS status = [&] {
    if (static_cast<uint32_t>(allocateType) >= MaxAllocateType) {
      checker_.Fail("AllocatePages with invalid allocation type " + std::to_string(allocateType));
      return EFI_INVALID_PARAMETER;
    }
    if (!ValidType(type, "AllocatePages")) {
      return EFI_INVALID_PARAMETER;
    }
    if (memory == nullptr || pages == 0) {
      checker_.Fail(memory == nullptr ? "AllocatePages with a null Memory" : "AllocatePages of 0 pages");
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS none = allocateType == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
    // Checking the page count first keeps the multiplication below from overflowing; the limit is
    // 0x40000 pages, or 1 GiB.
    if (pages > kMaxAllocation / EFI_PAGE_SIZE || Injected(serial, false, 0)) {
      return none;
    }
    uint64_t bytes = pages * EFI_PAGE_SIZE;
    Backing backing = Backing::Heap;
    uint64_t address = 0;
    if (!TakePages(allocateType, bytes, *memory, &address, &backing)) {
      return none;
    }
    // New pages are filled with the poison byte, so callers do not find them zeroed.
    std::memset(detail::LowPointer(address), kPoolPoison, bytes);
    Track({AllocationRecord{address, bytes, type, true, owner_, serial}, backing});
    *memory = address;
    return EFI_SUCCESS;
  }();
  // Comes after the block is tracked and the address stored, so a notification that runs here sees
  // finished bookkeeping.
  tpl_.Reach(InterruptPoint::Allocation);
  return status;
}

bool Memory::TakePages(EFI_ALLOCATE_TYPE allocateType, uint64_t bytes, uint64_t requested, uint64_t* address,
                       Backing* backing) {
  if (allocateType == AllocateAddress) {
    // Fixed addresses are served only from conventional low memory. The test against
    // kConventionalEnd must come before the subtraction, which would otherwise wrap. At 0x9F000
    // one page fits and two do not.
    if ((requested & EFI_PAGE_MASK) != 0 || requested < kLowBase || requested > kConventionalEnd ||
        bytes > kConventionalEnd - requested || !LowRangeFree(requested, bytes)) {
      return false;
    }
    *address = requested;
    *backing = Backing::Low;
    return true;
  }
  uint64_t maxAddress = allocateType == AllocateMaxAddress ? requested : UINT64_MAX;
  // The heap is tried first, then a 32-bit mapping for limits the heap block misses. A block that
  // ends too high is given back at once.
  if (maxAddress >= kLowEnd) {
    if (void* host = HostPages(bytes)) {
      if (EndsAtOrBelow(reinterpret_cast<uintptr_t>(host), bytes, maxAddress)) {
        *address = reinterpret_cast<uintptr_t>(host);
        *backing = Backing::Heap;
        return true;
      }
      ::operator delete (host, std::align_val_t{EFI_PAGE_SIZE});
    }
    if (void* host = detail::HostPages32(bytes)) {
      if (EndsAtOrBelow(reinterpret_cast<uintptr_t>(host), bytes, maxAddress)) {
        *address = reinterpret_cast<uintptr_t>(host);
        *backing = Backing::Mapped32;
        return true;
      }
      munmap(host, bytes);
    }
  }
  // Reached for limits below 1 MiB, and also when both host sources have failed.
  if (TakeLow(bytes, maxAddress, address)) {
    *backing = Backing::Low;
    return true;
  }
  return false;
}

// The highest free run of conventional low memory that ends at or below
// `maxAddress`, as firmware hands out AllocateMaxAddress requests.
bool Memory::TakeLow(uint64_t bytes, uint64_t maxAddress, uint64_t* address) const {
  // The limit names the last usable byte, so 0x8FFFF gives 0x90000 and 0x8FFFE gives 0x8F000. The
  // first case also keeps UINT64_MAX + 1 from wrapping to 0.
  uint64_t limit = maxAddress >= kConventionalEnd ? kConventionalEnd : AlignDown(maxAddress + 1);
  uint64_t gapEnd = kConventionalEnd;
  auto consider = [&](uint64_t gapStart) {
    uint64_t top = std::min(gapEnd, limit);
    if (top >= gapStart && top - gapStart >= bytes) {
      *address = top - bytes;
      return true;
    }
    return false;
  };
  // Walks the low blocks from the top down, testing the gap above each. With only 0x9F000 taken
  // and no lower limit, a request for 0x2000 bytes finds no room above it and gets 0x9D000 from
  // the last gap.
  for (auto it = live_.lower_bound(kLowEnd); it != live_.begin();) {
    --it;
    const AllocationRecord& record = it->second.record;
    if (it->second.backing != Backing::Low) {
      continue;
    }
    if (consider(record.address + record.size)) {
      return true;
    }
    gapEnd = record.address;
  }
  return consider(kLowBase);
}

bool Memory::LowRangeFree(uint64_t address, uint64_t bytes) const {
  for (auto it = live_.begin(); it != live_.end() && it->first < kLowEnd; ++it) {
    const AllocationRecord& record = it->second.record;
    // Both ranges are half-open, so blocks that merely touch do not collide.
    if (it->second.backing == Backing::Low && record.address < address + bytes &&
        address < record.address + record.size) {
      return false;
    }
  }
  return true;
}

EFI_STATUS Memory::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  tpl_.Require(TPL_NOTIFY, "FreePages");
  auto it = live_.find(memory);
  if (it == live_.end()) {
    ReportBadFree("FreePages", memory);
    return (memory & EFI_PAGE_MASK) != 0 ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  // Refers into the live_ entry, so it must not be used once Retire has run.
  const AllocationRecord& record = it->second.record;
  std::string call = "FreePages(" + Hex(memory) + ", " + std::to_string(pages) + ")";
  if (!record.pages) {
    checker_.Fail(call + " of pool memory: " + std::to_string(record.size) + " bytes from AllocatePool, owner '" +
                  record.owner + "', allocation #" + std::to_string(record.serial));
    return EFI_INVALID_PARAMETER;
  }
  // A block is freed whole or not at all; on a mismatch it stays live.
  if (pages != record.size / EFI_PAGE_SIZE) {
    checker_.Fail(call + ": allocated as " + std::to_string(record.size / EFI_PAGE_SIZE) + " pages, owner '" +
                  record.owner + "', allocation #" + std::to_string(record.serial));
    return EFI_INVALID_PARAMETER;
  }
  Retire(memory);
  return EFI_SUCCESS;
}

}  // namespace sim
