// Installing and removing a platform component's protocol on its own
// handle, through the same database the driver uses.
#include "sim/firmware/internal.h"

namespace sim {

void PlatformProtocol::SetPresent(bool present) {
  if (present == Present()) {
    return;
  }
  if (present) {
    EFI_HANDLE handle = nullptr;
    if (!EFI_ERROR(protocols_.Install(&handle, &guid_, EFI_NATIVE_INTERFACE, interface_))) {
      protocols_.SetName(handle, name_);
      handle_ = handle;
    }
    return;
  }
  if (!EFI_ERROR(protocols_.Uninstall(handle_, &guid_, interface_))) {
    handle_ = nullptr;
  }
}

}  // namespace sim
