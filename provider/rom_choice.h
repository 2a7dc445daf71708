// The variable "LegacyBiosProviderRom" (the provider's GUID): which video
// BIOS file a display controller takes instead of the ROM its PCI I/O
// carries, for integrated graphics whose video BIOS lives in the system
// firmware's image and for cards whose own ROM holds no usable legacy
// image. Its value is a string (UCS-2, as the shell's `setvar ... =L"..."`
// writes it; ASCII, from `="..."`, is taken too) of entries separated by
// ';', each a file path on any file system the firmware sees, optionally
// after the PCI location of the controller it is for and a space:
//   \roms\igd.rom
//   0000:00:02.0 \roms\igd.rom;0000:00:03.0 \roms\card.rom
// (segment:bus:device.function in hex; the segment may be left out). An
// entry without a location is for the first VGA controller. Outside
// input: a value that is none of this is refused with what is wrong, and
// nothing is read past it.
#pragma once

#include "efi/base.h"

namespace provider {

struct PciLocation {
  UINT16 Segment = 0;
  UINT8 Bus = 0;
  UINT8 Device = 0;
  UINT8 Function = 0;
  bool operator==(const PciLocation &) const = default;
};

inline constexpr unsigned kMaxRomPathChars = 260;
inline constexpr unsigned kMaxRomChoices = 8;
inline constexpr UINTN kMaxRomChoiceBytes = 4096;

struct RomChoice {
  bool HasLocation = false;
  PciLocation Location;
  CHAR16 Path[kMaxRomPathChars] = {};  // NUL-terminated
};

struct RomChoices {
  RomChoice Entries[kMaxRomChoices];
  unsigned Count = 0;
};

// What the provider's string variables share: the value as CHAR16s (UCS-2
// when every second byte is 0, else ASCII; a NUL ends it), at most
// `Capacity` - 1 of them and a NUL; and a PCI location "SS:BB:DD.F" or
// "BB:DD.F" (hex) from `At` to `End`.
unsigned WidenVariable(const UINT8 *Value, UINTN Size, CHAR16 *Text, unsigned Capacity);
bool ParsePciLocation(const CHAR16 *At, const CHAR16 *End, PciLocation &Out);

// Parses the variable's `Size` bytes; false with `Problem` naming what is
// wrong ("entry 2: the PCI location ... is not SS:BB:DD.F").
bool ParseRomChoices(const UINT8 *Value, UINTN Size, RomChoices &Out, char *Problem, unsigned ProblemSize);

// The entry for the controller at `Location`: the one naming it, else, for
// the first VGA controller, the first without a location; null for none.
const RomChoice *RomChoiceFor(const RomChoices &Choices, const PciLocation &Location, bool FirstVgaController);

}  // namespace provider
