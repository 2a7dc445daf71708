/*
 * Programs a standard VGA mode from a register table and fills the character generator, using port
 * cycles and writes to the legacy memory window. SetVgaMode runs the sequencer, CRTC, graphics
 * controller and palette steps in turn, and then touches video memory, because clearing the screen
 * depends on the mapping those registers establish. The picture is blanked early in the sequencer
 * step and returns only with the last two register writes. LoadRomFont also works on a mode that
 * is already running, since it puts back the mapping it changes.
 */
#include "sim/bios/vga_mode_set.h"

#include <algorithm>
#include <vector>

#include "sim/bios/rom_font.h"

namespace sim::bios {
namespace {

using vga::Crtc;
using vga::Gc;
using vga::Port;
using vga::Seq;

constexpr uint8_t kSeqSyncReset = 0x01;  // Reset register: hold the sequencer
constexpr uint8_t kPlane2 = 0x04;        // map mask / read map of the font plane
constexpr uint8_t kReadPlane2 = 2;
constexpr uint8_t kMemPlaneAccess = vga::seq::kMemExtended | vga::seq::kMemOddEvenOff;
constexpr uint8_t kGcWriteMode0 = 0x00;
constexpr uint8_t kGcMapA0000 = 1 << vga::gc::kMemoryMapShift;  // 64 KiB at A0000h, no chaining
constexpr uint32_t kGlyphStride = 32;                           // plane 2 keeps 32 scan lines per character
constexpr uint8_t kBlankCharacter = 0x20;
constexpr uint8_t kLightGreyOnBlack = 0x07;
constexpr uint8_t kCellHeight16 = 15;  // max scan line register holds height - 1
constexpr uint8_t kCursorStart16 = 0x0D;
constexpr uint8_t kCursorEnd16 = 0x0E;
constexpr unsigned kDacEntries = 256;

// Character map b starts at (b mod 4) x 16 KiB + (b / 4) x 8 KiB in plane 2.
uint32_t FontBlockOffset(uint8_t block) { return uint32_t(block & 3) << 14 | uint32_t(block >> 2) << 13; }

// The clock selected by the miscellaneous output register changes here, so the sequencer is held
// in reset from the first write to the last. Index 0 of the table is therefore written at the end
// and index 1 gets its final value only in SetVgaMode.
void ProgramSequencer(VgaPorts& ports, const VgaModeTable& mode) {
  ports.SetSeq(Seq::Reset, kSeqSyncReset);
  ports.Out(Port::MiscOutputWrite, mode.miscOutput);
  // Screen off while the rest is programmed.
  ports.SetSeq(Seq::ClockingMode, mode.sequencer[1] | vga::seq::kClockScreenOff);
  for (unsigned i = 2; i < vga::kSeqCount; ++i) {
    ports.SetSeq(static_cast<Seq>(i), mode.sequencer[i]);
  }
  ports.SetSeq(Seq::Reset, mode.sequencer[0]);
}

void ProgramCrtc(VgaPorts& ports, const VgaModeTable& mode) {
  // Registers 0-7 stay locked while the protect bit of register 11h is set.
  ports.SetCrtc(Crtc::VerticalRetraceEnd, ports.Crtc(Crtc::VerticalRetraceEnd) & ~vga::crtc::kProtect);
  // Ascending order matters: register 11h follows 0-7, so a table value that sets the protect bit
  // again cannot lock out registers still to be written.
  for (unsigned i = 0; i < vga::kCrtcCount; ++i) {
    ports.SetCrtc(static_cast<Crtc>(i), mode.crtc[i]);
  }
}

void ProgramPalette(VgaPorts& ports, const VgaModeTable& mode) {
  for (unsigned i = 0; i < vga::kAttrCount; ++i) {
    ports.SetAttr(static_cast<uint8_t>(i), mode.attribute[i]);
  }
  // Value-initialised, so entries 64-255 are loaded as black instead of keeping colours from an
  // earlier mode.
  std::vector<std::array<uint8_t, 3>> dac(kDacEntries);
  for (unsigned i = 0; i < kEgaDacEntries; ++i) {
    dac[i] = EgaDacEntry(static_cast<uint8_t>(i));
  }
  // The mask is ANDed with each pixel's DAC index; FFh lets all 256 entries be reached.
  ports.Out(Port::DacPelMask, 0xFF);
  ports.SetDac(0, dac);
}

void ClearScreen(VgaPorts& ports, const VgaModeTable& mode) {
  // Zero bytes serve graphics modes as they are; text modes need a space and a visible attribute
  // in each cell, because attribute 0 would hide later text that sets only the character.
  std::vector<uint8_t> blank(mode.clearBytes, 0);
  if (mode.text) {
    // Testing i + 1 keeps the pair inside the buffer for an odd size and skips the loop for an
    // empty one.
    for (size_t i = 0; i + 1 < blank.size(); i += 2) {
      blank[i] = kBlankCharacter;
      blank[i + 1] = kLightGreyOnBlack;
    }
  }
  ports.Io().Write(mode.memoryBase, blank.data(), blank.size());
}

}  // namespace

void SetVgaMode(VgaPorts& ports, const VgaModeTable& mode, bool keepMemory) {
  ports.SetDispi(DispiIndex::Enable, 0);
  ProgramSequencer(ports, mode);
  ProgramCrtc(ports, mode);
  for (unsigned i = 0; i < vga::kGcCount; ++i) {
    ports.SetGc(static_cast<Gc>(i), mode.graphics[i]);
  }
  ProgramPalette(ports, mode);
  // Loaded even with keepMemory, because graphics pixels share plane 2 with the font. It follows
  // the register steps so that the mapping LoadRomFont saves and restores is the new mode's, which
  // ClearScreen then uses.
  if (mode.text) {
    LoadRomFont(ports, 0);
  }
  if (!keepMemory) {
    ClearScreen(ports, mode);
  }
  ports.SetSeq(Seq::ClockingMode, mode.sequencer[1]);
  ports.EnableDisplay();
}

void LoadRomFont(VgaPorts& ports, uint8_t block) {
  // These five registers decide how processor addresses reach the planes; they must be read before
  // the first change below.
  const uint8_t mapMask = ports.Seq(Seq::MapMask);
  const uint8_t memoryMode = ports.Seq(Seq::MemoryMode);
  const uint8_t readMap = ports.Gc(Gc::ReadMapSelect);
  const uint8_t graphicsMode = ports.Gc(Gc::GraphicsMode);
  const uint8_t misc = ports.Gc(Gc::Miscellaneous);

  // Plane 2 alone, addressed linearly at A0000h.
  ports.SetSeq(Seq::MapMask, kPlane2);
  // Text modes use odd/even addressing, which would spread consecutive font bytes over different
  // planes.
  ports.SetSeq(Seq::MemoryMode, kMemPlaneAccess);
  ports.SetGc(Gc::ReadMapSelect, kReadPlane2);
  ports.SetGc(Gc::GraphicsMode, kGcWriteMode0);
  ports.SetGc(Gc::Miscellaneous, kGcMapA0000);

  // Each glyph fills the start of its 32-byte cell and the rest stays zero. Character 41h, for
  // example, starts at 41h x 32 = 820h.
  std::vector<uint8_t> cells(kRomFontGlyphs * kGlyphStride, 0);
  for (size_t code = 0; code < kRomFontGlyphs; ++code) {
    std::copy(kRomFont8x16[code].begin(), kRomFont8x16[code].end(), cells.begin() + code * kGlyphStride);
  }
  // Block 5 goes to 4000h + 2000h = 6000h. The block number is not checked here, so callers must
  // keep it within 0-7.
  ports.Io().Write(vga::kWindowBase + FontBlockOffset(block), cells.data(), cells.size());

  ports.SetSeq(Seq::MapMask, mapMask);
  ports.SetSeq(Seq::MemoryMode, memoryMode);
  ports.SetGc(Gc::ReadMapSelect, readMap);
  ports.SetGc(Gc::GraphicsMode, graphicsMode);
  ports.SetGc(Gc::Miscellaneous, misc);
}

void ActivateCellHeight16(VgaPorts& ports) {
  uint8_t maxScan = ports.Crtc(Crtc::MaxScanLine);
  // Only the cell height is replaced; the upper bits of this register belong to other CRTC
  // settings and must survive.
  ports.SetCrtc(Crtc::MaxScanLine, (maxScan & ~vga::crtc::kScanLineMask) | kCellHeight16);
  ports.SetCrtc(Crtc::CursorStart, kCursorStart16);
  ports.SetCrtc(Crtc::CursorEnd, kCursorEnd16);
}

}  // namespace sim::bios
