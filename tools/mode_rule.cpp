/*
 * Puts the driver's judgement of a VBE mode into words. JudgeMode settles the mode number and the
 * failed query itself, then converts the tool's BAR list to the driver's structure and lets
 * VbeJudgeMode decide. Reason explains a refusal and Note an unusual way of offering a usable
 * mode. Both take pitch and colour fields from the driver's own functions, with the same VBE
 * version, instead of working them out again. Nothing is remembered between calls, so the caller
 * has to notice repeated modes and use RepeatedMode for them.
 */
#include "tools/mode_rule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hw/pci.h"
#include "linear/pixel_formats.h"
#include "modes/vbe.h"

namespace lvtool {

namespace {

std::string Join(uint64_t a, const char* op, uint64_t b) { return std::to_string(a) + op + std::to_string(b); }

std::string Hex(uint64_t value) {
  // Room for the longest case: 16 digits of a 64-bit value, the "h" and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%llXh", static_cast<unsigned long long>(value));
  return text;
}

// The driver's structure has a fixed number of places, so BARs beyond PCI_MAX_BAR are dropped. It
// starts zeroed, which makes Count the next free place.
VBE_MEMORY_BARS DriverBars(const MemoryBars& bars) {
  VBE_MEMORY_BARS driver{};
  for (const MemoryBar& bar : bars.bars) {
    if (driver.Count < PCI_MAX_BAR) {
      driver.Range[driver.Count++] = {bar.base, bar.length, bar.index};
    }
  }
  driver.FromConfigurationSpace = bars.fromConfigurationSpace;
  return driver;
}

const char kFromConfigurationSpace[] = "as configuration space gives them: GetBarAttributes describes none";

// How a usable mode is offered, when not plainly: through Blt only, from a
// BAR above 4 GiB, from a BAR read in configuration space.
std::string Note(VBE_MODE_VERDICT verdict, const VBE_FRAME_BUFFER& frameBuffer, const VBE_MODE_INFO_BLOCK& info,
                 uint16_t vbeVersion, const MemoryBars& bars) {
  // Up to three remarks can apply to one mode; they are joined with "; ", and none gives an empty
  // text.
  std::vector<std::string> notes;
  // For example, a 24-bit mode with a pitch of 2048 bytes: 2048 / 3 is not whole, so no count of
  // pixels per scan line can describe it.
  if (verdict == VbeModeUsableBltOnly) {
    notes.push_back("PixelBltOnly: pitch " + std::to_string(DriverPitch(info, vbeVersion)) + " is no whole number of " +
                    std::to_string(info.BitsPerPixel) + "-bit pixels");
  }
  // PhysBasePtr has only 32 bits. A buffer at 8E0000000h shows there as E0000000h, so both
  // addresses are given.
  if (frameBuffer.AboveFourGiB) {
    notes.push_back("frame buffer at " + Hex(frameBuffer.Base) + " above 4 GiB: PhysBasePtr " + Hex(info.PhysBasePtr) +
                    " is the low half of BAR" + std::to_string(frameBuffer.Bar));
  }
  if (bars.fromConfigurationSpace) {
    notes.push_back("frame buffer in BAR" + std::to_string(frameBuffer.Bar) + ", the BARs " + kFromConfigurationSpace);
  }
  std::string text;
  for (const std::string& note : notes) text += (text.empty() ? "" : "; ") + note;
  return text;
}

struct Field {
  const char* name;
  uint8_t size, position;
};

// The red, green and blue fields the driver takes.
std::vector<Field> ColourFields(const VBE_MODE_INFO_BLOCK& info, uint16_t vbeVersion) {
  VBE_COLOUR_FIELDS fields;
  VbeModeColourFields(&info, vbeVersion, &fields);
  return {{"red", fields.Red.Size, fields.Red.Position},
          {"green", fields.Green.Size, fields.Green.Position},
          {"blue", fields.Blue.Size, fields.Blue.Position}};
}

std::string FieldText(const Field& field) {
  return std::string(field.name) + " field " + std::to_string(field.size) + ":" + std::to_string(field.position);
}

// The verdict says only that some field is wrong. This looks through red, green and blue in that
// order and names the first one that fits the complaint; `empty` selects which of the two
// complaints it is.
std::string ColourReason(bool empty, const VBE_MODE_INFO_BLOCK& info, uint16_t vbeVersion) {
  for (const Field& field : ColourFields(info, vbeVersion)) {
    if (empty && field.size == 0) {
      return FieldText(field) + " is empty (size 0)";
    }
    // A field of size 8 at position 24 ends at 32 and just fits a 32-bit pixel; at position 28 it
    // would end at 36. Empty fields are passed over, as they cover no bits.
    if (!empty && field.size != 0 && unsigned(field.position) + field.size > info.BitsPerPixel) {
      return FieldText(field) + " reaches past the " + std::to_string(info.BitsPerPixel) + "-bit pixel";
    }
  }
  // If no field matches, the verdict is still given in general words.
  return empty ? "a colour field is empty" : "a colour field reaches past the pixel";
}

// The depths of the driver's pixel-format table, as "24 or 32".
std::string TableDepths() {
  // Several formats may share a depth, so each depth is kept once, in the order of the table.
  std::vector<uint32_t> depths;
  for (UINTN i = 0; i < mPixelFormatCount; ++i) {
    if (std::find(depths.begin(), depths.end(), mPixelFormats[i].BitsPerPixel) == depths.end()) {
      depths.push_back(mPixelFormats[i].BitsPerPixel);
    }
  }
  std::string text;
  // One depth gives "32", two give "24 or 32", three give "16, 24 or 32".
  for (size_t i = 0; i < depths.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == depths.size() ? " or " : ", ") + std::to_string(depths[i]);
  }
  return text;
}

std::string Reason(VBE_MODE_VERDICT verdict, const VBE_MODE_INFO_BLOCK& info, uint16_t vbeVersion,
                   uint64_t cardMemoryBytes, const MemoryBars& bars) {
  const uint64_t pitch = DriverPitch(info, vbeVersion);
  switch (verdict) {
    case VbeModeUsable:
    case VbeModeUsableBltOnly: return "";
    case VbeModeNotLinear: return "no linear frame buffer (attribute bit 7 clear)";
    case VbeModeNotGraphics: return "not a graphics mode (attribute bit 4 clear)";
    case VbeModeNotColour: return "not a colour mode (attribute bit 3 clear)";
    case VbeModeUnsupportedDepth:
      return std::to_string(info.BitsPerPixel) + " bits per pixel (not " + TableDepths() + ")";
    case VbeModeNoFrameBuffer: return "PhysBasePtr 0 (no frame buffer address)";
    case VbeModeZeroResolution: return "zero resolution (" + Join(info.XResolution, "x", info.YResolution) + ")";
    case VbeModePitchTooShort:
      return "pitch " + std::to_string(pitch) + " below width x bytes per pixel (" +
             Join(info.XResolution, " x ", PixelFormatOfDepth(info.BitsPerPixel)->BytesPerPixel) + ")";
    case VbeModeBeyondCardMemory:
      return "frame buffer beyond card memory (" + Join(pitch, " x ", info.YResolution) + " bytes > " +
             std::to_string(cardMemoryBytes) + ")";
    case VbeModeColourFieldEmpty: return ColourReason(true, info, vbeVersion);
    case VbeModeColourFieldBeyondPixel: return ColourReason(false, info, vbeVersion);
    case VbeModeFrameBufferOutsideBars:
      return "frame buffer " + Hex(info.PhysBasePtr) + " + " + Join(pitch, " x ", info.YResolution) +
             " bytes lies in none of the controller's memory BARs, nor at the same offset in one above 4 GiB" +
             (bars.fromConfigurationSpace ? std::string(" (the BARs ") + kFromConfigurationSpace + ")" : "");
  }
  return "unknown verdict";
}

}  // namespace

