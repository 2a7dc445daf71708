/*
 * Turns what the driver publishes into the reported mode table and updates it as modes are set.
 * BuildModeTable picks the back-end, makes one entry per published mode, then fills in depths,
 * BIOS mode numbers and frame buffers: from the probe when its qualifying modes line up with the
 * published ones, otherwise with depths alone, worked out from the pixel format or masks. The live
 * GOP state and the recorded INT 10h calls are applied last, so they win over the probe for the
 * current mode. RecordSetMode applies the same two sources to one entry after a later mode switch.
 */
#include "tools/mode_table.h"

#include "hw/video_bios.h"
#include "linear/pixel_formats.h"

#include <bit>
#include <cstdio>

namespace lvtool {

namespace {

bool AllBltOnly(const Published& published) {
  // With no modes the loop below would find no exception and return true, and BuildModeTable would
  // report the VGA back-end.
  if (published.modes.empty()) {
    return false;
  }
  for (const GopMode& mode : published.modes) {
    if (mode.info.PixelFormat != PixelBltOnly) {
      return false;
    }
  }
  return true;
}

// A depth the mode information implies, when nothing better is known: a
// GOP format of its own names one row of the driver's pixel-format table,
// and that row's depth; masks give the highest bit any of them uses, in
// whole bytes.
uint32_t DepthFromMasks(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  // A PixelBitMask mode never enters the loop, so its depth comes from its own masks. A format
  // that no row names ends up there too.
  for (UINTN i = 0; i < mPixelFormatCount && info.PixelFormat != PixelBitMask; ++i) {
    if (mPixelFormats[i].GopFormat == info.PixelFormat) {
      return mPixelFormats[i].BitsPerPixel;
    }
  }
  const EFI_PIXEL_BITMASK& masks = info.PixelInformation;
  uint32_t all = masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask;
  // Masks F800h, 07E0h and 001Fh together have width 16 and stay 16; 5-5-5 masks reach only bit
  // 14, width 15, and round up to 16. All-zero masks give 0.
  uint32_t bits = static_cast<uint32_t>(std::bit_width(all));
  return (bits + 7) / 8 * 8;
}

bool SameGeometry(const ProbedMode& probed, const ModeEntry& entry, uint16_t vbeVersion) {
  const VBE_MODE_INFO_BLOCK& info = probed.info;
  // A pitch of 4096 bytes at 32 bits gives 4096 * 8 / 32 = 1024 pixels. The division drops any
  // remainder, and BitsPerPixel must not be zero.
  uint32_t pixelsPerLine = uint32_t(DriverPitch(info, vbeVersion)) * 8u / info.BitsPerPixel;
  return entry.info.HorizontalResolution == info.XResolution && entry.info.VerticalResolution == info.YResolution &&
         entry.info.PixelsPerScanLine == pixelsPerLine;
}

// The probe's qualifying modes, if they are the published ones one for one.
std::optional<std::vector<const ProbedMode*>> MatchProbe(const std::vector<ModeEntry>& entries,
                                                         const BiosProbe& probe) {
  // The pointers refer into probe.modes, so the result is usable only while `probe` lives and its
  // list is unchanged.
  std::vector<const ProbedMode*> matched;
  for (const ProbedMode& mode : probe.modes) {
    if (mode.gopMode) {
      matched.push_back(&mode);
    }
  }
  if (matched.size() != entries.size()) {
    return std::nullopt;
  }
  // Pairs by position and gives up on the first difference: one wrong pair means the numbering
  // cannot be relied on for the others either.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!SameGeometry(*matched[i], entries[i], probe.controller.version)) {
      return std::nullopt;
    }
  }
  return matched;
}

void FillFromProbe(ModeTable& table, const BiosProbe& probe) {
  auto matched = MatchProbe(table.modes, probe);
  if (!matched) {
    table.notes.push_back("the video BIOS's modes that pass the driver's rule (" + std::to_string(probe.qualifying) +
                          ") are not the " + std::to_string(table.modes.size()) +
                          " published modes: BIOS mode numbers and frame buffers of modes not set are unknown");
    for (ModeEntry& entry : table.modes) {
      entry.bitsPerPixel = DepthFromMasks(entry.info);
    }
    return;
  }
  // One index serves both lists because MatchProbe has checked that they are equally long.
  for (size_t i = 0; i < table.modes.size(); ++i) {
    ModeEntry& entry = table.modes[i];
    const ProbedMode& probed = *(*matched)[i];
    entry.biosMode = probed.number;
    entry.bitsPerPixel = probed.info.BitsPerPixel;
    entry.frameBufferBase = probed.verdict.frameBufferBase;
    entry.frameBufferSize = probed.verdict.frameBufferSize;
  }
}

}  // namespace

