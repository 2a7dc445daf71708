#include "tools/mode_rule.h"

#include <cstring>

#include "modes/vbe.h"

namespace lvtool {

namespace {

std::string Join(uint64_t a, const char* op, uint64_t b) { return std::to_string(a) + op + std::to_string(b); }

// The simulated BIOS's block and the driver's share the standard layout.
VBE_MODE_INFO_BLOCK DriverBlock(const sim::vbe::ModeInfoBlock& info) {
  static_assert(sizeof(VBE_MODE_INFO_BLOCK) == sizeof(sim::vbe::ModeInfoBlock));
  VBE_MODE_INFO_BLOCK block;
  std::memcpy(&block, &info, sizeof(block));
  return block;
}

std::string Reason(VBE_MODE_VERDICT verdict, const sim::vbe::ModeInfoBlock& info, uint16_t vbeVersion,
                   uint64_t cardMemoryBytes) {
  const uint64_t pitch = DriverPitch(info, vbeVersion);
  switch (verdict) {
    case VbeModeUsable:
      return "";
    case VbeModeNotLinear:
      return "no linear frame buffer (attribute bit 7 clear)";
    case VbeModeNotGraphics:
      return "not a graphics mode (attribute bit 4 clear)";
    case VbeModeNotColour:
      return "not a colour mode (attribute bit 3 clear)";
    case VbeModeUnsupportedDepth:
      return std::to_string(info.bitsPerPixel) + " bits per pixel (not 24 or 32)";
    case VbeModeNoFrameBuffer:
      return "PhysBasePtr 0 (no frame buffer address)";
    case VbeModeZeroResolution:
      return "zero resolution (" + Join(info.xResolution, "x", info.yResolution) + ")";
    case VbeModePitchTooShort:
      return "pitch " + std::to_string(pitch) + " below width x bytes per pixel (" +
             Join(info.xResolution, " x ", info.bitsPerPixel / 8u) + ")";
    case VbeModeBeyondCardMemory:
      return "frame buffer beyond card memory (" + Join(pitch, " x ", info.yResolution) + " bytes > " +
             std::to_string(cardMemoryBytes) + ")";
  }
  return "unknown verdict";
}

}  // namespace

uint16_t DriverPitch(const sim::vbe::ModeInfoBlock& info, uint16_t vbeVersion) {
  VBE_MODE_INFO_BLOCK block = DriverBlock(info);
  return VbeModePitch(&block, vbeVersion);
}

ModeVerdict JudgeMode(uint16_t number, bool modeInfoOk, const sim::vbe::ModeInfoBlock& info, uint16_t vbeVersion,
                      uint64_t cardMemoryBytes) {
  if ((number & kVesaModeBit) == 0) {
    return {false, "not a VESA mode number (below 100h)"};
  }
  if (!modeInfoOk) {
    return {false, "4F01h failed"};
  }
  VBE_MODE_INFO_BLOCK block = DriverBlock(info);
  const VBE_MODE_VERDICT verdict = VbeJudgeMode(&block, vbeVersion, cardMemoryBytes);
  return {verdict == VbeModeUsable, Reason(verdict, info, vbeVersion, cardMemoryBytes)};
}

}  // namespace lvtool
