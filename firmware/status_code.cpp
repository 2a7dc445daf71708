// Status code reports, with the device path of the reporting device as
// extended data.
#include "firmware/firmware_lib.h"
#include "firmware/status_code_cache.h"

static EFI_STATUS_CODE_PROTOCOL *mStatusCode = NULL;

VOID ForgetStatusCodeProtocol() { mStatusCode = NULL; }

EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance, EFI_GUID *CallerId,
                            EFI_STATUS_CODE_DATA *Data) {
  if (mStatusCode == NULL) {
    // The protocol may come later in boot: try again on every report until
    // it is found.
    if (gBS == NULL) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status =
        gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, NULL, reinterpret_cast<VOID **>(&mStatusCode));
    if (EFI_ERROR(Status) || mStatusCode == NULL) {
      mStatusCode = NULL;
      return EFI_UNSUPPORTED;
    }
  }
  return mStatusCode->ReportStatusCode(Type, Value, Instance, CallerId, Data);
}

EFI_STATUS ReportStatusCodeWithDevicePath(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          EFI_GUID *CallerId, const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN PathSize = DevicePathSize(DevicePath);
  // The record's sizes are 16-bit. A path too long for it is left out
  // rather than cut: the report still goes out, with an empty path.
  if (PathSize + STATUS_CODE_DATA_HEADER_SIZE > MAX_UINT16) {
    PathSize = 0;
  }
  UINT16 RecordSize = (UINT16)(PathSize + STATUS_CODE_DATA_HEADER_SIZE);
  EFI_STATUS_CODE_DATA *Record = static_cast<EFI_STATUS_CODE_DATA *>(AllocatePoolBuffer(RecordSize));
  if (Record == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->HeaderSize = STATUS_CODE_DATA_HEADER_SIZE;
  Record->Size = (UINT16)PathSize;
  CopyBytes(&Record->Type, &gEfiStatusCodeSpecificDataGuid, sizeof(EFI_GUID));
  CopyBytes(reinterpret_cast<UINT8 *>(Record) + STATUS_CODE_DATA_HEADER_SIZE, DevicePath, PathSize);

  EFI_STATUS Status = ReportStatusCode(Type, Value, Instance, CallerId, Record);
  FreePoolBuffer(Record);
  return Status;
}