uint16_t DriverPitch(const VBE_MODE_INFO_BLOCK& info, uint16_t vbeVersion) { return VbeModePitch(&info, vbeVersion); }

ModeVerdict JudgeMode(uint16_t number, bool modeInfoOk, const VBE_MODE_INFO_BLOCK& info, uint16_t vbeVersion,
                      uint64_t cardMemoryBytes, const MemoryBars& bars) {
  // A VESA mode number has bit 8 set: 118h passes, 13h does not.
  if ((number & VBE_MODE_NUMBER_VESA_BIT) == 0) {
    return {false, "not a VESA mode number (below 100h)", ""};
  }
  // Must come before anything reads `info`, which holds no answer when the call failed.
  if (!modeInfoOk) {
    return {false, "4F01h failed", ""};
  }
  VBE_MEMORY_BARS driverBars = DriverBars(bars);
  VBE_FRAME_BUFFER frameBuffer{};
  const VBE_MODE_VERDICT verdict = VbeJudgeMode(&info, vbeVersion, cardMemoryBytes, &driverBars, &frameBuffer);
  const bool usable = VbeVerdictUsable(verdict) != FALSE;
  // The frame buffer's place and the note are filled in only for a usable mode; for others they
  // are zero and empty, whatever the driver's function left in `frameBuffer`.
  return {usable, Reason(verdict, info, vbeVersion, cardMemoryBytes, bars),
          usable ? Note(verdict, frameBuffer, info, vbeVersion, bars) : "", usable ? frameBuffer.Base : 0,
          usable ? frameBuffer.Size : 0};
}

ModeVerdict RepeatedMode() { return {false, "listed before (the driver asks for each mode once)", ""}; }

}  // namespace lvtool
