/*
 * Walks the chain of images in a PCI expansion ROM and picks the first x86 one whose PCI data
 * structure names the given vendor and device. The result points into the caller's buffer, so that
 * buffer must outlive it.
 */
#include "provider/pci_rom.h"

#include "hw/option_rom.h"

namespace provider {
namespace {

namespace rom = option_rom;

// Little-endian, byte by byte, so At needs no alignment: 34h 12h gives 1234h.
UINT16 Word(const UINT8 *At) { return static_cast<UINT16>(At[0] | At[1] << 8); }

bool HasSignature(const UINT8 *Image) { return Image[0] == rom::kSignature0 && Image[1] == rom::kSignature1; }

bool IsPcir(const UINT8 *At) {
  for (UINTN Index = 0; Index < sizeof rom::pcir::kSignature; ++Index) {
    if (At[Index] != rom::pcir::kSignature[Index]) return false;
  }
  return true;
}

}  // namespace

RomVerdict FindLegacyRomImage(const VOID *Rom, UINT64 RomSize, UINT16 Vendor, UINT16 Device, LegacyRomImage &Out) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Rom);
  Out = LegacyRomImage{};
  if (Bytes == nullptr || RomSize < rom::kHeaderBytes || !HasSignature(Bytes)) {
    return RomVerdict::NoRom;
  }
  UINT64 Offset = 0;
  while (Offset + rom::kHeaderBytes <= RomSize) {
    const UINT8 *Image = Bytes + Offset;
    // Offset 0 passed this test above, so this ends a chain whose images ran out without a
    // last-image flag.
    if (!HasSignature(Image)) {
      return RomVerdict::NoLegacyImage;
    }
    const UINT64 Pcir = Offset + Word(Image + rom::kPcirPointerOffset);
    // The bounds test must stay first: it keeps the signature and length reads inside the ROM.
    if (Pcir + rom::pcir::kBytes > RomSize || !IsPcir(Bytes + Pcir) ||
        Word(Bytes + Pcir + rom::pcir::kLength) < rom::pcir::kBytes) {
      return RomVerdict::Malformed;
    }
    const UINT8 *Data = Bytes + Pcir;
    const UINT64 ImageBytes = static_cast<UINT64>(Word(Data + rom::pcir::kImageLength)) * rom::kBlockBytes;
    // A zero length would leave Offset unchanged and loop forever; the loop condition keeps the
    // subtraction from wrapping.
    if (ImageBytes == 0 || ImageBytes > RomSize - Offset) {
      return RomVerdict::Malformed;
    }
    if (Data[rom::pcir::kCodeType] == rom::pcir::kCodeTypeX86 && Word(Data + rom::pcir::kVendorId) == Vendor &&
        Word(Data + rom::pcir::kDeviceId) == Device) {
      Out.Image = Image;
      Out.Size = static_cast<UINTN>(ImageBytes);
      return RomVerdict::Valid;
    }
    // Only the first mismatch is kept, and the search goes on, so a Valid result can also have
    // ForOther set.
    if (Data[rom::pcir::kCodeType] == rom::pcir::kCodeTypeX86 && !Out.ForOther) {
      Out.ForOther = true;
      Out.OtherVendor = Word(Data + rom::pcir::kVendorId);
      Out.OtherDevice = Word(Data + rom::pcir::kDeviceId);
    }
    if ((Data[rom::pcir::kIndicator] & rom::pcir::kLastImage) != 0) {
      break;
    }
    Offset += ImageBytes;
  }
  return RomVerdict::NoLegacyImage;
}

}  // namespace provider
