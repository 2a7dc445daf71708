// The driver's small firmware library: the driver-wide references to the
// firmware tables, pool allocation, memory copy, device paths and status
// code reporting.
#pragma once

#include "efi/efi.h"

// Driver-wide references, set once by the entry point before anything else.
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Records the system table and its service tables, and forgets any cached
// protocol of an earlier platform.
VOID InitializeFirmwareLib(EFI_SYSTEM_TABLE *SystemTable);

// Pool, always EfiBootServicesData. Each returns null when the pool is
// exhausted; the allocation status itself is not passed on.
VOID *AllocatePoolBuffer(UINTN Size);
VOID *AllocateZeroedPoolBuffer(UINTN Size);
VOID *AllocateCopiedPoolBuffer(UINTN Size, const VOID *Source);
VOID FreePoolBuffer(VOID *Buffer);

// Overlap-safe byte copy that needs no boot services.
VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);

// Device paths (well-formed paths assumed: every node at least 4 bytes
// long, an end node present).
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second);
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node);

// Status codes.
#define STATUS_CODE_DATA_HEADER_SIZE 20u
EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance, EFI_GUID *CallerId,
                            EFI_STATUS_CODE_DATA *Data);
EFI_STATUS ReportStatusCodeWithDevicePath(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          EFI_GUID *CallerId, const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
