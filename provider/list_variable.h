// A provider variable that holds a list (LegacyBiosProviderRom,
// LegacyBiosProviderControllers): read and parsed; where it is set but
// cannot be read, or is not such a list, the console says so and what the
// provider does instead, and the caller goes on as without it.
#pragma once

#include "firmware/firmware_lib.h"
#include "provider/provider.h"
#include "provider/trace_variable.h"

namespace provider {

template <typename List, UINTN kMostBytes>
bool ReadListVariable(const CHAR16 *Name, const char *Otherwise,
                      bool (*Parse)(const UINT8 *, UINTN, List &, char *, unsigned), List &Out) {
  char Shown[48];
  unsigned Length = 0;
  for (; Name[Length] != 0 && Length + 1 < sizeof Shown; ++Length) Shown[Length] = static_cast<char>(Name[Length]);
  Shown[Length] = '\0';
  UINT8 Value[kMostBytes];
  UINTN Size = sizeof Value;
  UINT32 Attributes = 0;
  const EFI_STATUS Status = gRT == nullptr ? EFI_NOT_FOUND
                                           : gRT->GetVariable(const_cast<CHAR16 *>(Name), &gLegacyBiosProviderTraceGuid,
                                                              &Attributes, &Size, Value);
  if (Status == EFI_NOT_FOUND) return false;
  if (EFI_ERROR(Status)) {
    Say("%s cannot be read (status %llx): %s", Shown, static_cast<unsigned long long>(Status), Otherwise);
    return false;
  }
  char Problem[96];
  if (!Parse(Value, Size, Out, Problem, sizeof Problem)) {
    Say("%s: %s; %s", Shown, Problem, Otherwise);
    return false;
  }
  return true;
}

}  // namespace provider
