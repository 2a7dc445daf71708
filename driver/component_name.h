// The names the driver gives itself, the controllers it started and their
// children, through Component Name 2 and the older Component Name.
#pragma once

#include "driver/legacy_video.h"
#include "efi/protocols/component_name.h"

extern EFI_COMPONENT_NAME2_PROTOCOL gLegacyVideoComponentName2;
extern EFI_COMPONENT_NAME_PROTOCOL gLegacyVideoComponentName;

// The binding whose controllers and children the names are for; set by the
// entry point before the protocols are installed.
VOID SetNamedBinding(EFI_DRIVER_BINDING_PROTOCOL *Binding);
