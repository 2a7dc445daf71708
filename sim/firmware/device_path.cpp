// Bounded walks over device paths handed in by drivers: a malformed path
// must never make the platform read past it.
#include "sim/firmware/internal.h"

namespace sim::detail {

namespace {
constexpr size_t kNodeHeader = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// The mask drops the top bit, so 0xFF ends a path just as 0x7F does. The subtype is not looked at.
bool IsEndType(const EFI_DEVICE_PATH_PROTOCOL* node) { return (node->Type & 0x7F) == END_DEVICE_PATH_TYPE; }
}  // namespace

std::optional<size_t> DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) {
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(path);
  size_t offset = 0;
  // A header is read only if all of it lies below kMaxDevicePath; the bound is on the header, not
  // on the node's data.
  while (offset + kNodeHeader <= kMaxDevicePath) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
    if (IsEndType(node)) {
      return offset;
    }
    size_t length = DevicePathNodeLength(node);
    // A length of 0 would leave the offset where it is and loop for ever.
    if (length < kNodeHeader) {
      return std::nullopt;
    }
    offset += length;
  }
  return std::nullopt;
}

// Has no size limit of its own: `path` must already have passed DevicePathBytes, with `prefix` no
// larger than its result.
bool EndsOnNode(const EFI_DEVICE_PATH_PROTOCOL* path, size_t prefix) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(path);
  size_t offset = 0;
  while (offset < prefix) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
    if (IsEndType(node)) {
      return false;
    }
    size_t length = DevicePathNodeLength(node);
    if (length < kNodeHeader) {
      return false;
    }
    offset += length;
  }
  // With nodes of 12 and 6 bytes, prefixes 0, 12 and 18 pass; 14 overshoots to 18 and fails.
  return offset == prefix;
}

}  // namespace sim::detail
