// The first MiB as the emulated PC's ROM sees it, one layout for both hosts
// (docs/low_memory.md draws it). The core keeps the first 64 KiB for itself:
// the interrupt vector table and the BIOS data area a PC BIOS leaves behind
// it, a scratch buffer, the system BIOS's stubs (one per vector, the stop
// address every call returns to and the entries of the PMM, the BIOS32
// directory, the PCI BIOS's 32-bit interface and the PnP BIOS), the buffer a
// host copies a caller's block into, and the stack calls run on. Above it
// the POST memory manager's conventional pool and, at the top of base
// memory, the extended BIOS data area belong to the PC as well: a host never
// hands them out. The rest of the first MiB is the host's (conventional
// memory, the VGA window, the option ROM area), but for the system BIOS's
// tables in the F000h segment, which the core writes before every call.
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
inline constexpr uint32_t kEbdaSegment = 0x0E;  // word: the extended BIOS data area's segment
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
// The far-called entries, each a RETF (in kStubSegment) that the system
// BIOS serves before it runs: the POST memory manager's (real mode), the
// BIOS32 service directory's and the PCI BIOS's 32-bit interface (32-bit
// protected mode, flat), the PnP BIOS's (real or 16-bit protected mode).
inline constexpr uint16_t kPmmEntryOffset = 0x0110;
inline constexpr uint16_t kBios32EntryOffset = 0x0120;
inline constexpr uint16_t kPci32EntryOffset = 0x0130;
inline constexpr uint16_t kPnpEntryOffset = 0x0140;
inline constexpr uint32_t kStubAreaEnd = kStubBase + 0x0150;
// The PCI BIOS's 32-bit service as the BIOS32 directory describes it: its
// base, its length and the entry's offset from the base.
inline constexpr uint32_t kPci32ServiceBase = kStubBase;
inline constexpr uint32_t kPci32ServiceBytes = kStubAreaEnd - kStubBase;

// Where a host puts a copy of the block a caller passes at ES:DI (a VBE
// information block, an EDID), when the caller's own memory is not what
// the ROM sees: memory no ROM owns.
inline constexpr uint32_t kCallerBuffer = 0x1000;
inline constexpr uint32_t kCallerBufferBytes = 0x1000;

// The stack: SS 0, growing down from the top of the private area.
inline constexpr uint16_t kStackSegment = 0x0000;
inline constexpr uint32_t kStackTop = 0xFFF0;
inline constexpr uint32_t kStackBottom = 0x2000;

// The POST memory manager's conventional-memory pool: below base memory's
// top, so that a ROM that takes memory by lowering 40:13h takes it from
// above the pool, as from a PC's free base memory.
inline constexpr uint32_t kPmmConventionalBase = 0x80000;
inline constexpr uint32_t kPmmConventionalBytes = 0x10000;
// What a host sets aside above 1 MiB for the extended-memory pool.
inline constexpr uint32_t kPmmExtendedBytes = 4u << 20;

// The extended BIOS data area at the top of base memory, as a PC BIOS
// leaves one: its size in KiB in its first byte, its segment at 40:0Eh,
// and 40:13h (and INT 12h) the base memory below it.
inline constexpr uint32_t kEbdaBase = 0x9FC00;
inline constexpr uint32_t kEbdaBytes = 0x400;
inline constexpr uint32_t kConventionalEnd = 0xA0000;  // the VGA window begins
inline constexpr uint16_t kBaseMemoryKiB = kEbdaBase / 1024;

// The option ROM area a PC BIOS shadows option ROMs into.
inline constexpr uint32_t kOptionRomBase = 0xC0000;
inline constexpr uint32_t kOptionRomEnd = 0xE0000;

// The system BIOS's tables, on 16-byte boundaries in the F000h segment
// where ROMs look for them: the POST memory manager's "$PMM", the BIOS32
// service directory "_32_" and the PnP BIOS's "$PnP" installation check.
inline constexpr uint16_t kSystemBiosSegment = 0xF000;
inline constexpr uint32_t kSystemBiosBase = 0xF0000;
inline constexpr uint32_t kPmmStructure = 0xFE000;
inline constexpr uint32_t kBios32Directory = 0xFE010;
inline constexpr uint32_t kPnpStructure = 0xFE020;
inline constexpr uint32_t kSystemBiosTablesEnd = 0xFE050;

inline constexpr uint8_t kIretOpcode = 0xCF;
inline constexpr uint8_t kHltOpcode = 0xF4;
inline constexpr uint8_t kRetfOpcode = 0xCB;

static_assert(kStopAddress < kStubBase + kPmmEntryOffset && kStubBase + kPnpEntryOffset < kStubAreaEnd);
static_assert(kStubAreaEnd <= kCallerBuffer && kCallerBuffer + kCallerBufferBytes <= kStackBottom);
static_assert(kPmmConventionalBase + kPmmConventionalBytes <= kEbdaBase && kEbdaBase + kEbdaBytes == kConventionalEnd);
static_assert(kBaseMemoryKiB * 1024u == kEbdaBase);

}  // namespace emu::layout
