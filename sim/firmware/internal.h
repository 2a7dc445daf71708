// Helpers shared by the platform's own sources; not part of its interface.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "efi/efi.h"
#include "sim/firmware/platform.h"

namespace sim::detail {

inline bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

std::string Hex(uint64_t value);
std::string GuidText(const EFI_GUID& guid);
std::string StatusText(EFI_STATUS status);
std::string TplText(EFI_TPL tpl);
std::string MemoryTypeText(EFI_MEMORY_TYPE type);

// Bytes of a device path up to (not including) its end node, or nothing
// when the path is malformed: a node shorter than its header, or no end node
// within kMaxDevicePath bytes.
inline constexpr size_t kMaxDevicePath = 0x10000;
std::optional<size_t> DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL* path);
// True when `prefix` bytes of `path` end exactly on a node boundary.
bool EndsOnNode(const EFI_DEVICE_PATH_PROTOCOL* path, size_t prefix);

// Real-mode memory [Memory::kLowBase, Memory::kLowEnd), mapped at its own
// addresses once per process. Throws when the range cannot be had.
void MapLowMemory();
void ZeroLowMemory();
inline uint8_t* LowPointer(uint64_t linear) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(linear)); }

// The service tables, filled with the platform's EFIAPI entry points.
void FillBootServices(EFI_BOOT_SERVICES& table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES& table);
void FillConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& protocol);
void FillLegacyBios(EFI_LEGACY_BIOS_PROTOCOL& protocol);
// Header CRC of a service table, as firmware stores it.
void SealTable(EFI_TABLE_HEADER& header);
// Host pages in the low 2 GiB, for callers that need 32-bit addresses;
// null when there are none.
void* HostPages32(uint64_t bytes);

// Runs `body` for an EFIAPI entry point: no exception may cross into the
// caller, so one that escapes is recorded and turned into `onError`.
template <typename Result, typename Body>
Result Guarded(const char* service, Result onError, Body&& body) noexcept {
  Platform* platform = Platform::CurrentOrNull();
  if (platform == nullptr) {
    std::fprintf(stderr, "sim: %s called with no platform alive\n", service);
    return onError;
  }
  try {
    return body(*platform);
  } catch (const std::exception& error) {
    platform->checker().Fail(std::string(service) + ": internal error: " + error.what());
  } catch (...) {
    platform->checker().Fail(std::string(service) + ": internal error");
  }
  return onError;
}

}  // namespace sim::detail
