// ConnectController and DisconnectController: the driver model's binding
// calls (Supported, Start, Stop) made from the open records in the database.
#include <algorithm>
#include <set>

#include "sim/firmware/internal.h"

namespace sim {

namespace {
constexpr size_t kMaxDriverList = 256;  // bound on a caller's NULL-terminated handle list
// Deeper than any real device tree; stops a parent/child loop from
// recursing for ever.
constexpr int kMaxConnectDepth = 32;

void AddUnique(std::vector<EFI_HANDLE>& list, EFI_HANDLE handle) {
  if (std::find(list.begin(), list.end(), handle) == list.end()) {
    list.push_back(handle);
  }
}
}  // namespace

// Agents holding any interface of `controller` BY_DRIVER.
std::vector<EFI_HANDLE> ProtocolDb::DriversOf(EFI_HANDLE controller) const {
  std::vector<EFI_HANDLE> drivers;
  if (HandleData* data = Find(controller)) {
    for (const Interface& entry : data->interfaces) {
      for (const OpenRecord& record : entry.opens) {
        if ((record.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
          AddUnique(drivers, record.agent);
        }
      }
    }
  }
  return drivers;
}

// Children that `driver` made of `controller`: they opened its interfaces
// BY_CHILD_CONTROLLER with the driver as agent.
std::vector<EFI_HANDLE> ProtocolDb::ChildrenOf(EFI_HANDLE controller, EFI_HANDLE driver) const {
  std::vector<EFI_HANDLE> children;
  if (HandleData* data = Find(controller)) {
    for (const Interface& entry : data->interfaces) {
      for (const OpenRecord& record : entry.opens) {
        if ((record.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
            (driver == nullptr || record.agent == driver) && HandleExists(record.controller)) {
          AddUnique(children, record.controller);
        }
      }
    }
  }
  return children;
}

EFI_STATUS ProtocolDb::DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  tpl_.Require(TPL_CALLBACK, "DisconnectController");
  if (!HandleExists(controller) || (driver != nullptr && !HandleExists(driver)) ||
      (child != nullptr && !HandleExists(child))) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> drivers = DriversOf(controller);
  if (driver != nullptr) {
    drivers.erase(std::remove_if(drivers.begin(), drivers.end(), [driver](EFI_HANDLE each) { return each != driver; }),
                  drivers.end());
  }
  bool failed = false;
  for (EFI_HANDLE each : drivers) {
    if (HandleExists(controller) && EFI_ERROR(StopDriver(controller, each, child))) {
      failed = true;
    }
  }
  return failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Stops the children first, then (when none is left) the controller.
EFI_STATUS ProtocolDb::StopDriver(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  auto* binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(InterfaceOf(driver, gEfiDriverBindingProtocolGuid));
  if (binding == nullptr) {
    checker_.Fail("DisconnectController: agent " + NameOf(driver) + " holds " + NameOf(controller) +
                  " BY_DRIVER but has no driver binding");
    return EFI_DEVICE_ERROR;
  }
  std::vector<EFI_HANDLE> children = ChildrenOf(controller, driver);
  bool stopController = true;
  if (child != nullptr) {
    if (std::find(children.begin(), children.end(), child) == children.end()) {
      return EFI_SUCCESS;
    }
    stopController = children.size() == 1;
    children = {child};
  }
  if (!children.empty()) {
    EFI_STATUS status = binding->Stop(binding, controller, children.size(), children.data());
    if (EFI_ERROR(status)) {
      return status;
    }
  }
  if (stopController && HandleExists(controller)) {
    return binding->Stop(binding, controller, 0, nullptr);
  }
  return EFI_SUCCESS;
}

// The caller's drivers first, in its order, then every driver binding in
// the system by Version, highest first.
std::vector<EFI_DRIVER_BINDING_PROTOCOL*> ProtocolDb::BindingsByPriority(EFI_HANDLE* drivers) const {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> bindings;
  auto add = [&bindings](void* interface) {
    auto* binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(interface);
    if (binding != nullptr && std::find(bindings.begin(), bindings.end(), binding) == bindings.end()) {
      bindings.push_back(binding);
    }
  };
  for (size_t i = 0; drivers != nullptr && i < kMaxDriverList && drivers[i] != nullptr; ++i) {
    add(InterfaceOf(drivers[i], gEfiDriverBindingProtocolGuid));
  }
  size_t first = bindings.size();
  for (EFI_HANDLE handle : Matching(ByProtocol, &gEfiDriverBindingProtocolGuid)) {
    add(InterfaceOf(handle, gEfiDriverBindingProtocolGuid));
  }
  std::stable_sort(bindings.begin() + static_cast<std::ptrdiff_t>(first), bindings.end(),
                   [](auto* a, auto* b) { return a->Version > b->Version; });
  return bindings;
}

EFI_STATUS ProtocolDb::ConnectController(EFI_HANDLE controller, EFI_HANDLE* drivers,
                                         EFI_DEVICE_PATH_PROTOCOL* remaining, BOOLEAN recursive) {
  tpl_.Require(TPL_CALLBACK, "ConnectController");
  if (!HandleExists(controller)) {
    return EFI_INVALID_PARAMETER;
  }
  std::set<EFI_DRIVER_BINDING_PROTOCOL*> tried;
  bool started = false;
  // Each binding is offered the controller once; a Start may install new
  // bindings (a bus driver), so the list is rebuilt after every start.
  for (bool again = true; again && HandleExists(controller);) {
    again = false;
    for (EFI_DRIVER_BINDING_PROTOCOL* binding : BindingsByPriority(drivers)) {
      if (!tried.insert(binding).second) {
        continue;
      }
      if (binding->Supported(binding, controller, remaining) == EFI_SUCCESS &&
          binding->Start(binding, controller, remaining) == EFI_SUCCESS) {
        started = true;
        again = true;
        break;
      }
    }
  }
  if (recursive && connectDepth_ < kMaxConnectDepth) {
    ++connectDepth_;
    for (EFI_HANDLE child : ChildrenOf(controller, nullptr)) {
      if (HandleExists(child)) {
        ConnectController(child, nullptr, nullptr, TRUE);
      }
    }
    --connectDepth_;
  }
  return started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace sim
