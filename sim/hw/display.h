// The monitor: turns the controller's state into the picture it would show
// now. The VGA core's scan-out (text, 16-colour planar, 256-colour) or, when
// DISPI is enabled, the linear frame buffer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/hw/dispi.h"
#include "sim/hw/image.h"
#include "sim/hw/vga_core.h"

namespace sim {

enum class ScanoutKind : uint8_t {
  Blank,        // screen off, sequencer held in reset, or no signal
  Border,       // attribute controller palette access: only the overscan colour
  Text,         // alphanumeric: glyphs from plane 2
  Planar16,     // 16-colour planar graphics (modes 0Dh-12h)
  Chain256,     // 256-colour graphics (mode 13h)
  FrameBuffer,  // DISPI enabled: linear frame buffer
};

struct Scanout {
  ScanoutKind kind = ScanoutKind::Blank;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bpp = 0;  // FrameBuffer only
};

// A colour component of a direct-colour pixel value as the RAMDAC reads
// it: `size` bits (1 to 8) from bit `position`.
struct ScanoutField {
  uint8_t position = 0;
  uint8_t size = 8;
};

// How a card scans out the pixels of one of its direct-colour modes,
// known by the geometry DISPI is set to. A field narrower than 8 bits is
// shown at full scale: its bits repeated into the low ones of the
// 8-bit DAC input (7-bit 7Fh is FFh).
struct DirectColourFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bpp = 0;
  ScanoutField red, green, blue;
};

struct DisplayOptions {
  // The text cursor blinks; draw it in its visible phase when true.
  bool textCursor = false;
  // Byte order of 24- and 32-bit frame-buffer pixels: blue in the lowest
  // byte (the usual order), or red there, as some cards' RAMDACs scan out.
  bool redInLowByte = false;
  // Modes whose 24- or 32-bit pixels follow their own layout; others
  // follow the byte order above.
  std::vector<DirectColourFormat> directColourFormats = {};
};

// What the VGA core / DISPI registers describe right now.
Scanout DescribeScanout(const VgaCore& vga, const Dispi& dispi, std::span<const uint8_t> vram);
Image RenderDisplay(const VgaCore& vga, const Dispi& dispi, std::span<const uint8_t> vram,
                    const DisplayOptions& options = {});

// DAC components to 8 bits: 6-bit values as (v << 2) | (v >> 4), so 0x3F
// gives 0xFF; 8-bit DAC values as they are.
Rgb DacColour(const VgaCore& vga, uint8_t index);

}  // namespace sim
