// OpenProtocol, CloseProtocol and OpenProtocolInformation: the records of
// who uses an interface and how, and the exclusivity rules between drivers.
#include <algorithm>
#include <cstring>

#include "sim/firmware/internal.h"

namespace sim {

namespace {
constexpr uint32_t kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr uint32_t kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
}  // namespace

EFI_STATUS ProtocolDb::OpenProtocol(EFI_HANDLE handle, EFI_GUID* guid, void** interface, EFI_HANDLE agent,
                                    EFI_HANDLE controller, UINT32 attributes) {
  tpl_.Require(TPL_NOTIFY, "OpenProtocol");
  // Only a test open may pass a null `interface`, because OpenChecked writes through it for every
  // other attribute.
  if (guid == nullptr || (interface == nullptr && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) ||
      !HandleExists(handle)) {
    return EFI_INVALID_PARAMETER;
  }
  // The whole value is compared, so a combination of bits not listed here is refused.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      // A controller recorded as its own child would be returned by ChildrenOf and connected again
      // by the recursive ConnectController.
      if (!HandleExists(agent) || !HandleExists(controller) || handle == controller) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case kByDriver:
    case kByDriver | kExclusive:
      if (!HandleExists(agent) || !HandleExists(controller)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case kExclusive:
      if (!HandleExists(agent)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    // Agent and controller are not checked for these; a null agent is allowed and leaves no
    // record.
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL: break;
    default: return EFI_INVALID_PARAMETER;
  }
  return OpenChecked(handle, *guid, interface, agent, controller, attributes);
}

EFI_STATUS ProtocolDb::OpenChecked(EFI_HANDLE handle, const EFI_GUID& guid, void** interface, EFI_HANDLE agent,
                                   EFI_HANDLE controller, UINT32 attributes) {
  bool test = attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (!test) {
    *interface = nullptr;
  }
  Interface* entry = FindInterface(handle, guid);
  if (entry == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Set before the sharing rules are applied, so a caller that gets EFI_ALREADY_STARTED or
  // EFI_ACCESS_DENIED from them still receives the pointer.
  if (!test) {
    *interface = entry->interface;
  }
  bool byDriver = false;
  bool exclusive = false;
  for (OpenRecord& record : entry->opens) {
    bool exact = record.agent == agent && record.attributes == attributes && record.controller == controller;
    if ((record.attributes & kByDriver) != 0) {
      byDriver = true;
      // The controller is not compared: the same agent with the same BY_DRIVER attributes is
      // refused even for a different controller.
      if ((attributes & kByDriver) != 0 && record.agent == agent && record.attributes == attributes) {
        return EFI_ALREADY_STARTED;
      }
    }
    // An exclusive record never takes the repeat branch, so a second identical exclusive open is
    // denied further down. Other exact repeats raise openCount on the existing record and skip the
    // remaining checks.
    if ((record.attributes & kExclusive) != 0) {
      exclusive = true;
    } else if (exact) {
      ++record.openCount;
      return EFI_SUCCESS;
    }
  }
  // Only opens with a BY_DRIVER or EXCLUSIVE bit can be denied. A GET_PROTOCOL open succeeds even
  // while another agent holds the interface exclusively.
  if (attributes == kByDriver && (byDriver || exclusive)) {
    return EFI_ACCESS_DENIED;
  }
  if ((attributes & kExclusive) != 0) {
    // An exclusive holder is never displaced, whereas plain BY_DRIVER holders are asked to stop. A
    // record with both bits sets both flags and so counts as exclusive.
    if (exclusive) {
      return EFI_ACCESS_DENIED;
    }
    if (byDriver && EFI_ERROR(TakeFromDrivers(handle, guid))) {
      return EFI_ACCESS_DENIED;
    }
  }
  // A test, or an open without an agent, ends here and adds no record.
  if (test || agent == nullptr) {
    return EFI_SUCCESS;
  }
  // TakeFromDrivers runs the drivers' Stop, which may uninstall the interface, so the entry found
  // earlier may no longer exist and has to be looked up again.
  entry = FindInterface(handle, guid);
  if (entry == nullptr) {
    *interface = nullptr;
    return EFI_UNSUPPORTED;  // a driver's Stop removed it
  }
  entry->opens.push_back({agent, controller, attributes, 1});
  return EFI_SUCCESS;
}

// An exclusive open asks every driver that holds the interface to stop.
EFI_STATUS ProtocolDb::TakeFromDrivers(EFI_HANDLE handle, const EFI_GUID& guid) {
  // One holder is stopped per round and the records are read afresh, since a Stop may close more
  // opens than its own.
  for (;;) {
    EFI_HANDLE holder = nullptr;
    for (const OpenRecord& record : OpenRecords(handle, guid)) {
      if ((record.attributes & kByDriver) != 0) {
        holder = record.agent;
        break;
      }
    }
    if (holder == nullptr) {
      return EFI_SUCCESS;
    }
    // The null child makes StopDriver stop all of the holder's children before the controller
    // itself. The first failure ends the attempt; drivers stopped in earlier rounds are not
    // reconnected here.
    if (EFI_ERROR(DisconnectController(handle, holder, nullptr))) {
      return EFI_ACCESS_DENIED;
    }
    // A driver whose Stop succeeded but kept its open would loop forever.
    for (const OpenRecord& record : OpenRecords(handle, guid)) {
      if (record.agent == holder && (record.attributes & kByDriver) != 0) {
        checker_.Fail("driver " + NameOf(holder) + " returned from Stop still holding its BY_DRIVER open on " +
                      NameOf(handle));
        return EFI_ACCESS_DENIED;
      }
    }
  }
}

EFI_STATUS ProtocolDb::CloseProtocol(EFI_HANDLE handle, EFI_GUID* guid, EFI_HANDLE agent, EFI_HANDLE controller) {
  tpl_.Require(TPL_NOTIFY, "CloseProtocol");
  // A null controller is accepted because opens such as those of HandleProtocol are recorded
  // without one.
  if (guid == nullptr || !HandleExists(handle) || !HandleExists(agent) ||
      (controller != nullptr && !HandleExists(controller))) {
    return EFI_INVALID_PARAMETER;
  }
  Interface* entry = FindInterface(handle, *guid);
  if (entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Attributes and openCount play no part: one call removes every record of this agent and
  // controller pair, so three identical GET_PROTOCOL opens are closed by a single close.
  size_t closed = std::erase_if(
      entry->opens, [&](const OpenRecord& record) { return record.agent == agent && record.controller == controller; });
  return closed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ProtocolDb::OpenProtocolInformation(EFI_HANDLE handle, EFI_GUID* guid,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  tpl_.Require(TPL_NOTIFY, "OpenProtocolInformation");
  if (guid == nullptr || entries == nullptr || count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface* entry = FindInterface(handle, *guid);
  if (entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::vector<OpenRecord> records = entry->opens;  // the allocation may run a notification
  void* buffer = nullptr;
  // An interface with no opens still gets a buffer request, of size 0, and a count of 0. On
  // failure neither output is written.
  if (EFI_ERROR(memory_.AllocatePool(EfiBootServicesData, records.size() * sizeof(**entries), &buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(buffer);
  for (size_t i = 0; i < records.size(); ++i) {
    // Repeated opens were merged by OpenChecked, so three identical GET_PROTOCOL opens appear as
    // one entry with a count of 3.
    out[i] = {records[i].agent, records[i].controller, records[i].attributes, records[i].openCount};
  }
  *entries = out;
  *count = records.size();
  return EFI_SUCCESS;
}

}  // namespace sim
