// The monitor. The VGA path follows the hardware's scan-out: the CRTC walks
// memory addresses (byte, word or double-word mode), the planes give pixel
// bits or character/attribute/glyph bytes, the attribute controller maps
// them to a DAC index, the DAC gives the colour. With DISPI enabled the
// frame buffer is read in the geometry of the DISPI registers.
#include "sim/hw/display.h"

#include <algorithm>

namespace sim {

namespace {

using vga::Attr;
using vga::Crtc;

// The mask lets a caller pass a value with foreign bits above the field: the 16-bit case of
// FrameBufferPixel hands over v >> 5, whose bits 6 and 7 still belong to red.
constexpr uint8_t Scale6(uint8_t v) {
  v &= vga::kDacMask6;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}
// Widens 5 bits to 8 by copying the top three into the low end, so 0x10 gives 0x84 and 31 gives
// 0xFF. Bits above the field are dropped, so callers only need to shift.
constexpr uint8_t Scale5(uint32_t v) { return static_cast<uint8_t>(((v & 31) << 3) | ((v & 31) >> 2)); }

// Offsets of the eight character maps in plane 2.
constexpr uint32_t kFontMapOffset[8] = {0x0000, 0x4000, 0x8000, 0xC000, 0x2000, 0x6000, 0xA000, 0xE000};
// Each character owns 32 bytes whatever the font height, so a map of 256 characters takes 8 KiB,
// the spacing of the offsets above.
constexpr uint32_t kGlyphStride = 32;
// Characters in this range carry their eighth column into the ninth dot, so that horizontal box
// lines join between cells.
constexpr uint8_t kLineGraphicsFirst = 0xC0;
constexpr uint8_t kLineGraphicsLast = 0xDF;

struct Timing {
  uint32_t width;
  uint32_t height;     // lines shown after double scanning
  uint32_t dots;       // dots per character clock: 8 or 9
  uint32_t repeat;     // scan lines per row of pixels (graphics)
  uint32_t rowHeight;  // scan lines per text row
};

// Derives the picture size from the registers. Width and height count pixels of the finished
// image, with repeated scan lines already divided out, so the renderers draw each row once.
Timing ReadTiming(const VgaCore& vga) {
  Timing t{};
  const uint8_t overflow = vga.Crtc(Crtc::Overflow);
  // Bits 8 and 9 of the last visible line sit in the overflow register. The registers hold the
  // count minus one: a low byte of 0xDF with bit 8 set is 0x1DF, which makes 480 lines.
  const uint32_t lines = (vga.Crtc(Crtc::VerticalDisplayEnd) | ((overflow & vga::crtc::kOverflowVde8) << 7) |
                          ((overflow & vga::crtc::kOverflowVde9) << 3)) +
                         1;
  const uint8_t maxScan = vga.Crtc(Crtc::MaxScanLine);
  const uint32_t doubled = (maxScan & vga::crtc::kDoubleScan) ? 2 : 1;
  t.dots = (vga.Seq(vga::Seq::ClockingMode) & vga::seq::kClock8Dot) ? 8 : 9;
  const uint32_t chars = vga.Crtc(Crtc::HorizontalDisplayEnd) + 1u;
  const bool graphics = vga.Attr(Attr::ModeControl) & vga::attr::kGraphics;
  // Nine-dot cells exist only in text; a graphics byte always gives eight pixels.
  if (graphics) t.dots = 8;
  t.width = chars * t.dots;
  // A 256-colour pixel lasts two dots, so 80 characters of 8 dots give 320 pixels.
  if (graphics && (vga.Attr(Attr::ModeControl) & vga::attr::k8BitColor)) t.width /= 2;
  t.rowHeight = (maxScan & vga::crtc::kScanLineMask) + 1u;
  // In graphics the row height acts as a repeat count: 400 lines with a maximum scan line of 1 and
  // no doubling make 200 rows. In text it is the cell height, so only double scanning reduces the
  // lines.
  t.repeat = graphics ? t.rowHeight * doubled : 1;
  t.height = graphics ? lines / t.repeat : lines / doubled;
  return t;
}

// The plane offset the CRTC fetches for memory address `ma`.
uint32_t CrtcAddress(const VgaCore& vga, uint32_t ma) {
  // Double-word mode is tested first and overrides the byte mode bit. Each result is cut to 16
  // bits, so a picture running past the end wraps to the start of the plane.
  if (vga.Crtc(Crtc::UnderlineLocation) & vga::crtc::kDoubleWord) return (ma << 2) & 0xFFFF;
  const uint8_t mode = vga.Crtc(Crtc::ModeControl);
  if (mode & vga::crtc::kByteMode) return ma & 0xFFFF;
  // Word mode doubles the address and feeds a high bit back into bit 0. With bit 13 selected,
  // 0x2000 becomes 0x4001.
  const unsigned wrapBit = (mode & vga::crtc::kAddressWrap) ? 15 : 13;
  return ((ma << 1) | ((ma >> wrapBit) & 1)) & 0xFFFF;
}

uint32_t StartAddress(const VgaCore& vga) {
  return (static_cast<uint32_t>(vga.Crtc(Crtc::StartAddressHigh)) << 8) | vga.Crtc(Crtc::StartAddressLow);
}

// A 4-bit pixel value through the attribute controller to a DAC index.
uint8_t AttributeToDac(const VgaCore& vga, uint8_t value) {
  // Planes switched off here count as 0 bits, so the value still picks one of the 16 palette
  // registers.
  const uint8_t enabled = value & vga.Attr(Attr::ColorPlaneEnable) & 0x0F;
  uint8_t index = vga.Attr(enabled);
  const uint8_t colorSelect = vga.Attr(Attr::ColorSelect);
  // Colour select can replace palette bits 4 and 5, and its bits 2 and 3 supply DAC bits 6 and 7
  // in either case. Palette 0x3F with colour select 0x0E gives 0x2F after this step and 0xEF at
  // the end.
  if (vga.Attr(Attr::ModeControl) & vga::attr::kP54Select) {
    index = static_cast<uint8_t>((index & 0x0F) | ((colorSelect & 0x03) << 4));
  }
  return static_cast<uint8_t>(index | ((colorSelect & 0x0C) << 4));
}

Rgb Shade(const VgaCore& vga, uint8_t dacIndex) { return DacColour(vga, dacIndex & vga.PelMask()); }

void RenderText(const VgaCore& vga, const Timing& t, const DisplayOptions& options, Image& image) {
  const uint32_t start = StartAddress(vga);
  const uint32_t stride = vga.Crtc(Crtc::Offset) * 2u;
  const uint8_t mapSelect = vga.Seq(vga::Seq::CharacterMapSelect);
  // The map numbers are split: bits 2, 3 and 5 select map A, bits 0, 1 and 4 select map B. The
  // separate bit is the high one of the three.
  const uint32_t mapA = kFontMapOffset[((mapSelect >> 2) & 3) | ((mapSelect >> 3) & 4)];
  const uint32_t mapB = kFontMapOffset[(mapSelect & 3) | ((mapSelect >> 2) & 4)];
  const uint8_t mode = vga.Attr(Attr::ModeControl);
  const bool blink = mode & vga::attr::kBlink;
  const bool lineGraphics = mode & vga::attr::kLineGraphics;
  const uint32_t cursor =
      (static_cast<uint32_t>(vga.Crtc(Crtc::CursorLocationHigh)) << 8) | vga.Crtc(Crtc::CursorLocationLow);
  const uint8_t cursorStart = vga.Crtc(Crtc::CursorStart);
  const uint8_t cursorEnd = vga.Crtc(Crtc::CursorEnd) & vga::crtc::kScanLineMask;
  const bool cursorOn = options.textCursor && !(cursorStart & vga::crtc::kCursorOff);
  const uint32_t columns = t.width / t.dots;
  for (uint32_t y = 0; y < t.height; ++y) {
    const uint32_t row = y / t.rowHeight;
    const uint32_t line = y % t.rowHeight;
    for (uint32_t col = 0; col < columns; ++col) {
      const uint32_t ma = start + row * stride + col;
      const uint32_t addr = CrtcAddress(vga, ma);
      const uint8_t ch = vga.Plane(0, addr);
      const uint8_t at = vga.Plane(1, addr);
      // Attribute bit 3 picks the font as well as being part of the foreground colour below. The
      // two maps look the same only when both selectors name the same one.
      const uint32_t font = (at & 0x08) ? mapA : mapB;
      uint8_t bits = line < kGlyphStride ? vga.Plane(2, font + ch * kGlyphStride + line) : 0;
      // The cursor is compared with the address before CrtcAddress transforms it, because the
      // cursor registers count character positions. A start line beyond the end line draws
      // nothing.
      if (cursorOn && ma == cursor && line >= (cursorStart & vga::crtc::kScanLineMask) && line <= cursorEnd) {
        bits = 0xFF;
      }
      const bool ninth = lineGraphics && ch >= kLineGraphicsFirst && ch <= kLineGraphicsLast && (bits & 1);
      const Rgb fg = Shade(vga, AttributeToDac(vga, at & 0x0F));
      // With blinking on, attribute bit 7 is no longer a colour bit: attribute 0x9F has background
      // 1 instead of 9. Blinking characters are drawn in their visible phase.
      const Rgb bg = Shade(vga, AttributeToDac(vga, (at >> 4) & (blink ? 0x07 : 0x0F)));
      for (uint32_t dot = 0; dot < t.dots; ++dot) {
        const bool on = dot < 8 ? ((bits >> (7 - dot)) & 1) != 0 : ninth;
        image.SetPixel(col * t.dots + dot, y, on ? fg : bg);
      }
    }
  }
}

void RenderPlanar(const VgaCore& vga, const Timing& t, Image& image) {
  const uint32_t start = StartAddress(vga);
  const uint32_t stride = vga.Crtc(Crtc::Offset) * 2u;
  for (uint32_t y = 0; y < t.height; ++y) {
    for (uint32_t x = 0; x < t.width; ++x) {
      // One address serves eight pixels in all four planes, leftmost in bit 7, and plane p
      // supplies bit p of the value. Pixel 10 is bit 5 of the second byte.
      const uint32_t addr = CrtcAddress(vga, start + y * stride + x / 8);
      const unsigned bit = 7 - (x & 7);
      uint8_t value = 0;
      for (unsigned p = 0; p < VgaCore::kPlanes; ++p) value |= ((vga.Plane(p, addr) >> bit) & 1) << p;
      image.SetPixel(x, y, Shade(vga, AttributeToDac(vga, value)));
    }
  }
}

void RenderChain256(const VgaCore& vga, const Timing& t, Image& image) {
  const uint32_t start = StartAddress(vga);
  const uint32_t stride = vga.Crtc(Crtc::Offset) * 2u;
  for (uint32_t y = 0; y < t.height; ++y) {
    for (uint32_t x = 0; x < t.width; ++x) {
      // Four pixels share an address, one per plane: x = 6 reads plane 2 at the second address.
      // The byte is already a DAC index, so the attribute palette is skipped.
      const uint32_t addr = CrtcAddress(vga, start + y * stride + x / 4);
      image.SetPixel(x, y, Shade(vga, vga.Plane(x & 3, addr)));
    }
  }
}

// Does no bounds check; the frame-buffer path relies on FrameBufferFits having been passed first.
uint32_t Little(std::span<const uint8_t> bytes, uint64_t at, unsigned count) {
  uint32_t value = 0;
  for (unsigned i = 0; i < count; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

// A field's bits repeated from the top until 8 are filled.
uint8_t WidenField(uint32_t value, const ScanoutField& field) {
  // The lower bound also ends the loop below, since a size of 0 would never advance `filled`.
  const unsigned size = std::clamp<unsigned>(field.size, 1, 8);
  const uint32_t bits = field.position >= 32 ? 0 : (value >> field.position) & ((1u << size) - 1);
  uint32_t wide = 0;
  unsigned filled = 0;
  // May overshoot 8 bits; the surplus is shifted out at the end. The 5-bit field 10110 becomes
  // 1011010110, then 10110101.
  for (; filled < 8; filled += size) wide = (wide << size) | bits;
  return static_cast<uint8_t>(wide >> (filled - 8));
}

// The first match wins. The result points into `options`, so it is valid only while that list is
// unchanged.
const DirectColourFormat* FormatFor(const Dispi::Geometry& g, const DisplayOptions& options) {
  for (const DirectColourFormat& format : options.directColourFormats) {
    if (format.width == g.xres && format.height == g.yres && format.bpp == g.bpp) return &format;
  }
  return nullptr;
}

Rgb FrameBufferPixel(const VgaCore& vga, std::span<const uint8_t> vram, uint64_t at, uint32_t bpp, bool redInLowByte,
                     const DirectColourFormat* format) {
  // A matching format takes precedence over `redInLowByte`, but has no effect at other depths.
  if (format != nullptr && (bpp == 24 || bpp == 32)) {
    const uint32_t value = Little(vram, at, bpp / 8);
    return {WidenField(value, format->red), WidenField(value, format->green), WidenField(value, format->blue)};
  }
  switch (bpp) {
    case 8: return DacColour(vga, vram[at]);
    case 15: {
      const uint32_t v = Little(vram, at, 2);
      return {Scale5(v >> 10), Scale5(v >> 5), Scale5(v)};
    }
    case 16: {
      const uint32_t v = Little(vram, at, 2);
      return {Scale5(v >> 11), Scale6(static_cast<uint8_t>(v >> 5)), Scale5(v)};
    }
    default:  // 24 and 32: B, G, R (, unused), or R, G, B (, unused)
      if (redInLowByte) return {vram[at], vram[at + 1], vram[at + 2]};
      return {vram[at + 2], vram[at + 1], vram[at]};
  }
}

// DISPI's 4-bit mode: the VGA planes, DISPI's geometry, eight pixels a byte.
void RenderDispiPlanar(const VgaCore& vga, const Dispi::Geometry& g, Image& image) {
  // Bytes per line in one plane. The geometry's pitch counts width / 2 for this depth, so it can't
  // be used here: 800 pixels need 100 bytes per plane.
  const uint32_t stride = g.virtWidth / 8;
  for (uint32_t y = 0; y < g.yres; ++y) {
    for (uint32_t x = 0; x < g.xres; ++x) {
      const uint32_t px = x + g.xOffset;
      const uint32_t addr = (y + g.yOffset) * stride + px / 8;
      const unsigned bit = 7 - (px & 7);
      uint8_t value = 0;
      for (unsigned p = 0; p < VgaCore::kPlanes; ++p) value |= ((vga.Plane(p, addr) >> bit) & 1) << p;
      image.SetPixel(x, y, Shade(vga, AttributeToDac(vga, value)));
    }
  }
}

bool FrameBufferFits(const Dispi::Geometry& g, size_t vramSize) {
  // Also keeps `g.yres - 1` below from wrapping around.
  if (g.xres == 0 || g.yres == 0) return false;
  // This depth reads the VGA planes, so the limit is the plane size and not the video memory.
  if (g.bpp == 4) return static_cast<uint64_t>(g.virtWidth / 8) * (g.yres + g.yOffset) <= VgaCore::kPlaneSize;
  // The last line counts only up to its last visible pixel. For 800x600 at 32 bpp in a 1024-wide
  // virtual screen that is 599 * 4096 + 3200 = 2456704 bytes.
  const uint64_t end =
      g.start + static_cast<uint64_t>(g.yres - 1) * g.pitch + static_cast<uint64_t>(g.xres) * g.bytesPerPixel;
  return end <= vramSize;
}

}  // namespace

Rgb DacColour(const VgaCore& vga, uint8_t index) {
  const std::array<uint8_t, 3> e = vga.Dac(index);
  if (vga.Dac8Bit()) return {e[0], e[1], e[2]};
  return {Scale6(e[0]), Scale6(e[1]), Scale6(e[2])};
}

// The order of the tests matters: DISPI overrides any VGA state, a stopped or blanked sequencer
// hides everything else, and the palette source is checked before the mode bits.
Scanout DescribeScanout(const VgaCore& vga, const Dispi& dispi, std::span<const uint8_t> vram) {
  if (dispi.Enabled()) {
    const Dispi::Geometry g = dispi.Current();
    if (!FrameBufferFits(g, vram.size())) return {};  // no signal
    return {ScanoutKind::FrameBuffer, g.xres, g.yres, g.bpp};
  }
  const bool running = (vga.Seq(vga::Seq::Reset) & vga::seq::kResetBoth) == vga::seq::kResetBoth;
  if (!running || (vga.Seq(vga::Seq::ClockingMode) & vga::seq::kClockScreenOff)) return {};
  const Timing t = ReadTiming(vga);
  if (t.width == 0 || t.height == 0) return {};
  if (!vga.PaletteAddressSource()) return {ScanoutKind::Border, t.width, t.height, 0};
  const uint8_t mode = vga.Attr(Attr::ModeControl);
  if (!(mode & vga::attr::kGraphics)) return {ScanoutKind::Text, t.width, t.height, 0};
  if (mode & vga::attr::k8BitColor) return {ScanoutKind::Chain256, t.width, t.height, 8};
  return {ScanoutKind::Planar16, t.width, t.height, 4};
}

Image RenderDisplay(const VgaCore& vga, const Dispi& dispi, std::span<const uint8_t> vram,
                    const DisplayOptions& options) {
  // Uses the same decision as callers of DescribeScanout, and its fit check bounds the
  // frame-buffer reads below.
  const Scanout scanout = DescribeScanout(vga, dispi, vram);
  if (scanout.kind == ScanoutKind::Blank) return {};
  Image image(scanout.width, scanout.height);
  switch (scanout.kind) {
    case ScanoutKind::FrameBuffer: {
      const Dispi::Geometry g = dispi.Current();
      if (g.bpp == 4) {
        RenderDispiPlanar(vga, g, image);
        break;
      }
      const DirectColourFormat* format = FormatFor(g, options);
      for (uint32_t y = 0; y < g.yres; ++y) {
        const uint64_t row = g.start + static_cast<uint64_t>(y) * g.pitch;
        for (uint32_t x = 0; x < g.xres; ++x) {
          image.SetPixel(x, y,
                         FrameBufferPixel(vga, vram, row + static_cast<uint64_t>(x) * g.bytesPerPixel, g.bpp,
                                          options.redInLowByte, format));
        }
      }
      break;
    }
    case ScanoutKind::Border:
      image = Image(scanout.width, scanout.height, Shade(vga, vga.Attr(Attr::OverscanColor)));
      break;
    // The timing is read again from the same registers, so it matches the image size; SetPixel
    // would throw if it were larger.
    case ScanoutKind::Text: RenderText(vga, ReadTiming(vga), options, image); break;
    case ScanoutKind::Planar16: RenderPlanar(vga, ReadTiming(vga), image); break;
    case ScanoutKind::Chain256: RenderChain256(vga, ReadTiming(vga), image); break;
    case ScanoutKind::Blank: break;
  }
  return image;
}

}  // namespace sim
