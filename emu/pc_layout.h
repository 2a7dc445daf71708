// The first 64 KiB of the emulated PC, which the core keeps for itself: the
// interrupt vector table and the BIOS data area a PC BIOS leaves behind it,
// the system BIOS's stubs that the vectors point at, the address a call
// returns to, and the stack calls run on. The rest of the first MiB is the
// host's (conventional memory, the VGA window, the option ROM area).
#pragma once

#include <cstdint>

namespace emu::layout {

inline constexpr uint32_t kPrivateBytes = 0x10000;

// Interrupt vector table: 256 far pointers (offset, segment).
inline constexpr uint32_t kVectorTable = 0x0000;
inline constexpr unsigned kVectorCount = 256;
inline constexpr uint32_t kVectorBytes = 4;

// BIOS data area (segment 0040h) and the fields a PC BIOS fills in before
// it runs option ROMs.
inline constexpr uint32_t kBiosData = 0x0400;
inline constexpr uint32_t kBiosDataBytes = 0x100;
namespace bda {
inline constexpr uint32_t kEbdaSegment = 0x0E;  // word; 0: no extended data area
inline constexpr uint32_t kEquipment = 0x10;    // word
inline constexpr uint32_t kMemoryKiB = 0x13;    // word: conventional memory below the EBDA
inline constexpr uint32_t kKeyboardBufferHead = 0x1A;
inline constexpr uint32_t kKeyboardBufferTail = 0x1C;
inline constexpr uint32_t kTimerTicks = 0x6C;  // dword
inline constexpr uint32_t kMidnight = 0x70;    // byte: nonzero once the tick count passed midnight
inline constexpr uint32_t kKeyboardBufferStart = 0x80;
inline constexpr uint32_t kKeyboardBufferEnd = 0x82;
inline constexpr uint16_t kKeyboardBufferFirst = 0x1E;  // offsets in segment 0040h
inline constexpr uint16_t kKeyboardBufferLast = 0x3E;
// Equipment word: one diskette drive, initial video mode 80x25 colour.
inline constexpr uint16_t kEquipmentDiskette = 0x0001;
inline constexpr uint16_t kEquipmentColour80 = 0x0020;
inline constexpr uint16_t kConventionalKiB = 640;
}  // namespace bda

// A buffer for the core's own calls into a ROM (a VBE mode information
// block), between the BIOS data area and the stubs.
inline constexpr uint32_t kScratch = 0x0500;
inline constexpr uint32_t kScratchBytes = 0x100;

// The system BIOS's interrupt handlers: one IRET per vector at
// kStubSegment:vector, so that the processor knows which service a ROM
// reached, by INT or by chaining to the previous handler.
inline constexpr uint16_t kStubSegment = 0x0060;
inline constexpr uint32_t kStubBase = uint32_t(kStubSegment) << 4;
// Where every call returns: a HLT after the stubs.
inline constexpr uint16_t kStopOffset = 0x0100;
inline constexpr uint32_t kStopAddress = kStubBase + kStopOffset;
inline constexpr uint32_t kStubAreaEnd = kStopAddress + 1;

// The stack: SS 0, growing down from the top of the private area.
inline constexpr uint16_t kStackSegment = 0x0000;
inline constexpr uint32_t kStackTop = 0xFFF0;
inline constexpr uint32_t kStackBottom = 0x1000;

inline constexpr uint8_t kIretOpcode = 0xCF;
inline constexpr uint8_t kHltOpcode = 0xF4;

}  // namespace emu::layout
