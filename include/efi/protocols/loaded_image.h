// Loaded Image protocol: installed by the image loader on every image
// handle, it tells an image where it was loaded from, where it lies in
// memory and who loaded it.
#pragma once

#include "efi/base.h"
#include "efi/boot_services.h"
#include "efi/device_path.h"
#include "efi/system_table.h"

inline EFI_GUID gEfiLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000u

// File path media node: the image's path on its device, NUL-terminated UCS-2.
#define MEDIA_FILEPATH_DP 0x04

typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;  // the image that loaded this one
  EFI_SYSTEM_TABLE *SystemTable;
  // Where the image came from: the device, and the path on it.
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  // Where the image lies in memory.
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;  // null: the image cannot be unloaded
} EFI_LOADED_IMAGE_PROTOCOL;
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88);
