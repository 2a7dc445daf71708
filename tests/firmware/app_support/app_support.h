// What the firmware test applications share: console lines the harness
// reads on serial, the platform pieces the video driver expects (display
// hook, "System" setup variable), the provider's trace switch, starting the
// images that lie beside the application, finding the display controller
// and the child the driver made on it, and the wait for the harness's key.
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

// The harness answers a marker line with a key once its screenshot is
// taken: waits for that key and reads it.
void AppWaitForKey();

// The card with our images started on it (AppStartOnCard).
struct AppCard {
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Provider = nullptr;
  EFI_HANDLE Driver = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = nullptr;  // of the video driver's child
};

// The first VGA controller taken from the firmware's own driver, the
// platform pieces installed with VBE on, the provider's trace on
// `TracePort`, LegacyBiosProvider.efi and LegacyVideo.efi started from the
// application's folder, and the card connected with the video driver
// first. Prints "<Prefix> images started: ok|failed" and "<Prefix>
// connect: ok|LegacyVideo.efi did not start, <n> modes". EFI_NOT_FOUND
// without a card, or when the video driver did not take it.
EFI_STATUS AppStartOnCard(EFI_HANDLE Self, const char* Prefix, UINT16 TracePort, AppCard& Card);

// The first PCI controller of the VGA class (IsVgaClass).
EFI_HANDLE AppFindVgaController();

// The child that a driver made on `Controller` (it opened PCI I/O by child).
EFI_HANDLE AppChildOf(EFI_HANDLE Controller);
EFI_GRAPHICS_OUTPUT_PROTOCOL* AppChildGop(EFI_HANDLE Controller);
