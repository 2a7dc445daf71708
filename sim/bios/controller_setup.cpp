#include "sim/bios/controller_setup.h"

#include "hw/vbe_blocks.h"
#include "sim/bios/edid_builder.h"

namespace sim {
namespace {
constexpr uint64_t kApertureEnd = 0xFE000000;
}  // namespace

VgaControllerConfig ControllerConfigFor(const CardProfile& card) {
  VgaControllerConfig config;
  config.videoMemoryBytes = card.memoryBytes;
  config.vendorId = card.pci.vendorId;
  config.deviceId = card.pci.deviceId;
  config.revision = card.pci.revision;
  config.baseClass = card.pci.baseClass;
  config.subClass = card.pci.subClass;
  config.progIf = card.pci.programmingInterface;
  config.subsystemVendorId = card.pci.subsystemVendorId;
  config.subsystemId = card.pci.subsystemId;
  // A card whose direct-colour modes put red in the lowest byte scans its
  // frame buffer out in that order.
  for (const ModeProfile& mode : card.modes) {
    const PixelLayout& layout = card.vbe.version >= 0x0300 ? mode.linear : mode.banked;
    if (mode.bitsPerPixel >= 24 && layout.red.size == 8 && layout.red.position == 0) {
      config.redInLowByte = true;
      break;
    }
  }
  // A direct-colour mode with a field narrower than 8 bits scans out in
  // its own layout (as long as the fields lie inside the pixel).
  for (const ModeProfile& mode : card.modes) {
    const PixelLayout& layout = card.vbe.version >= 0x0300 ? mode.linear : mode.banked;
    if (mode.bitsPerPixel != 24 && mode.bitsPerPixel != 32) continue;
    bool inside = true, narrow = false;
    for (const PixelField& field : {layout.red, layout.green, layout.blue}) {
      inside = inside && field.size >= 1 && field.size <= 8 && field.position + field.size <= mode.bitsPerPixel;
      narrow = narrow || field.size < 8;
    }
    if (inside && narrow) {
      auto scanout = [](const PixelField& field) { return ScanoutField{field.position, field.size}; };
      config.directColourFormats.push_back({mode.width, mode.height, mode.bitsPerPixel, scanout(layout.red),
                                            scanout(layout.green), scanout(layout.blue)});
    }
  }
  if (card.pci.frameBufferBar64 != 0) {
    config.frameBufferAddress = card.pci.frameBufferBar64;
    config.frameBuffer64Bit = true;
    return config;
  }
  for (const ModeProfile& mode : card.modes) {
    bool linear = (mode.attributes & VBE_MODE_ATTR_LINEAR) != 0;
    if (linear && mode.physBasePtr != 0 && mode.physBasePtr % card.memoryBytes == 0) {
      config.frameBufferAddress = mode.physBasePtr;
      break;
    }
  }
  if (config.frameBufferAddress % card.memoryBytes != 0) {
    // The default address suits memories up to 16 MiB; a larger one goes
    // on its own alignment, ending where the default aperture ends (below
    // the MMIO BAR).
    config.frameBufferAddress = (kApertureEnd - card.memoryBytes) / card.memoryBytes * card.memoryBytes;
  }
  return config;
}

std::vector<uint8_t> MonitorEdidFor(const CardProfile& card) {
  if (card.edid.empty()) {
    return std::vector<uint8_t>(kEdidBlockBytes, 0);
  }
  return card.edid;
}

PciConfigRead ConfigReaderFor(VgaController& controller) {
  return [&controller](uint8_t offset) {
    auto config = controller.ConfigSpace();
    uint32_t value = 0;
    for (unsigned i = 0; i < 4 && offset + i < config.size(); ++i) {
      value |= uint32_t(config[offset + i]) << (8 * i);
    }
    return value;
  };
}

}  // namespace sim
