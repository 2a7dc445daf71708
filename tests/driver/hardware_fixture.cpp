/*
 * Gives driver tests a device already set up on the VGA back-end, and renders the controller's
 * logged PCI accesses as short text lines. A test can then compare a whole access sequence, in
 * order, with a list of strings.
 */
#include "tests/driver/hardware_fixture.h"

#include <cstdio>

#include "modes/back_end.h"

namespace test {

namespace {

// The table is indexed by the enumeration's value, so its order must follow the enumeration; a
// value out of range gives "?".
const char* WidthName(EFI_PCI_IO_PROTOCOL_WIDTH width) {
  static const char* const kNames[] = {"8",      "16",     "32",    "64",     "Fifo8",  "Fifo16",
                                       "Fifo32", "Fifo64", "Fill8", "Fill16", "Fill32", "Fill64"};
  return width < EfiPciIoWidthMaximum ? kNames[width] : "?";
}

// Register writes show their 16-bit value (index low, data high), so that a
// sequence reads as the graphics controller sees it.
std::string Line(const sim::PciAccess& access) {
  char text[96];
  switch (access.op) {
    case sim::PciOp::IoWrite: {
      // Data bytes 05 02 print as 0205. A write of fewer than two bytes prints 0000, whatever its
      // value.
      unsigned value = access.data.size() >= 2 ? access.data[0] | (access.data[1] << 8) : 0;
      std::snprintf(text, sizeof(text), "Io.Write%s %llX %04X", WidthName(access.width),
                    static_cast<unsigned long long>(access.address), value);
      break;
    }
    // Destination first, then source, then the count.
    case sim::PciOp::CopyMem:
      std::snprintf(text, sizeof(text), "CopyMem%s %llX<-%llX x%llu", WidthName(access.width),
                    static_cast<unsigned long long>(access.address), static_cast<unsigned long long>(access.srcAddress),
                    static_cast<unsigned long long>(access.count));
      break;
    default:
      std::snprintf(text, sizeof(text), "%s%s %llX x%llu", sim::PciOpName(access.op), WidthName(access.width),
                    static_cast<unsigned long long>(access.address), static_cast<unsigned long long>(access.count));
      break;
  }
  return text;
}

}  // namespace

LEGACY_VIDEO_DEVICE* HardwareTest::StartVgaDevice() {
  // The setup below sets its mode through INT 10h, so the card's BIOS has to be installed first.
  UseBuiltinBios();
  LEGACY_VIDEO_DEVICE* device = CreateDeviceContext(controller_.PciIo(), platform_.legacyBios().Protocol());
  EXPECT_EQ(VgaFallbackSetup(device), EFI_SUCCESS);
  return device;
}

std::vector<std::string> HardwareTest::Accesses() const {
  std::vector<std::string> lines;
  for (const auto& access : controller_.Log().Entries()) {
    lines.push_back(Line(access));
  }
  return lines;
}

}  // namespace test
