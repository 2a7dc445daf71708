// --mode: which GOP modes the run command sets and draws, in which order.
// Each value is a GOP mode number ("3"), a BIOS mode number in hex ("0x118"
// or "118h"), a geometry ("1024x768" or "1024x768x32") or "all"; the option
// may be given more than once, and the modes are set in the order given,
// repeats included, so that a sequence of mode switches can be tried.
// Without it: mode 0 and the largest mode (most pixels, then most bits per
// pixel, then the lowest number).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/mode_table.h"

namespace lvtool {

struct ModeRequest {
  enum class Kind { All, Number, BiosMode, Geometry };
  Kind kind = Kind::All;
  std::string text;     // as given, for messages
  uint32_t number = 0;  // GOP or BIOS mode number
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<uint32_t> bitsPerPixel;
};

// Throws UsageError for a value that is none of the four forms.
std::vector<ModeRequest> ParseModeRequests(const std::vector<std::string>& values);

// The chosen GOP mode numbers, in the order of the requests ("all": every
// mode, ascending). A geometry without a depth takes the deepest mode of
// that size. Throws UsageError for a request that no mode of `table`
// meets.
std::vector<uint32_t> ChooseModes(const std::vector<ModeRequest>& requests, const ModeTable& table);

}  // namespace lvtool
