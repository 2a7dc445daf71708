// A UEFI Driver Model driver for the tests: it takes a controller's
// protocol BY_DRIVER in Start, can make one child that opens the protocol
// BY_CHILD_CONTROLLER, and can be told to refuse to stop.
#pragma once

#include <string>
#include <vector>

#include "sim/firmware/platform.h"

namespace sim::testing {

class FakeDriver {
 public:
  // Installs the binding on a new image handle.
  FakeDriver(Platform& platform, const std::string& name, EFI_GUID* consumes, UINT32 version);
  ~FakeDriver();
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  EFI_HANDLE handle() const { return handle_; }
  EFI_DRIVER_BINDING_PROTOCOL* binding() { return &binding_.protocol; }

  bool makeChild = false;               // Start creates a child handle
  EFI_STATUS stopResult = EFI_SUCCESS;  // anything else: Stop refuses and keeps everything
  EFI_GUID* childProtocol = nullptr;    // installed on the child

  // What the platform called, in order: "Supported", "Start", "Stop(n)".
  std::vector<std::string> calls;
  std::vector<std::vector<EFI_HANDLE>> stoppedChildren;  // ChildHandleBuffer of each Stop
  EFI_HANDLE child = nullptr;

 private:
  static FakeDriver* Of(EFI_DRIVER_BINDING_PROTOCOL* binding);
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                     EFI_DEVICE_PATH_PROTOCOL* remaining);
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                 EFI_DEVICE_PATH_PROTOCOL* remaining);
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller, UINTN count,
                                EFI_HANDLE* children);

  // The binding with its driver behind it, as a driver keeps it in its own
  // context.
  struct Binding {
    EFI_DRIVER_BINDING_PROTOCOL protocol;
    FakeDriver* owner;
  };
  Binding binding_{};
  Platform& platform_;
  EFI_BOOT_SERVICES* bs_;
  EFI_GUID* consumes_;
  EFI_HANDLE handle_ = nullptr;
  int childInterface_ = 0;
};

}  // namespace sim::testing
