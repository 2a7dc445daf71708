#include "provider/pci_rom.h"

namespace provider {
namespace {

constexpr UINT16 kRomSignature = 0xAA55;
constexpr UINTN kPcirPointerOffset = 0x18;
constexpr UINT32 kPcirSignature = 0x52494350;  // "PCIR"
constexpr UINTN kPcirVendor = 0x04;
constexpr UINTN kPcirDevice = 0x06;
constexpr UINTN kPcirLength = 0x0A;
constexpr UINTN kPcirImageLength = 0x10;  // in 512-byte units
constexpr UINTN kPcirCodeType = 0x14;
constexpr UINTN kPcirIndicator = 0x15;
constexpr UINTN kPcirMinimumBytes = 0x18;
constexpr UINT8 kCodeTypeX86 = 0x00;
constexpr UINT8 kLastImage = 0x80;
constexpr UINTN kRomUnit = 512;
constexpr UINTN kLegacyHeaderBytes = 0x1A;  // signature, size, entry, reserved, PCIR pointer

UINT16 Word(const UINT8 *At) { return static_cast<UINT16>(At[0] | At[1] << 8); }
UINT32 Dword(const UINT8 *At) { return Word(At) | static_cast<UINT32>(Word(At + 2)) << 16; }

}  // namespace

RomVerdict FindLegacyRomImage(const VOID *Rom, UINT64 RomSize, UINT16 Vendor, UINT16 Device, LegacyRomImage &Out) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Rom);
  Out = LegacyRomImage{};
  if (Bytes == nullptr || RomSize < kLegacyHeaderBytes || Word(Bytes) != kRomSignature) {
    return RomVerdict::NoRom;
  }
  UINT64 Offset = 0;
  while (Offset + kLegacyHeaderBytes <= RomSize) {
    const UINT8 *Image = Bytes + Offset;
    if (Word(Image) != kRomSignature) {
      return RomVerdict::NoLegacyImage;
    }
    const UINT64 Pcir = Offset + Word(Image + kPcirPointerOffset);
    if (Pcir + kPcirMinimumBytes > RomSize || Dword(Bytes + Pcir) != kPcirSignature ||
        Word(Bytes + Pcir + kPcirLength) < kPcirMinimumBytes) {
      return RomVerdict::Malformed;
    }
    const UINT8 *Data = Bytes + Pcir;
    const UINT64 ImageBytes = static_cast<UINT64>(Word(Data + kPcirImageLength)) * kRomUnit;
    if (ImageBytes == 0 || ImageBytes > RomSize - Offset) {
      return RomVerdict::Malformed;
    }
    if (Data[kPcirCodeType] == kCodeTypeX86 && Word(Data + kPcirVendor) == Vendor &&
        Word(Data + kPcirDevice) == Device) {
      Out.Image = Image;
      Out.Size = static_cast<UINTN>(ImageBytes);
      return RomVerdict::Valid;
    }
    if (Data[kPcirCodeType] == kCodeTypeX86 && !Out.ForOther) {
      Out.ForOther = true;
      Out.OtherVendor = Word(Data + kPcirVendor);
      Out.OtherDevice = Word(Data + kPcirDevice);
    }
    if ((Data[kPcirIndicator] & kLastImage) != 0) {
      break;
    }
    Offset += ImageBytes;
  }
  return RomVerdict::NoLegacyImage;
}

}  // namespace provider
