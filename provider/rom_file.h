// A video BIOS read from a file (rom_choice.h says which), for a
// controller whose PCI I/O carries no usable one.
#pragma once

#include "efi/base.h"
#include "provider/rom_choice.h"

namespace provider {

struct RomFile {
  UINT8 *Bytes = nullptr;  // pool, the caller's to free
  UINTN Size = 0;
};

// The variable's entries: false when there is none, or (said on the
// console) when it cannot be read or parsed.
bool ReadRomChoices(RomChoices &Out);

// The whole file at `Path`, from the first file system that has it; false,
// with the reason said on the console, when none has it, it cannot be read
// or its size is none a video ROM has.
bool ReadRomFile(const CHAR16 *Path, RomFile &Out);

// The path in ASCII for messages (other characters as '?').
void PathText(const CHAR16 *Path, char *Text, unsigned Size);

}  // namespace provider
