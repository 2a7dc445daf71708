// AllocatePool and FreePool. New pool is poisoned, so code that relies on
// memory it never cleared reads a recognisable pattern instead of zeros.
#include <cstring>
#include <new>

#include "sim/firmware/internal.h"

namespace sim {

// Pool blocks come from the aligned heap and are recorded through Track, and FreePool accepts only
// an address it finds in live_ that is not page memory. The serial is taken before any check, so
// refused calls use one up too. Every exit of the lambda leads to the Allocation interrupt point,
// which is therefore reached on failure as well, and on success only after the block is recorded.
EFI_STATUS Memory::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  uint64_t serial = NextSerial();
  tpl_.Require(TPL_NOTIFY, "AllocatePool");
  EFI_STATUS status = [&] {
    if (!ValidType(type, "AllocatePool")) {
      return EFI_INVALID_PARAMETER;
    }
    if (buffer == nullptr) {
      checker_.Fail("AllocatePool with a null Buffer");
      return EFI_INVALID_PARAMETER;
    }
    if (Injected(serial, true, size) || size > kMaxAllocation) {
      return EFI_OUT_OF_RESOURCES;
    }
    // A zero-byte request still gets one real byte, so the caller receives an address it can pass
    // to FreePool; the record keeps the requested size of 0.
    void* host = ::operator new (size == 0 ? 1 : size, std::align_val_t{kPoolAlignment}, std::nothrow);
    if (host == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memset(host, kPoolPoison, size);
    AllocationRecord record{reinterpret_cast<uintptr_t>(host), size, type, false, owner_, serial};
    Track({std::move(record), Backing::Heap});
    *buffer = host;
    return EFI_SUCCESS;
  }();
  tpl_.Reach(InterruptPoint::Allocation);
  return status;
}

EFI_STATUS Memory::FreePool(void* buffer) {
  tpl_.Require(TPL_NOTIFY, "FreePool");
  if (buffer == nullptr) {
    checker_.Fail("FreePool(NULL)");
    return EFI_INVALID_PARAMETER;
  }
  auto address = reinterpret_cast<uintptr_t>(buffer);
  auto it = live_.find(address);
  if (it == live_.end()) {
    ReportBadFree("FreePool", address);
    return EFI_INVALID_PARAMETER;
  }
  if (it->second.record.pages) {
    checker_.Fail("FreePool(" + detail::Hex(address) + ") of page memory: " +
                  std::to_string(it->second.record.size / EFI_PAGE_SIZE) + " pages from AllocatePages, owner '" +
                  it->second.record.owner + "', allocation #" + std::to_string(it->second.record.serial));
    return EFI_INVALID_PARAMETER;
  }
  Retire(address);
  return EFI_SUCCESS;
}

}  // namespace sim
