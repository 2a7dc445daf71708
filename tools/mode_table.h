// The mode table as the tool reports it: what the child's Graphics Output
// Protocol publishes for each mode, with the facts behind it that GOP does
// not carry (the BIOS mode number, the depth, the frame buffer of a mode
// that is not current).
//
// Where those come from:
//   - the mode that is current: the frame buffer from GOP's Mode structure,
//     and the BIOS mode number from the INT 10h call that set it (4F02h BX,
//     or 00h AL for the VGA back-end), as the platform's Legacy BIOS
//     protocol recorded it;
//   - any other VBE mode: the probe of the video BIOS (probe.h), whose
//     modes that pass the driver's rule must be the published modes one for
//     one, by index, in resolution and pixels per scan line. When they are
//     not, those facts are left unknown and a note says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware/platform.h"
#include "tools/probe.h"
#include "tools/published.h"

namespace lvtool {

enum class Backend { Vbe, Vga };

struct ModeEntry {
  uint32_t index = 0;
  EFI_STATUS queryStatus = EFI_SUCCESS;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  std::optional<uint16_t> biosMode;
  uint32_t bitsPerPixel = 0;
  std::optional<uint64_t> frameBufferBase;
  std::optional<uint64_t> frameBufferSize;
};

struct ModeTable {
  Backend backend = Backend::Vbe;
  std::vector<ModeEntry> modes;
  std::vector<std::string> notes;
};

// The 16-colour planar mode has four bit planes.
inline constexpr uint32_t kPlanarBitsPerPixel = 4;

ModeTable BuildModeTable(const Published& published, const BiosProbe& probe,
                         const std::vector<sim::Int86Call>& startCalls);

// The BIOS mode number of the last mode-set call among `calls`: 4F02h BX
// without its flag bits, or 00h AL without the keep-memory bit.
std::optional<uint16_t> ModeSetBy(const std::vector<sim::Int86Call>& calls);

// After a SetMode of `entry`: what the BIOS was asked and what GOP's Mode
// structure now says. Returns a note when it contradicts the table.
std::optional<std::string> RecordSetMode(ModeEntry& entry, const std::vector<sim::Int86Call>& calls,
                                         const GopState& state);

const char* PixelFormatName(EFI_GRAPHICS_PIXEL_FORMAT format);
const char* BackendName(Backend backend);
// "1024x768x32"
std::string ModeLabel(const ModeEntry& entry);

}  // namespace lvtool
