// What both images share of the Component Name 2 and Component Name
// protocols: English names only, and the rule that says whether a caller's
// language code asks for them.
#pragma once

#include "efi/protocols/component_name.h"

// The codes each protocol lists in SupportedLanguages.
#define COMPONENT_NAME2_LANGUAGES "en"
#define COMPONENT_NAME_LANGUAGES "eng"

// Whether `Language` names one of the codes in `Supported` (';'-separated),
// compared without regard to case. An RFC 4646 tag with a region or script
// ("en-US") is also served by its language alone ("en"), as a lookup that
// falls back to the shorter tag does. Null gives FALSE.
BOOLEAN ComponentNameLanguageSupported(const CHAR8 *Supported, const CHAR8 *Language);

// GetDriverName for a driver that has one English name: the argument
// checks and the language rule of both protocols.
EFI_STATUS ComponentNameOfDriver(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName,
                                 CHAR16 *Name);
