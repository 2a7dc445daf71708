// The variable "LegacyBiosProviderControllers" (the provider's GUID): the
// display controllers the provider serves, by PCI location, when not every
// VGA controller with a legacy ROM and no other driver should get one of
// its machines. Its value is a string (UCS-2 or ASCII, as for
// LegacyBiosProviderRom) of locations separated by ';':
//   0000:00:03.0;0000:01:00.0
// (segment:bus:device.function in hex; the segment may be left out).
// Outside input: a value that is none of this is refused with what is
// wrong, and the provider then serves every controller as without it.
#pragma once

#include "provider/rom_choice.h"

namespace provider {

inline constexpr unsigned kMaxChosenControllers = 8;
inline constexpr UINTN kMaxControllerChoiceBytes = 512;

struct ControllerChoices {
  PciLocation Entries[kMaxChosenControllers];
  unsigned Count = 0;
  bool Names(const PciLocation &Location) const {
    for (unsigned i = 0; i < Count; ++i) {
      if (Entries[i] == Location) return true;
    }
    return false;
  }
};

// Parses the variable's `Size` bytes; false with `Problem` naming what is
// wrong ("entry 2: ... is not SS:BB:DD.F").
bool ParseControllerChoices(const UINT8 *Value, UINTN Size, ControllerChoices &Out, char *Problem,
                            unsigned ProblemSize);

}  // namespace provider
