// The status code protocol is looked up on first use and kept.
#pragma once

#include "efi/efi.h"

VOID ForgetStatusCodeProtocol();
