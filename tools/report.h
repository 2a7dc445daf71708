// The text report of the run and modes commands, for people: the mode
// table, the EDID summary, the DDC and ROM records, the status codes, and
// for run the PCI I/O traffic of every drawing step.
#pragma once

#include <ostream>

#include "tools/findings.h"

namespace lvtool {

void PrintReport(std::ostream& out, const Findings& findings);

// "FD000000h" and "16 MiB" style numbers, shared with the probe's report.
std::string HexAddress(uint64_t value);
std::string ByteSize(uint64_t bytes);

}  // namespace lvtool
