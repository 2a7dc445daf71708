/*
 * Holds the complete register sets for two VGA modes, 03h and 12h, and computes the colours of the
 * 16-colour DAC table. Both mode tables are built at compile time and share one attribute palette,
 * whose values select DAC entries. Those entries get their colour from EgaDacEntry, so palette and
 * DAC must be loaded together for the right colours.
 */
#include "sim/bios/vga_tables.h"

namespace sim::bios {
namespace {

constexpr uint8_t kTwoThirds = 42;
constexpr uint8_t kOneThird = 21;

// The standard attribute palette of the 16-colour modes: colour 6 is brown
// (DAC entry 14h), 8-15 the bright colours (38h-3Fh).
constexpr std::array<uint8_t, 16> kEgaAttributePalette{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                                       0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// The first 16 registers are the palette; the rest are the controls, of which only mode control
// and panning differ between modes.
constexpr std::array<uint8_t, vga::kAttrCount> AttributeTable(uint8_t modeControl, uint8_t panning) {
  std::array<uint8_t, vga::kAttrCount> table{};
  for (unsigned i = 0; i < kEgaAttributePalette.size(); ++i) {
    table[i] = kEgaAttributePalette[i];
  }
  table[static_cast<unsigned>(vga::Attr::ModeControl)] = modeControl;
  table[static_cast<unsigned>(vga::Attr::OverscanColor)] = 0x00;
  table[static_cast<unsigned>(vga::Attr::ColorPlaneEnable)] = 0x0F;
  table[static_cast<unsigned>(vga::Attr::HorizontalPixelPanning)] = panning;
  table[static_cast<unsigned>(vga::Attr::ColorSelect)] = 0x00;
  return table;
}

constexpr VgaModeTable kMode03{
    .mode = 0x03,
    .text = true,
    .memoryBase = 0xB8000,
    .clearBytes = 0x8000,
    .miscOutput = 0x67,  // colour I/O, RAM on, 28 MHz clock, 400 lines
    .sequencer = {0x03, 0x00, 0x03, 0x00, 0x02},
    .crtc = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
             0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    .graphics = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    .attribute = AttributeTable(0x0C, 0x08),  // blink, line graphics; 9-dot panning
};

// The 64 KiB cleared cover the visible 38400 bytes (80 x 480) of each plane.
constexpr VgaModeTable kMode12{
    .mode = 0x12,
    .text = false,
    .memoryBase = vga::kWindowBase,
    .clearBytes = 0x10000,
    .miscOutput = 0xE3,  // colour I/O, RAM on, 25 MHz clock, 480 lines
    .sequencer = {0x03, 0x01, 0x0F, 0x00, 0x06},
    .crtc = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF},
    .graphics = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
    .attribute = AttributeTable(0x01, 0x00),  // graphics
};

}  // namespace

// Returns a copy, or nothing for a number without a table, which callers must check before
// touching registers.
std::optional<VgaModeTable> FindVgaMode(uint8_t mode) {
  for (const VgaModeTable& table : {kMode03, kMode12}) {
    if (table.mode == mode) {
      return table;
    }
  }
  return std::nullopt;
}

// Entry 14h has bits 2 and 4 set: red 42, green 21, blue 0, which is brown. Entry 3Fh gives 63
// three times, the 6-bit maximum.
std::array<uint8_t, 3> EgaDacEntry(uint8_t entry) {
  auto component = [entry](unsigned highBit, unsigned lowBit) {
    return static_cast<uint8_t>(((entry >> highBit) & 1) * kTwoThirds + ((entry >> lowBit) & 1) * kOneThird);
  };
  return {component(2, 5), component(1, 4), component(0, 3)};
}

}  // namespace sim::bios
