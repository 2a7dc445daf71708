/*
 * Implements a UEFI driver that opens a controller's Graphics Output Protocol BY_DRIVER and holds
 * it until Stop. The constructor publishes the binding; from then on the boot services call
 * Supported, Start and Stop, which get back to their object through the binding pointer. Start and
 * Stop keep held_ in step with the open protocols, and the destructor uses that list to disconnect
 * before it removes the binding.
 */
#include "sim/machine/graphics_consumer.h"

#include <algorithm>
#include <cstddef>

namespace sim {

GraphicsConsumer::GraphicsConsumer(Platform& platform, const std::string& name) : platform_(platform) {
  image_ = platform.protocols().NewHandle(name);
  // The image handle must exist by now, because its value is copied into the binding as both image
  // and driver binding handle.
  binding_ = {{Supported, Start, Stop, kVersion, image_, image_}, this};
  platform.BootServices()->InstallProtocolInterface(&image_, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    &binding_.protocol);
}

GraphicsConsumer::~GraphicsConsumer() {
  EFI_BOOT_SERVICES* bs = platform_.BootServices();
  // With refusal left on, Stop would fail below and the protocols would stay open for an image
  // whose binding is going away.
  refuse = false;
  // Stop erases from held_ during each disconnect, so the loop runs over a copy.
  for (EFI_HANDLE handle : std::vector<EFI_HANDLE>(held_)) {
    if (platform_.protocols().HandleExists(handle)) {
      bs->DisconnectController(handle, image_, nullptr);
    }
  }
  if (platform_.protocols().HandleExists(image_)) {
    bs->UninstallProtocolInterface(image_, &gEfiDriverBindingProtocolGuid, &binding_.protocol);
  }
}

GraphicsConsumer* GraphicsConsumer::Of(EFI_DRIVER_BINDING_PROTOCOL* binding) {
  // The cast below turns a pointer to the first member into one to the whole Binding, which holds
  // only while protocol is at offset 0.
  static_assert(offsetof(Binding, protocol) == 0);
  return reinterpret_cast<Binding*>(binding)->owner;
}

EFI_STATUS GraphicsConsumer::Attach(EFI_HANDLE handle) {
  // ConnectController expects the driver list to end with a null handle.
  EFI_HANDLE drivers[] = {image_, nullptr};
  return platform_.BootServices()->ConnectController(handle, drivers, nullptr, FALSE);
}

EFI_STATUS GraphicsConsumer::Open(EFI_HANDLE controller) {
  void* gop = nullptr;
  return platform_.BootServices()->OpenProtocol(controller, &gEfiGraphicsOutputProtocolGuid, &gop, image_, controller,
                                                EFI_OPEN_PROTOCOL_BY_DRIVER);
}

EFI_STATUS EFIAPI GraphicsConsumer::Supported(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                              EFI_DEVICE_PATH_PROTOCOL*) {
  GraphicsConsumer* consumer = Of(self);
  EFI_STATUS status = consumer->Open(controller);
  if (EFI_ERROR(status)) {
    return status;
  }
  // The open was only a test. Left in place, it would make the open in Start fail with
  // EFI_ALREADY_STARTED; the same error here keeps a controller already held from being started
  // twice.
  consumer->platform_.BootServices()->CloseProtocol(controller, &gEfiGraphicsOutputProtocolGuid, consumer->image_,
                                                    controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsConsumer::Start(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                          EFI_DEVICE_PATH_PROTOCOL*) {
  GraphicsConsumer* consumer = Of(self);
  EFI_STATUS status = consumer->Open(controller);
  if (!EFI_ERROR(status)) {
    consumer->held_.push_back(controller);
  }
  return status;
}

EFI_STATUS EFIAPI GraphicsConsumer::Stop(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller, UINTN, EFI_HANDLE*) {
  GraphicsConsumer* consumer = Of(self);
  ++consumer->stopCalls;
  // A refused call has been counted already, but leaves the protocol open and the controller in
  // held_.
  if (consumer->refuse) {
    return consumer->refusal;
  }
  consumer->platform_.BootServices()->CloseProtocol(controller, &gEfiGraphicsOutputProtocolGuid, consumer->image_,
                                                    controller);
  std::erase(consumer->held_, controller);
  return EFI_SUCCESS;
}

}  // namespace sim
