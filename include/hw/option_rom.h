// The layout of a PCI expansion ROM image, as the PCI Firmware
// specification defines it and a PC BIOS looks for it: the 55AAh header
// with its size in 512-byte blocks, the initialisation entry at offset 3
// and the pointer at 18h to the PCI data structure ("PCIR"), which names
// the vendor, device and class the image is for, its code type, its length
// and whether another image follows. Freestanding.
#pragma once

#include "efi/base.h"

namespace option_rom {

inline constexpr UINT8 kSignature0 = 0x55;
inline constexpr UINT8 kSignature1 = 0xAA;
inline constexpr UINTN kBlockBytes = 512;
inline constexpr UINTN kMaxBlocks = 0xFF;          // the length byte
inline constexpr UINTN kLengthOffset = 2;          // image size in blocks
inline constexpr UINTN kEntryOffset = 3;           // the far-called initialisation entry
inline constexpr UINTN kPcirPointerOffset = 0x18;  // 16-bit offset of the PCI data structure
inline constexpr UINTN kHeaderBytes = kPcirPointerOffset + 2;

// The PCI data structure (revision 0, 24 bytes).
namespace pcir {
inline constexpr UINT8 kSignature[4] = {'P', 'C', 'I', 'R'};
inline constexpr UINTN kVendorId = 0x04;
inline constexpr UINTN kDeviceId = 0x06;
inline constexpr UINTN kLength = 0x0A;
inline constexpr UINTN kRevision = 0x0C;
inline constexpr UINTN kClassCode = 0x0D;    // programming interface, sub-class, base class
inline constexpr UINTN kImageLength = 0x10;  // in blocks, to the next image
inline constexpr UINTN kCodeRevision = 0x12;
inline constexpr UINTN kCodeType = 0x14;
inline constexpr UINTN kIndicator = 0x15;
inline constexpr UINTN kBytes = 0x18;
inline constexpr UINT8 kCodeTypeX86 = 0x00;  // PC-AT compatible
inline constexpr UINT8 kCodeTypeOpenFirmware = 0x01;
inline constexpr UINT8 kCodeTypeHpPaRisc = 0x02;
inline constexpr UINT8 kCodeTypeEfi = 0x03;
inline constexpr UINT8 kLastImage = 0x80;
}  // namespace pcir

}  // namespace option_rom
