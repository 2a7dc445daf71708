// What the firmware test applications share: console lines the harness
// reads on serial, the platform pieces the video driver expects (display
// hook, "System" setup variable), the provider's trace switch, starting the
// images that lie beside the application, and finding the display
// controller and the child the driver made on it.
#pragma once

#include "efi/efi.h"
#include "efi/protocols/graphics_output.h"

// A line on ConOut (ASCII, printf-style).
void AppPrint(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// The display hook protocol on a handle of its own and the setup variable
// with VBE on or off.
EFI_STATUS AppInstallPlatformPieces(UINT8 VbeEnabled);
EFI_STATUS AppSetVbe(UINT8 VbeEnabled);

// Makes LegacyBiosProvider.efi write its per-call trace to `Port` (QEMU's
// debug console) once it starts.
EFI_STATUS AppEnableProviderTrace(UINT16 Port);

// Loads and starts `Name` from the application's own folder.
EFI_STATUS AppStartSibling(EFI_HANDLE Self, const char* Name, EFI_HANDLE& Handle);

// The first PCI controller of the VGA class (IsVgaClass).
EFI_HANDLE AppFindVgaController();

// The child that a driver made on `Controller` (it opened PCI I/O by child).
EFI_HANDLE AppChildOf(EFI_HANDLE Controller);
EFI_GRAPHICS_OUTPUT_PROTOCOL* AppChildGop(EFI_HANDLE Controller);
