#include "provider/controller_choice.h"

#include <cstdio>

namespace provider {

bool ParseControllerChoices(const UINT8 *Value, UINTN Size, ControllerChoices &Out, char *Problem,
                            unsigned ProblemSize) {
  Out.Count = 0;
  if (Value == nullptr || Size == 0 || Size > kMaxControllerChoiceBytes) {
    std::snprintf(Problem, ProblemSize, "%s", Size > kMaxControllerChoiceBytes ? "longer than 512 bytes" : "empty");
    return false;
  }
  CHAR16 Text[kMaxControllerChoiceBytes + 1];
  const unsigned Length = WidenVariable(Value, Size, Text, sizeof Text / sizeof Text[0]);
  const CHAR16 *End = Text + Length;
  unsigned Entry = 0;
  for (const CHAR16 *At = Text; At <= End;) {
    const CHAR16 *Stop = At;
    while (Stop < End && *Stop != u';') ++Stop;
    ++Entry;
    const CHAR16 *First = At;
    const CHAR16 *Last = Stop;
    while (First < Last && (*First == u' ' || *First == u'\t')) ++First;
    while (Last > First && (Last[-1] == u' ' || Last[-1] == u'\t')) --Last;
    At = Stop + 1;
    if (First == Last) continue;  // a trailing ';'
    if (Out.Count == kMaxChosenControllers) {
      std::snprintf(Problem, ProblemSize, "more than %u controllers", kMaxChosenControllers);
      return false;
    }
    if (!ParsePciLocation(First, Last, Out.Entries[Out.Count])) {
      std::snprintf(Problem, ProblemSize, "entry %u is not a PCI location SS:BB:DD.F (hex)", Entry);
      return false;
    }
    ++Out.Count;
  }
  if (Out.Count == 0) {
    std::snprintf(Problem, ProblemSize, "no PCI location");
    return false;
  }
  return true;
}

}  // namespace provider
