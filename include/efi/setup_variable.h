// The platform setup variable "System": the video driver reads one byte of it.
#pragma once

#include "efi/base.h"

inline EFI_GUID gSetupVariableGuid = {0xE947FCF9, 0xDD01, 0x4965, {0xB8, 0x08, 0x32, 0xA7, 0xB6, 0x81, 0x56, 0x57}};

#define SETUP_VARIABLE_NAME u"System"
#define SETUP_VARIABLE_SIZE 91u
#define SETUP_VBE_ENABLE_OFFSET 6u
