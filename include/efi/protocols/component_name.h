// Component Name 2 and Component Name protocols: the names a driver gives
// itself and the controllers it manages, as the shell's `drivers`, `dh` and
// `devtree` show them. The two share one layout; Component Name 2 speaks
// RFC 4646 language tags ("en"), the older Component Name ISO 639-2 codes
// ("eng"). SupportedLanguages lists the driver's codes, one after the other
// (RFC 4646 tags separated by ';').
#pragma once

#include "efi/base.h"

inline EFI_GUID gEfiComponentName2ProtocolGuid = {
    0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}};
inline EFI_GUID gEfiComponentNameProtocolGuid = {
    0x107A772C, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

typedef struct _EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME2_GET_DRIVER_NAME)(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language,
                                                                CHAR16 **DriverName);
typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME)(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                    EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                                                    CHAR8 *Language, CHAR16 **ControllerName);

struct _EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
  CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24);
static_assert(__builtin_offsetof(EFI_COMPONENT_NAME2_PROTOCOL, GetControllerName) == 8);
static_assert(__builtin_offsetof(EFI_COMPONENT_NAME2_PROTOCOL, SupportedLanguages) == 16);

// The older protocol: the same members, ISO 639-2 codes.
typedef EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME_PROTOCOL;
