// EFI_SYSTEM_TABLE and the configuration table entry.
#pragma once

#include "efi/base.h"
#include "efi/boot_services.h"
#include "efi/protocols/simple_text_output.h"
#include "efi/runtime_services.h"

// Defines the root table that an image receives at its entry point, leading to the consoles, boot
// services, runtime services and configuration tables. The console and boot service pointers lose
// their validity after ExitBootServices.
#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ull  // "IBI SYST"
#define EFI_2_70_SYSTEM_TABLE_REVISION ((2u << 16) | 70u)

// Entries are found by comparing VendorGuid across NumberOfTableEntries elements, not by a fixed
// index.
typedef struct {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four bytes of padding follow, since the next handle needs 8-byte alignment; this puts ConOut
  // at 0x40.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;

static_assert(sizeof(EFI_SYSTEM_TABLE) == 120);
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x40);
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58);
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60);

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
