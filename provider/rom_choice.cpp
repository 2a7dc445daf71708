/*
 * Turns the variable's raw bytes into a table of file choices and picks the entry for one
 * controller. ParseRomChoices has WidenVariable bring the value to one character form, cuts it at
 * the semicolons and passes a leading location to ParsePciLocation; RomChoiceFor then searches the
 * finished table. Nothing is kept between calls, as results go to the caller's table and message
 * buffer. A refused value may leave earlier entries in that table, so it is for use only after
 * true.
 */
#include "provider/rom_choice.h"

#include <cstdio>

namespace provider {
namespace {

constexpr CHAR16 kSeparator = u';';

bool IsSpace(CHAR16 c) { return c == u' ' || c == u'\t'; }

int HexDigit(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// The value as CHAR16s: UCS-2 when every second byte is 0 (a path is
// ASCII), else ASCII bytes; a NUL ends it early.
unsigned WidenVariable(const UINT8 *Value, UINTN Size, CHAR16 *Text, unsigned Capacity) {
  // An odd size cannot be UCS-2. A lone ASCII character with its NUL (61h 00h) passes as wide, but
  // reads as the same "a" either way.
  bool wide = Size % 2 == 0 && Size >= 2;
  for (UINTN i = 1; wide && i < Size; i += 2) wide = Value[i] == 0;
  unsigned length = 0;
  const UINTN count = wide ? Size / 2 : Size;
  // One place stays free for the NUL written after the loop, so Capacity must be at least 1.
  for (UINTN i = 0; i < count && length + 1 < Capacity; ++i) {
    const CHAR16 c = wide ? static_cast<CHAR16>(Value[2 * i] | Value[2 * i + 1] << 8) : Value[i];
    if (c == 0) break;
    Text[length++] = c;
  }
  Text[length] = 0;
  return length;
}

// "SS:BB:DD.F" or "BB:DD.F", hex, from `At` to `End`.
bool ParsePciLocation(const CHAR16 *At, const CHAR16 *End, PciLocation &Out) {
  unsigned fields[4] = {};
  unsigned count = 0;
  unsigned digits = 0;
  CHAR16 separators[3] = {};
  for (; At < End; ++At) {
    const int digit = HexDigit(*At);
    if (digit >= 0) {
      // Four digits at most, so a field cannot exceed FFFFh and the segment fits its 16 bits.
      if (++digits > 4) return false;
      fields[count] = fields[count] << 4 | static_cast<unsigned>(digit);
      continue;
    }
    // A separator needs digits before it, and a fourth one is refused before it could index past
    // the arrays.
    if ((*At != u':' && *At != u'.') || digits == 0 || count == 3) return false;
    separators[count++] = *At;
    digits = 0;
  }
  if (digits == 0) return false;
  ++count;
  // The last separator is the dot before the function, the others colons.
  const bool shape = (count == 3 && separators[0] == u':' && separators[1] == u'.') ||
                     (count == 4 && separators[0] == u':' && separators[1] == u':' && separators[2] == u'.');
  if (!shape) return false;
  // Skips the segment when there is one: "0001:03:00.0" gives fields 1, 3, 0, 0 and starts at the
  // 3, while "00:02.0" starts at its first field.
  const unsigned *bdf = fields + (count - 3);
  if (bdf[0] > 0xFF || bdf[1] > 0x1F || bdf[2] > 7) return false;
  Out.Segment = count == 4 ? static_cast<UINT16>(fields[0]) : 0;
  Out.Bus = static_cast<UINT8>(bdf[0]);
  Out.Device = static_cast<UINT8>(bdf[1]);
  Out.Function = static_cast<UINT8>(bdf[2]);
  return true;
}

bool ParseRomChoices(const UINT8 *Value, UINTN Size, RomChoices &Out, char *Problem, unsigned ProblemSize) {
  Out.Count = 0;
  if (Value == nullptr || Size == 0 || Size > kMaxRomChoiceBytes) {
    std::snprintf(Problem, ProblemSize, "%s", Size > kMaxRomChoiceBytes ? "longer than 4096 bytes" : "empty");
    return false;
  }
  // Sized for the worst case, 4096 ASCII bytes and a NUL. That last place also keeps At, which
  // ends at End + 1, within one past the array.
  CHAR16 Text[kMaxRomChoiceBytes + 1];
  const unsigned Length = WidenVariable(Value, Size, Text, sizeof Text / sizeof Text[0]);
  const CHAR16 *At = Text;
  const CHAR16 *End = Text + Length;
  unsigned Entry = 0;
  while (At <= End) {
    const CHAR16 *Stop = At;
    while (Stop < End && *Stop != kSeparator) ++Stop;
    // Empty entries count too, so the number in a message matches the position between the
    // semicolons.
    ++Entry;
    // Trimmed; an empty entry (a trailing ';') is skipped.
    const CHAR16 *First = At;
    const CHAR16 *Last = Stop;
    while (First < Last && IsSpace(*First)) ++First;
    while (Last > First && IsSpace(Last[-1])) --Last;
    At = Stop + 1;
    if (First == Last) continue;
    // Checked after the empty entries are skipped: a trailing semicolon behind the eighth entry is
    // no error.
    if (Out.Count == kMaxRomChoices) {
      std::snprintf(Problem, ProblemSize, "more than %u entries", kMaxRomChoices);
      return false;
    }
    RomChoice &Choice = Out.Entries[Out.Count];
    // Clears the whole path, which is what terminates it after the copy below.
    Choice = RomChoice{};
    // A location is the first word when it holds a colon before any path
    // separator.
    const CHAR16 *Word = First;
    while (Word < Last && !IsSpace(*Word) && *Word != u'\\') ++Word;
    bool Colon = false;
    for (const CHAR16 *c = First; c < Word; ++c) Colon = Colon || *c == u':';
    // A shell-style "fs0:\a.rom" ends up here as well, since its first word "fs0:" has a colon,
    // and is refused as a bad location.
    if (Colon) {
      if (!ParsePciLocation(First, Word, Choice.Location)) {
        std::snprintf(Problem, ProblemSize, "entry %u: its PCI location is not SS:BB:DD.F (hex)", Entry);
        return false;
      }
      Choice.HasLocation = true;
      First = Word;
      while (First < Last && IsSpace(*First)) ++First;
    }
    if (First == Last) {
      std::snprintf(Problem, ProblemSize, "entry %u: no file path after the PCI location", Entry);
      return false;
    }
    if (static_cast<unsigned>(Last - First) >= kMaxRomPathChars) {
      std::snprintf(Problem, ProblemSize, "entry %u: a path longer than %u characters", Entry, kMaxRomPathChars - 1);
      return false;
    }
    for (unsigned i = 0; First + i < Last; ++i) Choice.Path[i] = First[i];
    // Counted only once complete, so an entry that fails above stays outside Count.
    ++Out.Count;
  }
  if (Out.Count == 0) {
    std::snprintf(Problem, ProblemSize, "no file path");
    return false;
  }
  return true;
}

// The first pass covers the whole table, so an entry naming the controller wins even behind one
// without a location. Among duplicates the first wins. The result points into Choices and lives no
// longer than it.
const RomChoice *RomChoiceFor(const RomChoices &Choices, const PciLocation &Location, bool FirstVgaController) {
  for (unsigned i = 0; i < Choices.Count; ++i) {
    if (Choices.Entries[i].HasLocation && Choices.Entries[i].Location == Location) return &Choices.Entries[i];
  }
  if (!FirstVgaController) return nullptr;
  for (unsigned i = 0; i < Choices.Count; ++i) {
    if (!Choices.Entries[i].HasLocation) return &Choices.Entries[i];
  }
  return nullptr;
}

}  // namespace provider
