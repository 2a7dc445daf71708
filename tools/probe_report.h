// The probe command's output: the video BIOS's controller information, every
// listed mode with its raw ModeInfoBlock fields and the driver's verdict,
// the DDC answers and the EDID decoded, and how the driver itself fared.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "tools/mode_table.h"
#include "tools/probe.h"

namespace lvtool {

struct DriverCheck {
  bool started = false;
  std::string failure;  // why not, when it did not
  Backend backend = Backend::Vbe;
  size_t gopModes = 0;
  bool matchesVerdicts = false;  // the published modes are the verdicts' GOP modes
};

struct ProbeFindings {
  std::string file;
  std::string cardName;
  BiosProbe probe;
  DriverCheck driver;
  std::vector<std::string> violations;
};

void PrintProbe(std::ostream& out, const ProbeFindings& findings);
nlohmann::ordered_json ProbeJson(const ProbeFindings& findings);

}  // namespace lvtool
