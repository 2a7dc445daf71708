// Register names of the VGA core: ports, register indices and bit fields,
// as the IBM VGA technical reference and FreeVGA describe them. One set of
// names for every part that speaks to a VGA: the driver's planar Blt, the
// simulated VGA core and the video BIOS that programs it. Freestanding:
// the driver's image includes it as the host code does.
#pragma once

#include "efi/base.h"

namespace vga {

enum class Port : UINT16 {
  CrtcIndexMono = 0x3B4,
  CrtcDataMono = 0x3B5,
  InputStatus1Mono = 0x3BA,  // write: feature control (mono)
  AttributeIndexData = 0x3C0,
  AttributeDataRead = 0x3C1,
  MiscOutputWrite = 0x3C2,  // read: input status 0
  SequencerIndex = 0x3C4,
  SequencerData = 0x3C5,
  DacPelMask = 0x3C6,
  DacReadIndex = 0x3C7,  // read: DAC state
  DacWriteIndex = 0x3C8,
  DacData = 0x3C9,
  FeatureControlRead = 0x3CA,
  MiscOutputRead = 0x3CC,
  GraphicsIndex = 0x3CE,
  GraphicsData = 0x3CF,
  CrtcIndexColor = 0x3D4,
  CrtcDataColor = 0x3D5,
  InputStatus1Color = 0x3DA,  // write: feature control (colour)
};
inline constexpr UINT16 kFirstPort = 0x3B0;
inline constexpr UINT16 kLastPort = 0x3DF;

// The legacy memory window.
inline constexpr UINT64 kWindowBase = 0xA0000;
inline constexpr UINT64 kWindowEnd = 0xC0000;  // exclusive
// Display memory: four planes, side by side at each address.
inline constexpr unsigned kPlaneCount = 4;

enum class Seq : UINT8 { Reset = 0, ClockingMode = 1, MapMask = 2, CharacterMapSelect = 3, MemoryMode = 4 };
inline constexpr unsigned kSeqCount = 5;
namespace seq {
inline constexpr UINT8 kResetBoth = 0x03;       // Reset: both bits set = running
inline constexpr UINT8 kClock8Dot = 0x01;       // ClockingMode: 8-dot characters
inline constexpr UINT8 kClockHalfDot = 0x08;    // ClockingMode: dot clock / 2
inline constexpr UINT8 kClockScreenOff = 0x20;  // ClockingMode: screen disable
inline constexpr UINT8 kMemExtended = 0x02;     // MemoryMode: more than 64 KiB
inline constexpr UINT8 kMemOddEvenOff = 0x04;   // MemoryMode: odd/even disable
inline constexpr UINT8 kMemChain4 = 0x08;       // MemoryMode: chain 4
}  // namespace seq

enum class Gc : UINT8 {
  SetReset = 0,
  EnableSetReset = 1,
  ColorCompare = 2,
  DataRotate = 3,
  ReadMapSelect = 4,
  GraphicsMode = 5,
  Miscellaneous = 6,
  ColorDontCare = 7,
  BitMask = 8,
};
inline constexpr unsigned kGcCount = 9;
namespace gc {
inline constexpr UINT8 kRotateCountMask = 0x07;  // DataRotate
inline constexpr unsigned kFunctionShift = 3;    // DataRotate bits 3-4
enum class Function : UINT8 { Replace = 0, And = 1, Or = 2, Xor = 3 };
inline constexpr UINT8 kWriteModeMask = 0x03;  // GraphicsMode
// GraphicsMode write modes: 0 writes the host's byte (rotated, combined by
// the function) where the bit mask allows, 1 stores the latches, 2 takes
// the byte's low nibble as a colour for the masked pixels. Read mode 0 (bit
// 3 clear) returns the plane ReadMapSelect names.
inline constexpr UINT8 kWriteMode0 = 0x00;
inline constexpr UINT8 kWriteMode1 = 0x01;
inline constexpr UINT8 kWriteMode2 = 0x02;
inline constexpr UINT8 kReadMode1 = 0x08;       // GraphicsMode
inline constexpr UINT8 kHostOddEven = 0x10;     // GraphicsMode
inline constexpr UINT8 kShift256 = 0x40;        // GraphicsMode
inline constexpr UINT8 kGraphics = 0x01;        // Miscellaneous: not alphanumeric
inline constexpr UINT8 kChainOddEven = 0x02;    // Miscellaneous
inline constexpr unsigned kMemoryMapShift = 2;  // Miscellaneous bits 2-3
// BitMask: one bit per pixel of a byte, bit 7 the pixel at the lowest x.
inline constexpr UINT8 kAllPixels = 0xFF;
inline constexpr UINT8 kLeftmostPixel = 0x80;
}  // namespace gc

enum class Crtc : UINT8 {
  HorizontalTotal = 0x00,
  HorizontalDisplayEnd = 0x01,
  StartHorizontalBlank = 0x02,
  EndHorizontalBlank = 0x03,
  StartHorizontalRetrace = 0x04,
  EndHorizontalRetrace = 0x05,
  VerticalTotal = 0x06,
  Overflow = 0x07,
  PresetRowScan = 0x08,
  MaxScanLine = 0x09,
  CursorStart = 0x0A,
  CursorEnd = 0x0B,
  StartAddressHigh = 0x0C,
  StartAddressLow = 0x0D,
  CursorLocationHigh = 0x0E,
  CursorLocationLow = 0x0F,
  VerticalRetraceStart = 0x10,
  VerticalRetraceEnd = 0x11,
  VerticalDisplayEnd = 0x12,
  Offset = 0x13,
  UnderlineLocation = 0x14,
  StartVerticalBlank = 0x15,
  EndVerticalBlank = 0x16,
  ModeControl = 0x17,
  LineCompare = 0x18,
};
inline constexpr unsigned kCrtcCount = 0x19;
namespace crtc {
inline constexpr UINT8 kOverflowVde8 = 0x02;          // Overflow: display end bit 8
inline constexpr UINT8 kOverflowVde9 = 0x40;          // Overflow: display end bit 9
inline constexpr UINT8 kScanLineMask = 0x1F;          // MaxScanLine
inline constexpr UINT8 kDoubleScan = 0x80;            // MaxScanLine
inline constexpr UINT8 kCursorOff = 0x20;             // CursorStart
inline constexpr UINT8 kProtect = 0x80;               // VerticalRetraceEnd: regs 0-7 locked
inline constexpr UINT8 kOverflowLineCompare8 = 0x10;  // Overflow bit writable when locked
inline constexpr UINT8 kDoubleWord = 0x40;            // UnderlineLocation
inline constexpr UINT8 kByteMode = 0x40;              // ModeControl: byte (else word)
inline constexpr UINT8 kAddressWrap = 0x20;           // ModeControl: MA15 (else MA13) in word mode
}  // namespace crtc

// Attribute controller: 16 palette registers, then these.
enum class Attr : UINT8 {
  Palette0 = 0x00,
  ModeControl = 0x10,
  OverscanColor = 0x11,
  ColorPlaneEnable = 0x12,
  HorizontalPixelPanning = 0x13,
  ColorSelect = 0x14,
};
inline constexpr unsigned kAttrCount = 0x15;
namespace attr {
inline constexpr UINT8 kIndexMask = 0x1F;
inline constexpr UINT8 kPaletteAddressSource = 0x20;  // index port: display on
inline constexpr UINT8 kGraphics = 0x01;              // ModeControl
inline constexpr UINT8 kLineGraphics = 0x04;          // ModeControl: 9th dot of C0-DF
inline constexpr UINT8 kBlink = 0x08;                 // ModeControl
inline constexpr UINT8 k8BitColor = 0x40;             // ModeControl
inline constexpr UINT8 kP54Select = 0x80;             // ModeControl
inline constexpr UINT8 kPaletteMask = 0x3F;
}  // namespace attr

namespace misc {
inline constexpr UINT8 kColorIo = 0x01;  // CRTC at 0x3D4 (else 0x3B4)
inline constexpr UINT8 kRamEnable = 0x02;
inline constexpr UINT8 kOddEvenPage = 0x20;
}  // namespace misc

namespace status1 {
inline constexpr UINT8 kDisplayDisabled = 0x01;
inline constexpr UINT8 kVerticalRetrace = 0x08;
}  // namespace status1

inline constexpr UINT8 kDacMask6 = 0x3F;

}  // namespace vga
