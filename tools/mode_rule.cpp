#include "tools/mode_rule.h"

#include "sim/bios/card_profile.h"

namespace lvtool {

namespace {

namespace attr = sim::mode_attr;

std::string Join(uint64_t a, const char* op, uint64_t b) { return std::to_string(a) + op + std::to_string(b); }

// The driver reads the low byte of ModeAttributes only.
ModeVerdict AttributeVerdict(uint16_t attributes) {
  uint8_t low = static_cast<uint8_t>(attributes);
  if ((low & attr::kLinearFrameBuffer) == 0) {
    return {false, "no linear frame buffer (attribute bit 7 clear)"};
  }
  if ((low & attr::kGraphics) == 0) {
    return {false, "not a graphics mode (attribute bit 4 clear)"};
  }
  if ((low & attr::kColor) == 0) {
    return {false, "not a colour mode (attribute bit 3 clear)"};
  }
  return {true, ""};
}

}  // namespace

uint16_t DriverPitch(const sim::vbe::ModeInfoBlock& info, uint16_t vbeVersion) {
  return vbeVersion >= kVbe30 ? info.linBytesPerScanLine : info.bytesPerScanLine;
}

ModeVerdict JudgeMode(uint16_t number, bool modeInfoOk, const sim::vbe::ModeInfoBlock& info, uint16_t vbeVersion,
                      uint64_t cardMemoryBytes) {
  if ((number & kVesaModeBit) == 0) {
    return {false, "not a VESA mode number (below 100h)"};
  }
  if (!modeInfoOk) {
    return {false, "4F01h failed"};
  }
  if (ModeVerdict attributes = AttributeVerdict(info.modeAttributes); !attributes.qualifies) {
    return attributes;
  }
  if (info.bitsPerPixel != 24 && info.bitsPerPixel != 32) {
    return {false, std::to_string(info.bitsPerPixel) + " bits per pixel (not 24 or 32)"};
  }
  if (info.physBasePtr == 0) {
    return {false, "PhysBasePtr 0 (no frame buffer address)"};
  }
  if (info.xResolution == 0 || info.yResolution == 0) {
    return {false, "zero resolution (" + Join(info.xResolution, "x", info.yResolution) + ")"};
  }
  uint64_t pitch = DriverPitch(info, vbeVersion);
  uint64_t rowBytes = uint64_t(info.xResolution) * (info.bitsPerPixel / 8u);
  if (pitch < rowBytes) {
    return {false, "pitch " + std::to_string(pitch) + " below width x bytes per pixel (" +
                       Join(info.xResolution, " x ", info.bitsPerPixel / 8u) + ")"};
  }
  uint64_t frameBytes = pitch * info.yResolution;
  if (frameBytes > cardMemoryBytes) {
    return {false, "frame buffer beyond card memory (" + Join(pitch, " x ", info.yResolution) + " bytes > " +
                       std::to_string(cardMemoryBytes) + ")"};
  }
  return {true, ""};
}

}  // namespace lvtool
