// A driver that consumes a display: its binding, on an image handle of its
// own, takes a handle's Graphics Output Protocol BY_DRIVER, as a console
// driver does. While `refuse` is set its Stop fails and it keeps the
// protocol, so a display driver's teardown of that child cannot go through.
#pragma once

#include <string>
#include <vector>

#include "sim/firmware/platform.h"

namespace sim {

class GraphicsConsumer {
 public:
  // Installs the binding; higher than any display driver's version, as
  // consumers do not compete with it.
  static constexpr UINT32 kVersion = 0x10;
  explicit GraphicsConsumer(Platform& platform, const std::string& name = "graphics consumer");
  // Lets go of whatever it holds and removes its binding.
  ~GraphicsConsumer();
  GraphicsConsumer(const GraphicsConsumer&) = delete;
  GraphicsConsumer& operator=(const GraphicsConsumer&) = delete;

  EFI_HANDLE Image() const { return image_; }
  // ConnectController of `handle` with this driver only.
  EFI_STATUS Attach(EFI_HANDLE handle);
  // The handles whose Graphics Output Protocol it holds.
  const std::vector<EFI_HANDLE>& Held() const { return held_; }

  bool refuse = true;
  EFI_STATUS refusal = EFI_ACCESS_DENIED;  // what Stop returns while refusing
  unsigned stopCalls = 0;

 private:
  struct Binding {
    EFI_DRIVER_BINDING_PROTOCOL protocol;
    GraphicsConsumer* owner;
  };
  static GraphicsConsumer* Of(EFI_DRIVER_BINDING_PROTOCOL* binding);
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                     EFI_DEVICE_PATH_PROTOCOL* remaining);
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                 EFI_DEVICE_PATH_PROTOCOL* remaining);
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller, UINTN count,
                                EFI_HANDLE* children);
  EFI_STATUS Open(EFI_HANDLE controller);

  Platform& platform_;
  Binding binding_{};
  EFI_HANDLE image_ = nullptr;
  std::vector<EFI_HANDLE> held_;
};

}  // namespace sim
