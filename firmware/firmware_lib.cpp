// Driver-wide references to the firmware tables.
#include "firmware/firmware_lib.h"

#include "firmware/status_code_cache.h"

// Holds the three table pointers that firmware calls go through, null until InitializeFirmwareLib
// fills them from the system table.
EFI_SYSTEM_TABLE *gST = NULL;
EFI_BOOT_SERVICES *gBS = NULL;
EFI_RUNTIME_SERVICES *gRT = NULL;

VOID InitializeFirmwareLib(EFI_SYSTEM_TABLE *SystemTable) {
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  ForgetStatusCodeProtocol();
}
