// The video BIOS's INT 10h interface as the VGA BIOS, VBE 2.0/3.0 and
// VBE/DDC define it: function numbers, the register values a call is judged
// by, and the sizes of the buffers the calls read and fill. One definition
// for every side of these calls: the driver that makes them, the Legacy
// BIOS provider that carries them to the card's ROM, the tool that reports
// on them and the tests that script them. Plain definitions only, so that
// freestanding and hosted code alike can include it.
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

// VGA BIOS functions, in AH.
#define BIOS_FUNCTION_SET_MODE 0x00u
#define BIOS_FUNCTION_CHARACTER_GENERATOR 0x11u
#define BIOS_FONT_LOAD_ROM_8X16 0x14u  // AL of function 11h
#define BIOS_TEXT_MODE_80X25_COLOUR 0x03u

// VBE functions: AH = 4Fh, AL the function; AX as the caller loads it.
#define VBE_FUNCTION_AH 0x4Fu
#define VBE_GET_CONTROLLER_INFO 0x4F00u
#define VBE_GET_MODE_INFO 0x4F01u
#define VBE_SET_MODE 0x4F02u
#define VBE_GET_CURRENT_MODE 0x4F03u
#define VBE_DDC 0x4F15u
#define VBE_FUNCTION_4F17 0x4F17u

// A VBE function succeeded only when AX comes back exactly so: AL = 4Fh
// (function supported) and AH = 00h (call successful). AH = 01h is "function
// call failed".
#define VBE_RETURN_SUCCESS 0x004Fu
#define VBE_RETURN_FAILED 0x014Fu

// 4F02h: BX holds the mode number with these bits.
#define VBE_MODE_LINEAR_FRAME_BUFFER 0x4000u  // bit 14: use the linear frame buffer
#define VBE_MODE_CRTC_TIMINGS 0x0800u         // bit 11: ES:DI holds a CRTCInfoBlock

// 4F15h: BL selects the DDC function; CX the controller unit.
#define VBE_DDC_REPORT_CAPABILITIES 0x0000u
#define VBE_DDC_READ_EDID 0x0001u
#define VBE_DDC_CONTROLLER_UNIT 0x0002u  // CX: not 0
#define VBE_DDC_CAPS_DDC2 0x02u          // BL bit 1 of the capabilities answer

// The buffers at ES:DI: 4F00h fills a VbeInfoBlock ("VBE2" in its first
// bytes asks for all of it), 4F01h a ModeInfoBlock, 4F02h reads a
// CRTCInfoBlock, the VBE/DDC read fills one EDID block.
#define VBE_INFO_BLOCK_SIZE 512u
#define VBE_MODE_INFO_BLOCK_SIZE 256u
#define VBE_CRTC_INFO_BLOCK_SIZE 59u
#define EDID_BLOCK_SIZE 128u
