/*
 * Turns the cases a check counts into one outcome line and holds it until the log is printed. A
 * Check gathers its counts and a failure or skip text in its own members and hands them over when
 * it is destroyed, so its scope decides when the line is made. The log puts the scope text of the
 * latest BeginMode into each line, so BeginMode has to run before the checks of its mode.
 */
#include "tests/firmware/gop_conformance/results.h"

#include <stdarg.h>

#include "tests/firmware/app_support/app_support.h"

extern "C" int ProviderFormatV(char* buffer, __SIZE_TYPE__ size, const char* format, va_list args);

namespace gopconf {

namespace {

const char* FormatName(EFI_GRAPHICS_PIXEL_FORMAT Format) {
  switch (Format) {
    case PixelRedGreenBlueReserved8BitPerColor: return "rgbx8";
    case PixelBlueGreenRedReserved8BitPerColor: return "bgrx8";
    case PixelBitMask: return "bitmask";
    case PixelBltOnly: return "blt-only";
    default: return "undefined";
  }
}

const char* OutcomeName(Outcome Result) {
  switch (Result) {
    case Outcome::Pass: return "PASS";
    case Outcome::Fail: return "FAIL";
    default: return "SKIP";
  }
}

}  // namespace

void Format(char* Buffer, UINTN Size, const char* Text, ...) {
  va_list Args;
  va_start(Args, Text);
  ProviderFormatV(Buffer, Size, Text, Args);
  va_end(Args);
}

void ResultLog::BeginMode(UINT32 Mode, const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info) {
  if (Mode == kNoMode) {
    Format(Scope, sizeof Scope, "mode=- - -");
  } else if (Info == nullptr) {
    Format(Scope, sizeof Scope, "mode=%u ? ?", Mode);
  } else {
    Format(Scope, sizeof Scope, "mode=%u %ux%u %s", Mode, Info->HorizontalResolution, Info->VerticalResolution,
           FormatName(Info->PixelFormat));
  }
}

void ResultLog::Add(const char* Check, Outcome Result, UINT32 Failed, UINT32 Cases, const char* Detail) {
  Totals[static_cast<int>(Result)]++;
  // Printing a full log early keeps Held++ inside the array: a 25th line sends out the 24 held
  // ones and takes row 0.
  if (Held == kHeld) Print();
  char* Line = Lines[Held++];
  switch (Result) {
    case Outcome::Pass: Format(Line, kLine, "GOPCONF PASS %s %s %u cases", Check, Scope, Cases); break;
    case Outcome::Fail: Format(Line, kLine, "GOPCONF FAIL %s %s %u/%u: %s", Check, Scope, Failed, Cases, Detail); break;
    default: Format(Line, kLine, "GOPCONF %s %s %s %s", OutcomeName(Result), Check, Scope, Detail); break;
  }
}

void ResultLog::Print() {
  for (UINTN Index = 0; Index < Held; ++Index) AppPrint("%s", Lines[Index]);
  Held = 0;
}

Check::~Check() {
  // A skip wins over the cases counted before it, whose numbers are dropped.
  if (Skipped) {
    Log.Add(Name, Outcome::Skip, 0, 0, Detail);
  } else {
    Log.Add(Name, FailedCases != 0 ? Outcome::Fail : Outcome::Pass, FailedCases, Cases, Detail);
  }
}

bool Check::Expect(bool Condition, const char* Text, ...) {
  ++Cases;
  // The increment runs only for a failed case and yields 0 just once, so Detail keeps the first
  // failure: if cases 3 and 5 fail, FailedCases is 2 and the text is case 3's.
  if (!Condition && FailedCases++ == 0) {
    va_list Args;
    va_start(Args, Text);
    ProviderFormatV(Detail, sizeof Detail, Text, Args);
    va_end(Args);
  }
  return Condition;
}

void Check::Skip(const char* Text, ...) {
  Skipped = true;
  va_list Args;
  va_start(Args, Text);
  ProviderFormatV(Detail, sizeof Detail, Text, Args);
  va_end(Args);
}

}  // namespace gopconf
