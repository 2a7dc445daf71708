// The driver binding and the image entry point.
#pragma once

#include "device/legacy_video.h"

EFI_STATUS EFIAPI LegacyVideoBindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                              EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI LegacyVideoBindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI LegacyVideoBindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);

extern "C" EFI_STATUS EFIAPI LegacyVideoEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
