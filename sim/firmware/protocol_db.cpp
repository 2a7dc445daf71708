// The handle database: handles, protocol interfaces on them, and their
// installation and removal. A handle exists while it carries at least one
// interface (image handles made by NewHandle excepted); a handle that is
// gone stays gone, its address is never handed out again.
#include <algorithm>

#include "sim/firmware/internal.h"

namespace sim {

using detail::SameGuid;

// Handles are the addresses of HandleData objects: all_ owns every one ever created, while live_
// maps the ones still alive. Installation adds an entry to a handle's interface list, creating the
// handle when the caller passes a null one. Removal first goes through ReleaseHolders, which can
// run driver code that changes the database, so entries must be looked up again afterwards. The
// multiple forms are built on InstallOne and UninstallOne and undo their own steps in reverse
// order when one fails.
ProtocolDb::ProtocolDb(Checker& checker, Tpl& tpl, Memory& memory) : checker_(checker), tpl_(tpl), memory_(memory) {
  firmware_ = Create("firmware core image");
}

// The handle serves only as a key and is never dereferenced, so a stale or made-up value simply
// yields null.
ProtocolDb::HandleData* ProtocolDb::Find(EFI_HANDLE handle) const {
  auto it = live_.find(handle);
  return it == live_.end() ? nullptr : it->second;
}

// The result points into the handle's own interface list, so it must not be kept across anything
// that adds or removes interfaces there.
ProtocolDb::Interface* ProtocolDb::FindInterface(EFI_HANDLE handle, const EFI_GUID& guid) const {
  HandleData* data = Find(handle);
  if (data == nullptr) {
    return nullptr;
  }
  for (auto& entry : data->interfaces) {
    if (SameGuid(*entry.guid, guid)) {
      return &entry;
    }
  }
  return nullptr;
}

// Interface entries keep this pointer instead of the caller's GUID, which may be short-lived. The
// elements of guids_ must therefore stay at their addresses while it grows.
const EFI_GUID* ProtocolDb::Intern(const EFI_GUID& guid) {
  for (const auto& known : guids_) {
    if (SameGuid(known, guid)) {
      return &known;
    }
  }
  return &guids_.emplace_back(guid);
}

EFI_HANDLE ProtocolDb::Create(std::string name) {
  auto data = std::make_unique<HandleData>();
  data->id = nextId_++;
  data->name = name.empty() ? "handle #" + std::to_string(data->id) : std::move(name);
  EFI_HANDLE handle = data.get();
  // Both uses of data.get() have to come before the move into all_, which leaves data null.
  live_.emplace(handle, data.get());
  all_.push_back(std::move(data));
  return handle;
}

// The object stays in all_, which keeps its address occupied and lets NameOf still report the name
// with "(gone)".
void ProtocolDb::Destroy(HandleData* data) {
  data->alive = false;
  live_.erase(static_cast<EFI_HANDLE>(data));
}

EFI_HANDLE ProtocolDb::NewHandle(const std::string& name) { return Create(name); }

bool ProtocolDb::HandleExists(EFI_HANDLE handle) const { return Find(handle) != nullptr; }

// Walks all_ rather than live_, so the handles come out in the order they were created.
std::vector<EFI_HANDLE> ProtocolDb::Handles() const {
  std::vector<EFI_HANDLE> handles;
  for (const auto& data : all_) {
    if (data->alive) {
      handles.push_back(data.get());
    }
  }
  return handles;
}

std::vector<EFI_GUID> ProtocolDb::ProtocolsOn(EFI_HANDLE handle) const {
  std::vector<EFI_GUID> guids;
  if (HandleData* data = Find(handle)) {
    for (const auto& entry : data->interfaces) {
      guids.push_back(*entry.guid);
    }
  }
  return guids;
}

void* ProtocolDb::InterfaceOf(EFI_HANDLE handle, const EFI_GUID& guid) const {
  Interface* entry = FindInterface(handle, guid);
  return entry == nullptr ? nullptr : entry->interface;
}

std::vector<OpenRecord> ProtocolDb::OpenRecords(EFI_HANDLE handle, const EFI_GUID& guid) const {
  Interface* entry = FindInterface(handle, guid);
  return entry == nullptr ? std::vector<OpenRecord>{} : entry->opens;
}

std::string ProtocolDb::NameOf(EFI_HANDLE handle) const {
  for (const auto& data : all_) {
    if (data.get() == handle) {
      return data->alive ? data->name : data->name + " (gone)";
    }
  }
  return handle == nullptr ? "NULL" : "unknown handle " + detail::Hex(reinterpret_cast<uintptr_t>(handle));
}

void ProtocolDb::SetName(EFI_HANDLE handle, std::string name) {
  if (HandleData* data = Find(handle)) {
    data->name = std::move(name);
  }
}

// Compares paths by content, not by pointer: a separate copy of an installed path counts as
// installed. Sizes must match before memcmp runs, which keeps it from reading past the shorter
// path.
bool ProtocolDb::DevicePathInstalled(const EFI_DEVICE_PATH_PROTOCOL* path) const {
  auto bytes = detail::DevicePathBytes(path);
  if (!bytes) {
    return false;
  }
  for (const auto& [handle, data] : live_) {
    auto* other = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(InterfaceOf(handle, gEfiDevicePathProtocolGuid));
    auto otherBytes = detail::DevicePathBytes(other);
    if (otherBytes && *otherBytes == *bytes && std::memcmp(other, path, *bytes) == 0) {
      return true;
    }
  }
  return false;
}

EFI_STATUS ProtocolDb::Install(EFI_HANDLE* handle, EFI_GUID* guid, EFI_INTERFACE_TYPE type, void* interface) {
  tpl_.Require(TPL_NOTIFY, "InstallProtocolInterface");
  if (type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return InstallOne(handle, guid, interface);
}

// A null *handle asks for a new handle; otherwise the handle must be alive and must not carry this
// GUID yet. That keeps at most one interface per GUID on a handle, which lookup and removal by
// GUID depend on.
EFI_STATUS ProtocolDb::InstallOne(EFI_HANDLE* handle, EFI_GUID* guid, void* interface) {
  if (handle == nullptr || guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*handle != nullptr) {
    HandleData* data = Find(*handle);
    if (data == nullptr || FindInterface(*handle, *guid) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    data->interfaces.push_back({Intern(*guid), interface, {}});
    return EFI_SUCCESS;
  }
  EFI_HANDLE created = Create("");
  Find(created)->interfaces.push_back({Intern(*guid), interface, {}});
  *handle = created;
  return EFI_SUCCESS;
}

// All or nothing: on the first failure every interface this call installed
// is removed again and *handle is what it was.
EFI_STATUS ProtocolDb::InstallMultiple(EFI_HANDLE* handle, std::span<const Pair> pairs) {
  tpl_.Require(TPL_NOTIFY, "InstallMultipleProtocolInterfaces");
  if (handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // This check runs before anything is installed, so the early return has nothing to undo.
  for (const Pair& pair : pairs) {
    if (SameGuid(*pair.guid, gEfiDevicePathProtocolGuid) &&
        DevicePathInstalled(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(pair.interface))) {
      return EFI_ALREADY_STARTED;
    }
  }
  EFI_HANDLE original = *handle;
  size_t installed = 0;
  EFI_STATUS status = EFI_SUCCESS;
  // When *handle starts out null, the first InstallOne fills it in and the later pairs join that
  // same handle. On a failure, installed is the index of the failing pair and also the number of
  // pairs to take back.
  for (; installed < pairs.size(); ++installed) {
    status = InstallOne(handle, pairs[installed].guid, pairs[installed].interface);
    if (EFI_ERROR(status)) {
      break;
    }
  }
  if (!EFI_ERROR(status)) {
    return EFI_SUCCESS;
  }
  while (installed-- > 0) {
    // A handle created by this call is destroyed with its last interface, while a handle the
    // caller brought stays alive even if the rollback empties it.
    UninstallOne(*handle, pairs[installed].guid, pairs[installed].interface, original == nullptr);
  }
  *handle = original;
  return status;
}

EFI_STATUS ProtocolDb::Uninstall(EFI_HANDLE handle, EFI_GUID* guid, void* interface) {
  tpl_.Require(TPL_NOTIFY, "UninstallProtocolInterface");
  return UninstallOne(handle, guid, interface, true);
}

EFI_STATUS ProtocolDb::UninstallOne(EFI_HANDLE handle, EFI_GUID* guid, void* interface, bool destroyIfEmpty) {
  if (guid == nullptr || Find(handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface* entry = FindInterface(handle, *guid);
  if (entry == nullptr || entry->interface != interface) {
    return EFI_NOT_FOUND;
  }
  // Drivers may run in here and alter the interface list, so entry must not be used after this
  // call.
  if (EFI_STATUS status = ReleaseHolders(handle, *guid); EFI_ERROR(status)) {
    return status;
  }
  HandleData* data = Find(handle);
  std::erase_if(data->interfaces, [guid](const Interface& each) { return SameGuid(*each.guid, *guid); });
  if (data->interfaces.empty() && destroyIfEmpty) {
    Destroy(data);
  }
  return EFI_SUCCESS;
}

// Before an interface goes, the drivers that hold it are asked to let go
// (their Stop runs); passive openers lose their records. If a driver keeps
// it, the interface stays and the drivers that did let go are reconnected.
EFI_STATUS ProtocolDb::ReleaseHolders(EFI_HANDLE handle, const EFI_GUID& guid) {
  std::vector<EFI_HANDLE> drivers;
  // OpenRecords returns a copy, and the agents are gathered before any disconnect, because
  // disconnecting can change the records being walked. A driver with several records is listed
  // once.
  for (const OpenRecord& record : OpenRecords(handle, guid)) {
    if ((record.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
        std::find(drivers.begin(), drivers.end(), record.agent) == drivers.end()) {
      drivers.push_back(record.agent);
    }
  }
  bool stopped = false;
  for (EFI_HANDLE driver : drivers) {
    // An earlier driver's Stop may have removed the handle's last interface and with it the
    // handle, so its existence is checked again for each driver.
    if (HandleExists(handle) && !EFI_ERROR(DisconnectController(handle, driver, nullptr))) {
      stopped = true;
    }
  }
  Interface* entry = FindInterface(handle, guid);
  if (entry == nullptr) {
    return EFI_NOT_FOUND;  // a Stop took it away itself
  }
  constexpr uint32_t kPassive =
      EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  // A record goes only if it has no bits outside the passive ones. With a mask of 0x07, attributes
  // 0x02 leave 0 and are dropped, while BY_DRIVER, 0x10, survives and blocks the removal. Passive
  // records are dropped even when the answer turns out to be EFI_ACCESS_DENIED.
  std::erase_if(entry->opens, [](const OpenRecord& record) { return (record.attributes & ~kPassive) == 0; });
  if (entry->opens.empty()) {
    return EFI_SUCCESS;
  }
  if (stopped) {
    ConnectController(handle, nullptr, nullptr, TRUE);
  }
  return EFI_ACCESS_DENIED;
}

// All or nothing, as InstallMultiple: every pair is checked first, and an
// interface that refuses to go puts back the ones already removed.
EFI_STATUS ProtocolDb::UninstallMultiple(EFI_HANDLE handle, std::span<const Pair> pairs) {
  tpl_.Require(TPL_NOTIFY, "UninstallMultipleProtocolInterfaces");
  if (Find(handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const Pair& pair : pairs) {
    Interface* entry = FindInterface(handle, *pair.guid);
    if (entry == nullptr || entry->interface != pair.interface) {
      return EFI_INVALID_PARAMETER;
    }
  }
  size_t removed = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (; removed < pairs.size(); ++removed) {
    // The handle is kept even when it becomes empty, since the rollback below needs it alive to
    // reinstall. If the third of three pairs refuses, removed is 2 and pairs 1 and 0 are put back.
    // A GUID listed twice passes the first check, fails here the second time and is rolled back
    // too.
    status = UninstallOne(handle, pairs[removed].guid, pairs[removed].interface, false);
    if (EFI_ERROR(status)) {
      break;
    }
  }
  if (EFI_ERROR(status)) {
    while (removed-- > 0) {
      EFI_HANDLE same = handle;
      InstallOne(&same, pairs[removed].guid, pairs[removed].interface);
    }
    return EFI_INVALID_PARAMETER;
  }
  if (HandleData* data = Find(handle); data != nullptr && data->interfaces.empty()) {
    Destroy(data);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDb::Reinstall(EFI_HANDLE handle, EFI_GUID* guid, void* oldInterface, void* newInterface) {
  tpl_.Require(TPL_NOTIFY, "ReinstallProtocolInterface");
  if (guid == nullptr || Find(handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface* entry = FindInterface(handle, *guid);
  if (entry == nullptr || entry->interface != oldInterface) {
    return EFI_NOT_FOUND;
  }
  if (EFI_STATUS status = ReleaseHolders(handle, *guid); EFI_ERROR(status)) {
    return status;
  }
  // Looked up afresh because ReleaseHolders may have moved the entry. The new pointer must be in
  // place before ConnectController, so that drivers starting again find the new interface.
  FindInterface(handle, *guid)->interface = newInterface;
  ConnectController(handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

}  // namespace sim
