// The video BIOS's INT 10h interface as the VGA BIOS, VBE 2.0/3.0 and
// VBE/DDC define it: function numbers, the register values a call is judged
// by, the bits of its arguments, and the sizes of the buffers the calls read
// and fill. One definition for every side of these calls: the driver that
// makes them, the Legacy BIOS provider that carries them to the card's ROM,
// the emulation core, the simulated video BIOS that answers them, the tool
// that reports on them and the tests that script them. Plain definitions
// only, so that freestanding and hosted code alike can include it. The
// blocks the buffers hold are in hw/vbe_blocks.h.
#pragma once

#define VIDEO_BIOS_INTERRUPT 0x10u

// Real-mode addresses: segment x 16 + offset; a far pointer in memory has
// the offset in its low 16 bits and the segment in its high 16.
#define REAL_MODE_SEGMENT_SHIFT 4u
#define FAR_POINTER_SEGMENT_SHIFT 16u
#define FAR_POINTER_OFFSET_MASK 0xFFFFu
#define REAL_MODE_LINEAR(FarPointer)                                                  \
  ((((UINT64)(FarPointer) >> FAR_POINTER_SEGMENT_SHIFT) << REAL_MODE_SEGMENT_SHIFT) + \
   ((FarPointer)&FAR_POINTER_OFFSET_MASK))
// The end of the real-mode address space: nothing the BIOS points at may be
// read at or beyond it.
#define REAL_MODE_ADDRESS_LIMIT 0x100000ull
// The interrupt vector table (0-3FFh) and the BIOS data area (400h-4FFh):
// no BIOS keeps a table there.
#define REAL_MODE_BIOS_DATA_END 0x500ull

// VGA BIOS functions, in AH.
#define BIOS_FUNCTION_SET_MODE 0x00u
#define BIOS_FUNCTION_CHARACTER_GENERATOR 0x11u
// AL of function 00h: the mode number in bits 0-6; bit 7 keeps the display
// memory as it is.
#define BIOS_SET_MODE_NUMBER_MASK 0x7Fu
#define BIOS_SET_MODE_KEEP_MEMORY 0x80u
// AL of function 11h: the ROM's 8 x 16 font into a font block (BL), alone
// or with the CRTC programmed for 16-line cells.
#define BIOS_FONT_LOAD_ROM_8X16_ONLY 0x04u
#define BIOS_FONT_LOAD_ROM_8X16 0x14u
#define BIOS_TEXT_MODE_80X25_COLOUR 0x03u

// VBE functions: AH = 4Fh, AL the function; AX as the caller loads it.
#define VBE_FUNCTION_AH 0x4Fu
#define VBE_GET_CONTROLLER_INFO 0x4F00u
#define VBE_GET_MODE_INFO 0x4F01u
#define VBE_SET_MODE 0x4F02u
#define VBE_GET_CURRENT_MODE 0x4F03u
#define VBE_BANK_WINDOW 0x4F05u
#define VBE_DDC 0x4F15u
#define VBE_FUNCTION_4F17 0x4F17u

// A VBE function succeeded only when AX comes back exactly so: AL = 4Fh
// (function supported) and AH = 00h (call successful). AH = 01h is "function
// call failed", AH = 03h "function invalid in the current video mode".
#define VBE_RETURN_SUCCESS 0x004Fu
#define VBE_RETURN_FAILED 0x014Fu
#define VBE_RETURN_INVALID_IN_CURRENT_MODE 0x034Fu

// 4F01h and 4F02h: the mode number is BX bits 0-8; 4F02h takes these flags
// above it.
#define VBE_MODE_NUMBER_MASK 0x01FFu
#define VBE_MODE_CRTC_TIMINGS 0x0800u         // bit 11: ES:DI holds a CRTCInfoBlock
#define VBE_MODE_LINEAR_FRAME_BUFFER 0x4000u  // bit 14: use the linear frame buffer
#define VBE_MODE_PRESERVE_MEMORY 0x8000u      // bit 15: do not clear the display memory

// 4F05h: BH selects setting or reading the window's position (DX), BL the
// window (0 = A).
#define VBE_BANK_WINDOW_SET 0x00u
#define VBE_BANK_WINDOW_GET 0x01u

// 4F15h: BL selects the DDC function; CX the controller unit.
#define VBE_DDC_REPORT_CAPABILITIES 0x0000u
#define VBE_DDC_READ_EDID 0x0001u
#define VBE_DDC_CONTROLLER_UNIT 0x0002u  // CX: not 0
// BL of the capabilities answer: DDC1 and DDC2 supported, the screen
// blanked while a block is read.
#define VBE_DDC_CAPS_DDC1 0x01u
#define VBE_DDC_CAPS_DDC2 0x02u
#define VBE_DDC_CAPS_SCREEN_BLANKED 0x04u

// The buffers at ES:DI: 4F00h fills a VbeInfoBlock ("VBE2" in its first
// bytes asks for all of it; without, or from a VBE 1.x BIOS, its first 256
// bytes), 4F01h a ModeInfoBlock, 4F02h reads a CRTCInfoBlock, the VBE/DDC
// read fills one EDID block.
#define VBE_INFO_BLOCK_SIZE 512u
#define VBE_INFO_BLOCK_V1_SIZE 256u
#define VBE_MODE_INFO_BLOCK_SIZE 256u
#define VBE_CRTC_INFO_BLOCK_SIZE 59u
#define EDID_BLOCK_SIZE 128u
// The base block starts with 00 FF FF FF FF FF FF 00.
#define EDID_HEADER_SIZE 8u
inline constexpr unsigned char EDID_HEADER[EDID_HEADER_SIZE] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
