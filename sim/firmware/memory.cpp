// Bookkeeping of pool and page memory: who holds what, fault injection,
// double-free detection and the leak report.
#include <sys/mman.h>

#include <cstring>
#include <new>

#include "sim/firmware/internal.h"

namespace sim {

using detail::Hex;
using detail::MemoryTypeText;

namespace {
// Freed host memory held back before it is given back to the host heap.
constexpr uint64_t kQuarantineLimit = 256ull << 20;
// The first memory type that firmware and OS vendors may define.
constexpr uint32_t kOemMemoryTypes = 0x70000000u;

std::string Describe(const AllocationRecord& record) {
  std::string what = std::to_string(record.size) + " bytes of " + (record.pages ? "pages" : "pool") + " (" +
                     MemoryTypeText(record.type) + ") at " + Hex(record.address);
  return what + ", owner '" + record.owner + "', allocation #" + std::to_string(record.serial);
}
}  // namespace

// The low mapping outlives any one Memory, so zeroing it here keeps bytes left by an earlier
// instance from showing up. Throws if the range cannot be mapped.
Memory::Memory(Checker& checker, Tpl& tpl) : checker_(checker), tpl_(tpl) { detail::ZeroLowMemory(); }

// Retire moves a block from live_ to quarantine_, so no block sits in both and each is released
// once.
Memory::~Memory() {
  for (const auto& [address, block] : live_) {
    Release(block);
  }
  for (const auto& block : quarantine_) {
    Release(block);
  }
}

void Memory::FailNth(uint64_t serial) { failNth_.insert(serial); }
void Memory::FailFrom(uint64_t serial) { failFrom_ = serial; }
void Memory::FailSize(uint64_t bytes) { failSize_.insert(bytes); }

void Memory::ClearFaults() {
  failNth_.clear();
  // Serials start at 1, which leaves 0 free to mean that no starting point is set.
  failFrom_ = 0;
  failSize_.clear();
}

void Memory::SetOwner(std::string owner) { owner_ = std::move(owner); }

std::vector<AllocationRecord> Memory::Live() const {
  std::vector<AllocationRecord> records;
  for (const auto& [address, block] : live_) {
    if (!block.reserved) records.push_back(block.record);
  }
  return records;
}

// Matches only the start of a block. For an address further in this is false, while RegionOf still
// answers Live.
bool Memory::IsLive(const void* address) const { return live_.contains(reinterpret_cast<uintptr_t>(address)); }

Memory::Region Memory::RegionOf(const void* address) const {
  auto at = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
  auto inside = [at](const AllocationRecord& record) {
    // The second test lets a block of size 0 contain its own start address.
    return at >= record.address && (at < record.address + record.size || at == record.address);
  };
  // upper_bound gives the first block that starts above the address, so the one before it is the
  // only live block that can hold it. Live blocks are tried first because an old released record
  // may cover the same address.
  auto live = live_.upper_bound(at);
  if (live != live_.begin() && inside(std::prev(live)->second.record)) {
    return Region::Live;
  }
  // Released records may overlap one another (host memory reused after the
  // quarantine), so every one that starts at or below the address counts.
  for (auto freed = freed_.begin(); freed != freed_.upper_bound(at); ++freed) {
    if (inside(freed->second)) {
      return Region::Released;
    }
  }
  return Region::NotAllocated;
}

void Memory::ReportLeaks() {
  for (const auto& [address, block] : live_) {
    if (!block.reserved) checker_.Fail("leak: " + Describe(block.record));
  }
}

bool Memory::ReserveLow(uint64_t address, uint64_t bytes, const std::string& owner) {
  bool whole = true;
  // Rounds down so that a range starting inside a page takes that whole page: 0x9FC00 with 0x400
  // bytes keeps the single page at 0x9F000.
  const uint64_t first = address & ~static_cast<uint64_t>(EFI_PAGE_MASK);
  for (uint64_t page = first; page < address + bytes; page += EFI_PAGE_SIZE) {
    if (page < kLowBase || page >= kConventionalEnd) {
      whole = false;
      continue;
    }
    auto holder = live_.upper_bound(page);
    if (holder != live_.begin()) {
      const Block& block = std::prev(holder)->second;
      if (page < block.record.address + block.record.size) {
        // A page that is already held is not tracked twice. It spoils the result only if the
        // holder is an ordinary allocation.
        whole = whole && block.reserved;
        continue;
      }
    }
    Track(
        {AllocationRecord{page, EFI_PAGE_SIZE, EfiReservedMemoryType, true, owner, NextSerial()}, Backing::Low, true});
  }
  return whole;
}

uint64_t Memory::ReserveBelow4G(uint64_t bytes, const std::string& owner) {
  // Rounds up to whole pages, 0x1001 becoming 0x2000. The rounded size is recorded because Release
  // unmaps by it.
  bytes = (bytes + EFI_PAGE_MASK) & ~static_cast<uint64_t>(EFI_PAGE_MASK);
  void* host = detail::HostPages32(bytes);
  if (host == nullptr) return 0;
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(host));
  Track({AllocationRecord{address, bytes, EfiReservedMemoryType, true, owner, NextSerial()}, Backing::Mapped32, true});
  return address;
}

