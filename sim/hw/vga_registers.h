// Register names of the VGA core: ports, register indices and bit fields,
// as the IBM VGA technical reference and FreeVGA describe them.
#pragma once

#include <cstdint>

namespace sim::vga {

enum class Port : uint16_t {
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
inline constexpr uint16_t kFirstPort = 0x3B0;
inline constexpr uint16_t kLastPort = 0x3DF;

// The legacy memory window.
inline constexpr uint64_t kWindowBase = 0xA0000;
inline constexpr uint64_t kWindowEnd = 0xC0000;  // exclusive

enum class Seq : uint8_t { Reset = 0, ClockingMode = 1, MapMask = 2, CharacterMapSelect = 3, MemoryMode = 4 };
inline constexpr unsigned kSeqCount = 5;
namespace seq {
inline constexpr uint8_t kResetBoth = 0x03;       // Reset: both bits set = running
inline constexpr uint8_t kClock8Dot = 0x01;       // ClockingMode: 8-dot characters
inline constexpr uint8_t kClockHalfDot = 0x08;    // ClockingMode: dot clock / 2
inline constexpr uint8_t kClockScreenOff = 0x20;  // ClockingMode: screen disable
inline constexpr uint8_t kMemExtended = 0x02;     // MemoryMode: more than 64 KiB
inline constexpr uint8_t kMemOddEvenOff = 0x04;   // MemoryMode: odd/even disable
inline constexpr uint8_t kMemChain4 = 0x08;       // MemoryMode: chain 4
}  // namespace seq

enum class Gc : uint8_t {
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
inline constexpr uint8_t kRotateCountMask = 0x07;  // DataRotate
inline constexpr unsigned kFunctionShift = 3;      // DataRotate bits 3-4
enum class Function : uint8_t { Replace = 0, And = 1, Or = 2, Xor = 3 };
inline constexpr uint8_t kWriteModeMask = 0x03;  // GraphicsMode
inline constexpr uint8_t kReadMode1 = 0x08;      // GraphicsMode
inline constexpr uint8_t kHostOddEven = 0x10;    // GraphicsMode
inline constexpr uint8_t kShift256 = 0x40;       // GraphicsMode
inline constexpr uint8_t kGraphics = 0x01;       // Miscellaneous: not alphanumeric
inline constexpr uint8_t kChainOddEven = 0x02;   // Miscellaneous
inline constexpr unsigned kMemoryMapShift = 2;   // Miscellaneous bits 2-3
}  // namespace gc

enum class Crtc : uint8_t {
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
inline constexpr uint8_t kOverflowVde8 = 0x02;          // Overflow: display end bit 8
inline constexpr uint8_t kOverflowVde9 = 0x40;          // Overflow: display end bit 9
inline constexpr uint8_t kScanLineMask = 0x1F;          // MaxScanLine
inline constexpr uint8_t kDoubleScan = 0x80;            // MaxScanLine
inline constexpr uint8_t kCursorOff = 0x20;             // CursorStart
inline constexpr uint8_t kProtect = 0x80;               // VerticalRetraceEnd: regs 0-7 locked
inline constexpr uint8_t kOverflowLineCompare8 = 0x10;  // Overflow bit writable when locked
inline constexpr uint8_t kDoubleWord = 0x40;            // UnderlineLocation
inline constexpr uint8_t kByteMode = 0x40;              // ModeControl: byte (else word)
inline constexpr uint8_t kAddressWrap = 0x20;           // ModeControl: MA15 (else MA13) in word mode
}  // namespace crtc

// Attribute controller: 16 palette registers, then these.
enum class Attr : uint8_t {
  Palette0 = 0x00,
  ModeControl = 0x10,
  OverscanColor = 0x11,
  ColorPlaneEnable = 0x12,
  HorizontalPixelPanning = 0x13,
  ColorSelect = 0x14,
};
inline constexpr unsigned kAttrCount = 0x15;
namespace attr {
inline constexpr uint8_t kIndexMask = 0x1F;
inline constexpr uint8_t kPaletteAddressSource = 0x20;  // index port: display on
inline constexpr uint8_t kGraphics = 0x01;              // ModeControl
inline constexpr uint8_t kLineGraphics = 0x04;          // ModeControl: 9th dot of C0-DF
inline constexpr uint8_t kBlink = 0x08;                 // ModeControl
inline constexpr uint8_t k8BitColor = 0x40;             // ModeControl
inline constexpr uint8_t kP54Select = 0x80;             // ModeControl
inline constexpr uint8_t kPaletteMask = 0x3F;
}  // namespace attr

namespace misc {
inline constexpr uint8_t kColorIo = 0x01;  // CRTC at 0x3D4 (else 0x3B4)
inline constexpr uint8_t kRamEnable = 0x02;
inline constexpr uint8_t kOddEvenPage = 0x20;
}  // namespace misc

namespace status1 {
inline constexpr uint8_t kDisplayDisabled = 0x01;
inline constexpr uint8_t kVerticalRetrace = 0x08;
}  // namespace status1

inline constexpr uint8_t kDacMask6 = 0x3F;

}  // namespace sim::vga
