// Everything of our UEFI definitions in one include.
#pragma once

#include "efi/base.h"
#include "efi/boot_services.h"
#include "efi/device_path.h"
#include "efi/protocols/component_name.h"
#include "efi/protocols/display_hook.h"
#include "efi/protocols/driver_binding.h"
#include "efi/protocols/edid.h"
#include "efi/protocols/graphics_output.h"
#include "efi/protocols/legacy_bios.h"
#include "efi/protocols/legacy_video_records.h"
#include "efi/protocols/pci_io.h"
#include "efi/protocols/simple_text_output.h"
#include "efi/protocols/status_code.h"
#include "efi/runtime_services.h"
#include "efi/setup_variable.h"
#include "efi/system_table.h"
