// The provider's messages on the firmware's console: what went wrong with
// a ROM is worth a line on a machine that has no other way to tell.
#include <cstdarg>
#include <cstdio>

#include "firmware/firmware_lib.h"
#include "provider/provider.h"

namespace provider {

void Say(const char *Format, ...) {
  constexpr UINTN kLineChars = 256;
  char Text[kLineChars];
  va_list Args;
  va_start(Args, Format);
  std::vsnprintf(Text, sizeof Text, Format, Args);
  va_end(Args);
  static constexpr char kPrefix[] = "LegacyBiosProvider: ";
  CHAR16 Line[sizeof kPrefix + kLineChars + 2];
  UINTN Length = 0;
  for (const char *At = kPrefix; *At != '\0'; ++At) Line[Length++] = static_cast<CHAR16>(*At);
  for (const char *At = Text; *At != '\0'; ++At) Line[Length++] = static_cast<CHAR16>(static_cast<UINT8>(*At));
  Line[Length++] = u'\r';
  Line[Length++] = u'\n';
  Line[Length] = 0;
  if (gST != nullptr && gST->ConOut != nullptr) {
    gST->ConOut->OutputString(gST->ConOut, Line);
  }
}

}  // namespace provider
