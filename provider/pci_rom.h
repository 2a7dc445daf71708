// The legacy x86 image inside a PCI expansion ROM: a chain of images, each
// starting with the 55h AAh signature and a pointer (at 18h) to its PCI data
// structure ("PCIR"), which names the vendor and device the image is for,
// its length in 512-byte units, its code type (0: PC-AT compatible x86) and
// whether it is the last image. Every offset is checked against the ROM's
// size: a ROM is outside input.
#pragma once

#include "efi/base.h"
#include "emu/pc_layout.h"

namespace provider {

struct LegacyRomImage {
  const UINT8 *Image = nullptr;  // its 55h AAh signature
  UINTN Size = 0;                // bytes, from the PCI data structure
  // For NoLegacyImage: the vendor and device the first legacy image names
  // (ForOther), for a message that says whose ROM it is.
  bool ForOther = false;
  UINT16 OtherVendor = 0;
  UINT16 OtherDevice = 0;
};

enum class RomVerdict : UINT8 {
  Valid,          // a legacy image for this controller
  NoRom,          // no 55h AAh image at the start
  NoLegacyImage,  // images, but none of code type 0 for this vendor/device
  Malformed,      // a structure or length that runs past the ROM
};

// Looks through the images of `Rom` (RomSize bytes) for the first legacy
// image whose PCI data structure names `Vendor`:`Device`.
RomVerdict FindLegacyRomImage(const VOID *Rom, UINT64 RomSize, UINT16 Vendor, UINT16 Device, LegacyRomImage &Out);

// The largest legacy image this provider shadows: the option ROM area from
// C0000h to DFFFFh.
inline constexpr UINTN kMaxShadowBytes = emu::layout::kOptionRomEnd - emu::layout::kOptionRomBase;

}  // namespace provider
