// The Secure Boot databases: the platform key (PK) and the key exchange
// keys (KEK) are global variables; the allowed and forbidden signature
// databases (db, dbx) have a vendor GUID of their own. Each holds
// EFI_SIGNATURE_LISTs and is written only with a time-based authenticated
// write.
#pragma once

#include "efi/base.h"

inline EFI_GUID gEfiImageSecurityDatabaseGuid = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

#define EFI_PLATFORM_KEY_NAME u"PK"
#define EFI_KEY_EXCHANGE_KEY_NAME u"KEK"
#define EFI_IMAGE_SECURITY_DATABASE_NAME u"db"
