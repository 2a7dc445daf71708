// Memory below 1 MiB at its own addresses: a real-mode BIOS addresses its
// buffers as segment:offset, the driver as a pointer, and both must see the
// same bytes. The range is mapped once per process and kept.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "sim/firmware/internal.h"

namespace sim {
namespace detail {

namespace {
constexpr uint64_t kLowBytes = Memory::kLowEnd - Memory::kLowBase;
bool mapped = false;
}  // namespace

void MapLowMemory() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    void* wanted = LowPointer(Memory::kLowBase);
    void* got =
        mmap(wanted, kLowBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) {
      failure = std::string("cannot map real-mode memory at ") + Hex(Memory::kLowBase) + ": " + std::strerror(errno) +
                " (vm.mmap_min_addr must be at most " + Hex(Memory::kLowBase) + ")";
      return;
    }
    if (got != wanted) {
      // A kernel without MAP_FIXED_NOREPLACE treats the address as a hint.
      munmap(got, kLowBytes);
      failure = "cannot map real-mode memory at " + Hex(Memory::kLowBase) + ": the range is taken";
      return;
    }
    mapped = true;
  });
  if (!mapped) {
    throw std::runtime_error(failure);
  }
}

void ZeroLowMemory() {
  MapLowMemory();
  std::memset(LowPointer(Memory::kLowBase), 0, kLowBytes);
}

}  // namespace detail

uint8_t* Memory::Low(uint64_t linear, uint64_t length) {
  if (!detail::mapped || linear < kLowBase || linear >= kLowEnd || length > kLowEnd - linear) {
    return nullptr;
  }
  return detail::LowPointer(linear);
}

}  // namespace sim
