// The console output variable (ConOut) as the firmware's boot manager
// leaves it for a display controller it has no driver for: an instance that
// names the controller itself. The firmware's console only takes a graphics
// output whose path an instance names, so an instance must name the video
// driver's child: the controller's path with the child's ACPI _ADR node.
// The child's instance goes beside the controller's rather than in its
// place: the boot manager puts the controller's instance back at every boot
// (the child does not exist yet when it looks), so a ConOut without it
// would be rewritten, and a flash block erased, twice a boot. The variable
// is outside input: every node length is checked against its size.
#pragma once

#include "efi/base.h"
#include "efi/device_path.h"

namespace provider {

// _ADR of the video driver's child when it is started without a remaining
// path: a VGA CRT or VESA-compatible analog monitor on the standard
// device-ID scheme, detectable by the BIOS.
inline constexpr UINT32 kChildDisplayAdr = 0x80010100u;

enum class ConsolePathVerdict : UINT8 {
  Renamed,     // an instance naming the child now follows the controller's
  NamesChild,  // an instance already names a path below the controller
  NoInstance,  // no instance names the controller
  Malformed,   // a node runs past the variable, or no end node
  NoRoom,      // the output buffer is too small
};

// `Variable` (`Size` bytes) with an instance for the child (the
// controller's path and the child's _ADR node) after the first instance
// that equals `Controller` (a whole device path, end node included), into
// `Out` (`Capacity` bytes; `Size` plus the controller's path size plus 8 is
// always enough); `OutSize` receives its length. Only a Renamed result
// writes Out.
ConsolePathVerdict NameChildInConsolePath(const UINT8 *Variable, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL *Controller,
                                          UINT8 *Out, UINTN Capacity, UINTN &OutSize);

}  // namespace provider
