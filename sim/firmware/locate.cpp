// Finding handles and interfaces: HandleProtocol, the Locate services and
// ProtocolsPerHandle. Buffers returned to the caller are platform pool that
// the caller frees with FreePool.
#include <cstring>

#include "sim/firmware/internal.h"

namespace sim {

// `guid` is read only when `type` is not AllHandles, so it may be null for that search alone.
// Other types all behave as ByProtocol here, which is why the Locate services refuse them first.
std::vector<EFI_HANDLE> ProtocolDb::Matching(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid) const {
  std::vector<EFI_HANDLE> handles;
  for (EFI_HANDLE handle : Handles()) {
    if (type == AllHandles || FindInterface(handle, *guid) != nullptr) {
      handles.push_back(handle);
    }
  }
  return handles;
}

// The open is made in the name of firmware_ with no controller. OpenProtocol checks neither for
// this attribute, but its checks of the handle and the two pointers still apply.
EFI_STATUS ProtocolDb::HandleProtocol(EFI_HANDLE handle, EFI_GUID* guid, void** interface) {
  return OpenProtocol(handle, guid, interface, firmware_, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS ProtocolDb::LocateProtocol(EFI_GUID* guid, void* registration, void** interface) {
  tpl_.Require(TPL_NOTIFY, "LocateProtocol");
  if (guid == nullptr || interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *interface = nullptr;
  if (registration != nullptr) {
    return EFI_NOT_FOUND;  // no protocol notifications are ever registered
  }
  // The first handle in Handles() order wins, even when several carry the protocol.
  for (EFI_HANDLE handle : Handles()) {
    if (Interface* entry = FindInterface(handle, *guid)) {
      *interface = entry->interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDb::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* guid, void* key, UINTN* bufferSize,
                                    EFI_HANDLE* buffer) {
  tpl_.Require(TPL_NOTIFY, "LocateHandle");
  (void)key;
  if (bufferSize == nullptr || (type == ByProtocol && guid == nullptr) || (type != AllHandles && type != ByProtocol)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> handles = Matching(type, guid);
  if (handles.empty()) {
    return EFI_NOT_FOUND;
  }
  UINTN needed = handles.size() * sizeof(EFI_HANDLE);
  // This comes before the null check on `buffer` so that a caller can ask for the size with a size
  // of 0 and no buffer. Three matches with 8-byte handles store 24 in *bufferSize and return
  // EFI_BUFFER_TOO_SMALL.
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(buffer, handles.data(), needed);
  *bufferSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDb::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* guid, void* key, UINTN* count,
                                          EFI_HANDLE** buffer) {
  tpl_.Require(TPL_NOTIFY, "LocateHandleBuffer");
  (void)key;
  if (count == nullptr || buffer == nullptr || (type == ByProtocol && guid == nullptr) ||
      (type != AllHandles && type != ByProtocol)) {
    return EFI_INVALID_PARAMETER;
  }
  *count = 0;
  *buffer = nullptr;
  // Both outputs are already cleared, so a search without matches or a failed allocation leaves
  // the caller with a count of 0 and a null buffer.
  std::vector<EFI_HANDLE> handles = Matching(type, guid);
  if (handles.empty()) {
    return EFI_NOT_FOUND;
  }
  void* block = nullptr;
  if (EFI_ERROR(memory_.AllocatePool(EfiBootServicesData, handles.size() * sizeof(EFI_HANDLE), &block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(block, handles.data(), handles.size() * sizeof(EFI_HANDLE));
  *buffer = static_cast<EFI_HANDLE*>(block);
  *count = handles.size();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDb::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** guids, UINTN* count) {
  tpl_.Require(TPL_NOTIFY, "ProtocolsPerHandle");
  if (!HandleExists(handle) || guids == nullptr || count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_GUID*> list;
  for (const EFI_GUID& guid : ProtocolsOn(handle)) {
    // The array holds the pointers Intern returned, not copies of the GUIDs, so the caller frees
    // the array and must not free its elements.
    list.push_back(const_cast<EFI_GUID*>(Intern(guid)));
  }
  void* block = nullptr;
  if (EFI_ERROR(memory_.AllocatePool(EfiBootServicesData, list.size() * sizeof(EFI_GUID*), &block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!list.empty()) {
    std::memcpy(block, list.data(), list.size() * sizeof(EFI_GUID*));
  }
  *guids = static_cast<EFI_GUID**>(block);
  *count = list.size();
  return EFI_SUCCESS;
}

// The handle with `guid` whose device path is the longest whole-node prefix
// of *path; *path is advanced past that prefix.
EFI_STATUS ProtocolDb::LocateDevicePath(EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device) {
  tpl_.Require(TPL_NOTIFY, "LocateDevicePath");
  if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The length leaves out the end node, so a path that is nothing but an end node is valid and has
  // length 0.
  auto wanted = detail::DevicePathBytes(*path);
  if (!wanted) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE best = nullptr;
  size_t bestBytes = 0;
  for (EFI_HANDLE handle : Matching(ByProtocol, guid)) {
    // A handle that has `guid` but no device path gives null here; DevicePathBytes turns that into
    // an empty result and the handle is skipped.
    auto* own = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(InterfaceOf(handle, gEfiDevicePathProtocolGuid));
    auto bytes = detail::DevicePathBytes(own);
    // The order matters: the size test keeps memcmp and EndsOnNode inside the caller's path. For a
    // 30-byte path, matching handles of 12 and 24 bytes leave 24 as the best, and one of 36 is
    // skipped before any bytes are compared. Testing `best` for null lets a zero-length path be
    // the first match; on equal lengths the earlier handle stays.
    if (!bytes || *bytes > *wanted || (best != nullptr && *bytes <= bestBytes) ||
        std::memcmp(own, *path, *bytes) != 0 || !detail::EndsOnNode(*path, *bytes)) {
      continue;
    }
    best = handle;
    bestBytes = *bytes;
  }
  if (best == nullptr) {
    // *path and *device are left as they were. On success *path points at the first unmatched
    // node, or at the end node when the whole path matched.
    return EFI_NOT_FOUND;
  }
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<uint8_t*>(*path) + bestBytes);
  return EFI_SUCCESS;
}

}  // namespace sim
