// The variable that turns the provider's per-call trace on (trace.h): two
// bytes, the I/O port of a debug console, low byte first.
#pragma once

#include "efi/efi.h"

namespace provider {

inline EFI_GUID gLegacyBiosProviderTraceGuid = {
    0xD6C3C52D, 0x2215, 0x4CFA, {0xAE, 0x29, 0xA5, 0x7D, 0xA9, 0x7F, 0xCB, 0xC0}};
#define LEGACY_BIOS_PROVIDER_TRACE_NAME u"LegacyBiosProviderTrace"

}  // namespace provider
