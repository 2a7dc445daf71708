// The probe command's text report: the set-up, the option ROM's images as
// the CSM sees them, the video BIOS's controller information, every listed
// mode with its raw ModeInfoBlock fields and the driver's verdict, the DDC
// answers and the EDID decoded, and how the driver itself fared on the
// card. Its JSON is the common one (json_report.h).
#pragma once

#include <ostream>

#include "tools/findings.h"

namespace lvtool {

// As far as the findings go: a probe that gave up shows what it learnt.
void PrintProbe(std::ostream& out, const Findings& findings);

}  // namespace lvtool
