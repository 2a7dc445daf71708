/*
 * Plays a driver that logs each call the platform makes and holds one consumed protocol through
 * the real boot services. The constructor publishes a binding table, and its static callbacks find
 * their object again through Of(). Supported leaves nothing open, Start keeps a BY_DRIVER open and
 * may add a child, and Stop undoes this in two calls, children first. Tests set the public fields
 * before the call that is to see them.
 */
#include "fake_driver.h"

#include <cstddef>

namespace sim::testing {

FakeDriver::FakeDriver(Platform& platform, const std::string& name, EFI_GUID* consumes, UINT32 version)
    : platform_(platform), bs_(platform.BootServices()), consumes_(consumes) {
  handle_ = platform.protocols().NewHandle(name);
  // The table copies handle_, as both image and binding handle, so the handle must exist by now.
  binding_ = {{Supported, Start, Stop, version, handle_, handle_}, this};
  bs_->InstallProtocolInterface(&handle_, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &binding_.protocol);
}

FakeDriver::~FakeDriver() {
  // A handle that is already gone has no binding left to remove.
  if (platform_.protocols().HandleExists(handle_)) {
    bs_->UninstallProtocolInterface(handle_, &gEfiDriverBindingProtocolGuid, &binding_.protocol);
  }
}

FakeDriver* FakeDriver::Of(EFI_DRIVER_BINDING_PROTOCOL* binding) {
  // The cast is valid only while protocol is the first member of Binding.
  static_assert(offsetof(Binding, protocol) == 0);
  return reinterpret_cast<Binding*>(binding)->owner;
}

EFI_STATUS EFIAPI FakeDriver::Supported(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                        EFI_DEVICE_PATH_PROTOCOL*) {
  FakeDriver* d = Of(self);
  d->calls.push_back("Supported");
  void* interface = nullptr;
  // A trial open fails both when the protocol is absent and when another driver holds it.
  EFI_STATUS status =
      d->bs_->OpenProtocol(controller, d->consumes_, &interface, d->handle_, controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    return status;
  }
  // Left open, this would make Start's own BY_DRIVER open fail as already started.
  d->bs_->CloseProtocol(controller, d->consumes_, d->handle_, controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeDriver::Start(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                    EFI_DEVICE_PATH_PROTOCOL*) {
  FakeDriver* d = Of(self);
  d->calls.push_back("Start");
  void* interface = nullptr;
  EFI_STATUS status =
      d->bs_->OpenProtocol(controller, d->consumes_, &interface, d->handle_, controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status) || !d->makeChild) {
    return status;
  }
  // A null handle makes the install below create a new one.
  d->child = nullptr;
  d->bs_->InstallProtocolInterface(&d->child, d->childProtocol, EFI_NATIVE_INTERFACE, &d->childInterface_);
  // This open record is what ties the child to its parent controller.
  return d->bs_->OpenProtocol(controller, d->consumes_, &interface, d->handle_, d->child,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

EFI_STATUS EFIAPI FakeDriver::Stop(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller, UINTN count,
                                   EFI_HANDLE* children) {
  FakeDriver* d = Of(self);
  d->calls.push_back("Stop(" + std::to_string(count) + ")");
  // Logged before the refusal check, so refused stops appear too.
  d->stoppedChildren.emplace_back(children, children + count);
  if (EFI_ERROR(d->stopResult)) {
    return d->stopResult;
  }
  if (count == 0) {
    return d->bs_->CloseProtocol(controller, d->consumes_, d->handle_, controller);
  }
  for (UINTN i = 0; i < count; ++i) {
    // Close first: the uninstall removes the child's only protocol, and with it the handle this
    // close must name.
    d->bs_->CloseProtocol(controller, d->consumes_, d->handle_, children[i]);
    d->bs_->UninstallProtocolInterface(children[i], d->childProtocol, &d->childInterface_);
  }
  d->child = nullptr;
  return EFI_SUCCESS;
}

}  // namespace sim::testing
