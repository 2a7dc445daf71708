// Everything a run or modes command found out, as the reports print it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/bios/card_profile.h"
#include "sim/firmware/platform.h"
#include "tools/mode_table.h"
#include "tools/probe.h"
#include "tools/published.h"
#include "tools/test_card.h"
#include "tools/traffic.h"

namespace lvtool {

class Session;

struct DrawnMode {
  uint32_t index = 0;
  std::string label;  // "1024x768x32"
  EFI_STATUS setModeStatus = EFI_SUCCESS;
  Traffic setModeTraffic;
  uint64_t setModeBiosCalls = 0;  // INT 10h calls SetMode made
  std::vector<DrawStep> steps;
  std::string picture;  // file name in the output folder; empty without --out
};

struct Findings {
  std::string command;  // "run" or "modes"
  std::string cardName;
  std::string cardSource;
  bool vbeEnabled = true;
  ModeTable table;
  Published published;
  BiosProbe probe;
  std::vector<DrawnMode> drawn;
  std::string textScreenPicture;  // empty without --out
  std::string outDir;
  std::vector<sim::StatusCodeReport> statusCodes;
  std::vector<std::string> violations;  // what the platform recorded against its rules
  std::vector<std::string> notes;
};

// The child's publications, the BIOS behind them and the mode table: what
// both commands start from, read right after the driver started.
Findings Observe(Session& session, const std::string& command);

}  // namespace lvtool
