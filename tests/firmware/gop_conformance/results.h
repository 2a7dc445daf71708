// The outcome lines of GopConformance.efi, one per check and mode:
//
//   GOPCONF PASS <check> mode=<n> <width>x<height> <format> <cases> cases
//   GOPCONF FAIL <check> mode=<n> <width>x<height> <format> <failed>/<cases>: <first failure>
//   GOPCONF SKIP <check> mode=<n> <width>x<height> <format> <why>
//
// with mode=- and "- -" for the checks of the protocol as a whole. The
// lines of a mode are held until its checks are over and printed together:
// the firmware's console may draw on the GOP under test, and nothing may
// reach the screen while a check looks at it.
#pragma once

#include "efi/efi.h"
#include "efi/protocols/graphics_output.h"

namespace gopconf {

inline constexpr UINT32 kNoMode = 0xFFFFFFFF;

enum class Outcome { Pass, Fail, Skip };

class ResultLog {
 public:
  // The mode the next outcomes belong to (kNoMode: the protocol as a whole).
  void BeginMode(UINT32 Mode, const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info);
  void Add(const char* Check, Outcome Result, UINT32 Failed, UINT32 Cases, const char* Detail);
  // Prints the held lines.
  void Print();
  UINT32 Total(Outcome Result) const { return Totals[static_cast<int>(Result)]; }

 private:
  static constexpr UINTN kHeld = 24;
  static constexpr UINTN kLine = 200;
  char Lines[kHeld][kLine] = {};
  UINTN Held = 0;
  char Scope[64] = {};
  UINT32 Totals[3] = {};
};

// One check of one mode: any number of cases; the first that fails gives
// the detail. The outcome goes to the log when the check ends.
class Check {
 public:
  Check(ResultLog& Log, const char* Name) : Log(Log), Name(Name) {}
  ~Check();
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  // One case; returns Condition.
  bool Expect(bool Condition, const char* Format, ...) __attribute__((format(printf, 3, 4)));
  // The check cannot be made here, and why.
  void Skip(const char* Format, ...) __attribute__((format(printf, 2, 3)));
  bool Failed() const { return FailedCases != 0; }

 private:
  ResultLog& Log;
  const char* Name;
  UINT32 Cases = 0;
  UINT32 FailedCases = 0;
  bool Skipped = false;
  char Detail[128] = {};
};

// printf-style into a buffer (the provider's formatter).
void Format(char* Buffer, UINTN Size, const char* Text, ...) __attribute__((format(printf, 3, 4)));

}  // namespace gopconf
