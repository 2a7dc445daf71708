// Matching a caller's language code against the codes a driver names itself
// in.
#include "provider/component_name.h"

#define LANGUAGE_SEPARATOR ';'
#define TAG_SUBTAG_SEPARATOR '-'

static CHAR8 LowerCase(CHAR8 Character) {
  return Character >= 'A' && Character <= 'Z' ? (CHAR8)(Character - 'A' + 'a') : Character;
}

// Whether the code [Code, Code + Length) serves Language: the same code, or
// the language part of Language's tag.
static BOOLEAN CodeServes(const CHAR8 *Code, UINTN Length, const CHAR8 *Language) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Language[Index] == '\0' || LowerCase(Language[Index]) != LowerCase(Code[Index])) {
      return FALSE;
    }
  }
  return (BOOLEAN)(Language[Length] == '\0' || Language[Length] == TAG_SUBTAG_SEPARATOR);
}

BOOLEAN ComponentNameLanguageSupported(const CHAR8 *Supported, const CHAR8 *Language) {
  if (Supported == NULL || Language == NULL || Language[0] == '\0') {
    return FALSE;
  }
  const CHAR8 *Code = Supported;
  while (*Code != '\0') {
    UINTN Length = 0;
    while (Code[Length] != '\0' && Code[Length] != LANGUAGE_SEPARATOR) {
      Length++;
    }
    if (Length != 0 && CodeServes(Code, Length, Language)) {
      return TRUE;
    }
    Code += Length;
    if (*Code == LANGUAGE_SEPARATOR) {
      Code++;
    }
  }
  return FALSE;
}

EFI_STATUS ComponentNameOfDriver(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName,
                                 CHAR16 *Name) {
  if (This == NULL || Language == NULL || DriverName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!ComponentNameLanguageSupported(This->SupportedLanguages, Language)) {
    return EFI_UNSUPPORTED;
  }
  *DriverName = Name;
  return EFI_SUCCESS;
}