// Goes straight to Release, without poison, quarantine or a freed_ record. Ordinary allocations
// and unknown addresses are left alone. Pages from ReserveLow have one record each, so one call
// gives back one page.
void Memory::Unreserve(uint64_t address) {
  auto it = live_.find(address);
  if (it == live_.end() || !it->second.reserved) return;
  Release(it->second);
  live_.erase(it);
}

uint64_t Memory::NextSerial() { return ++serial_; }

bool Memory::Injected(uint64_t serial, bool pool, uint64_t bytes) const {
  // Size faults apply to pool requests alone; the two serial faults hit pool and page requests
  // alike.
  return failNth_.contains(serial) || (failFrom_ != 0 && serial >= failFrom_) || (pool && failSize_.contains(bytes));
}

bool Memory::ValidType(EFI_MEMORY_TYPE type, const char* service) {
  auto value = static_cast<uint32_t>(type);
  bool valid = value >= kOemMemoryTypes || (value < EfiMaxMemoryType && type != EfiConventionalMemory &&
                                            type != EfiPersistentMemory && type != EfiUnacceptedMemoryType);
  if (!valid) {
    checker_.Fail(std::string(service) + " with invalid memory type " + MemoryTypeText(type));
  }
  return valid;
}

void Memory::Track(Block block) {
  uint64_t start = block.record.address;
  // A freed record is dropped when it starts in [start, end). For a block of size 0 the range is
  // widened by one, so that a record at the same address still goes.
  uint64_t end = start + block.record.size;
  // Records of freed blocks that the new one covers no longer say anything.
  freed_.erase(freed_.lower_bound(start), freed_.lower_bound(end == start ? end + 1 : end));
  live_.emplace(start, std::move(block));
}

void Memory::Retire(uint64_t address) {
  // The address must be a key of live_, as the node is used unchecked. Extracting it lets the
  // block move on to the quarantine.
  auto node = live_.extract(address);
  Block& block = node.mapped();
  std::memset(detail::LowPointer(address), kPoolPoison, block.record.size);
  // Copied before the block is moved below. The record stays after the host memory is released, so
  // a late second free can still be named.
  freed_[address] = block.record;
  if (block.backing == Backing::Low) {
    return;  // the range is free for the next allocation at once
  }
  quarantineBytes_ += block.record.size;
  quarantine_.push_back(std::move(block));
  // Oldest blocks go first. One block larger than the limit empties the whole queue, itself
  // included: 300 MiB exceeds 256 MiB, so nothing is held back.
  while (quarantineBytes_ > kQuarantineLimit && !quarantine_.empty()) {
    quarantineBytes_ -= quarantine_.front().record.size;
    Release(quarantine_.front());
    quarantine_.pop_front();
  }
}

void Memory::Release(const Block& block) {
  void* host = detail::LowPointer(block.record.address);
  switch (block.backing) {
    // Aligned delete must be given the alignment used at allocation, which differs between pages
    // and pool.
    case Backing::Heap:
      ::operator delete (host, std::align_val_t{block.record.pages ? EFI_PAGE_SIZE : kPoolAlignment});
      break;
    case Backing::Mapped32: munmap(host, block.record.size); break;
    case Backing::Low: break;
  }
}

void Memory::ReportBadFree(const char* service, uint64_t address) {
  std::string call = std::string(service) + "(" + Hex(address) + ")";
  // With a live block of 0x2000 bytes at 0x20000, freeing 0x21000 steps back to that block and is
  // reported as a pointer inside it. Live blocks are checked before freed records, which may be
  // older.
  auto after = live_.upper_bound(address);
  if (after != live_.begin()) {
    const AllocationRecord& record = std::prev(after)->second.record;
    if (address < record.address + record.size) {
      checker_.Fail(call + ": pointer inside a block, not its start: " + Describe(record));
      return;
    }
  }
  if (auto freed = freed_.find(address); freed != freed_.end()) {
    checker_.Fail(call + ": double free of " + Describe(freed->second));
    return;
  }
  checker_.Fail(call + ": unknown pointer, never allocated");
}

}  // namespace sim