std::optional<uint16_t> ModeSetBy(const std::vector<sim::Int86Call>& calls) {
  std::optional<uint16_t> mode;
  for (const sim::Int86Call& call : calls) {
    if (call.vector != VIDEO_BIOS_INTERRUPT) {
      continue;
    }
    if (call.in.X.AX == VBE_SET_MODE) {
      // A later match overwrites an earlier one, so the last call wins. BX 4118h, mode 118h with
      // the linear frame buffer flag, gives 118h.
      mode = static_cast<uint16_t>(call.in.X.BX & VBE_MODE_NUMBER_MASK);
    } else if (call.in.H.AH == BIOS_FUNCTION_SET_MODE) {
      // AL 92h, mode 12h with the keep-memory bit, gives 12h.
      mode = static_cast<uint16_t>(call.in.H.AL & ~BIOS_SET_MODE_KEEP_MEMORY);
    }
  }
  return mode;
}

ModeTable BuildModeTable(const Published& published, const BiosProbe& probe,
                         const std::vector<sim::Int86Call>& startCalls) {
  ModeTable table;
  table.backend = AllBltOnly(published) ? Backend::Vga : Backend::Vbe;
  for (const GopMode& mode : published.modes) {
    table.modes.push_back({mode.index, mode.status, mode.info, std::nullopt, 0, std::nullopt, std::nullopt});
  }
  if (table.backend == Backend::Vga) {
    for (ModeEntry& entry : table.modes) {
      entry.bitsPerPixel = kPlanarBitsPerPixel;
    }
  } else {
    FillFromProbe(table, probe);
  }
  // The mode the driver set while it started (the VGA back-end does).
  const GopState& current = published.current;
  // Must follow the probe, whose values it replaces. The mode number serves as a position in the
  // table, and the bound also covers an empty table.
  if (current.mode < table.modes.size()) {
    ModeEntry& entry = table.modes[current.mode];
    entry.frameBufferBase = current.frameBufferBase;
    entry.frameBufferSize = current.frameBufferSize;
    // Without a mode-set call during the start, the number from the probe stays.
    if (auto mode = ModeSetBy(startCalls)) {
      entry.biosMode = mode;
    }
  }
  return table;
}

std::optional<std::string> RecordSetMode(ModeEntry& entry, const std::vector<sim::Int86Call>& calls,
                                         const GopState& state) {
  std::optional<std::string> note;
  std::optional<uint16_t> asked = ModeSetBy(calls);
  // Compare before the assignment below overwrites the earlier number. An entry with no number yet
  // cannot contradict anything.
  if (asked && entry.biosMode && *asked != *entry.biosMode) {
    char text[128];
    std::snprintf(text, sizeof text, "mode %02u: the driver set BIOS mode %03Xh, the probe said %03Xh", entry.index,
                  *asked, *entry.biosMode);
    note = text;
  }
  if (asked) {
    entry.biosMode = asked;
  }
  // GOP's state describes the current mode only; if another mode is current, its frame buffer must
  // not land in this entry.
  if (state.mode == entry.index) {
    entry.frameBufferBase = state.frameBufferBase;
    entry.frameBufferSize = state.frameBufferSize;
  }
  return note;
}

const char* PixelFormatName(EFI_GRAPHICS_PIXEL_FORMAT format) {
  switch (format) {
    case PixelRedGreenBlueReserved8BitPerColor: return "PixelRedGreenBlueReserved8BitPerColor";
    case PixelBlueGreenRedReserved8BitPerColor: return "PixelBlueGreenRedReserved8BitPerColor";
    case PixelBitMask: return "PixelBitMask";
    case PixelBltOnly: return "PixelBltOnly";
    default: return "PixelFormatUnknown";
  }
}

const char* BackendName(Backend backend) { return backend == Backend::Vga ? "vga" : "vbe"; }

std::string ModeLabel(const ModeEntry& entry) {
  return std::to_string(entry.info.HorizontalResolution) + "x" + std::to_string(entry.info.VerticalResolution) + "x" +
         std::to_string(entry.bitsPerPixel);
}

}  // namespace lvtool
