// EFI_STATUS values as people and scripts read them: by their UEFI names
// ("EFI_DEVICE_ERROR"), and as the 64-bit number in hex, which JSON numbers
// cannot hold (a double keeps 53 bits, and every error has bit 63 set).
#pragma once

#include <string>

#include "efi/efi.h"

namespace lvtool {

// The UEFI name ("EFI_DEVICE_ERROR", "EFI_WARN_STALE_DATA"), or "status "
// and the number in hex for one the UEFI specification does not name.
std::string StatusName(EFI_STATUS status);
// Whether StatusName knows the status by a name.
bool StatusNamed(EFI_STATUS status);
// "0x8000000000000007": sixteen hex digits.
std::string StatusHex(EFI_STATUS status);

}  // namespace lvtool
