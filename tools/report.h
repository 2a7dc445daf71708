// The text report of the commands, for people: the set-up (card, its PCI
// IDs, the monitor, the driver), the mode table, the EDID and the DDC and
// ROM records, the status codes, and for run the PCI I/O traffic of every
// drawing step. The probe's own sections are in probe_report.h.
#pragma once

#include <ostream>
#include <string>

#include "tools/findings.h"

namespace lvtool {

void PrintReport(std::ostream& out, const Findings& findings);

// The parts every command's report starts and ends with, shared with the
// probe's report.
void PrintSetup(std::ostream& out, const Findings& findings);
void PrintRecords(std::ostream& out, const Findings& findings);
void PrintChecks(std::ostream& out, const Findings& findings);
// Why the child publishes no EDID (for the report and for --edid-out).
std::string NoEdidReason(const Findings& findings);

// "a, b and c"
std::string Join(const std::vector<std::string>& items);

// "1 GOP mode", "36 GOP modes"
std::string GopModeCount(size_t count);

// "FD000000h" and "16 MiB" style numbers, shared with the probe's report.
std::string HexAddress(uint64_t value);
std::string ByteSize(uint64_t bytes);

}  // namespace lvtool
