// What legacy-video firmware found, for people (the text report) and for
// scripts (the JSON, with the fields every command's JSON starts with).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "tools/firmware_session.h"

namespace lvtool {

// The logs' names in --out.
inline constexpr char kSerialLog[] = "serial.log";
inline constexpr char kDebugLog[] = "debug.log";

// The report of a run that got through, its files named in `dir` (--out).
void PrintFirmwareReport(std::ostream& out, const FirmwareFindings& findings, const std::filesystem::path& dir);

// The JSON of a command that ended before it ran anything: the schema's
// version, the build, the command, `error` (empty: none) and the exit
// status.
nlohmann::ordered_json FirmwareCommonJson(const std::string& error, int exitStatus);
// The same with what the run found, as far as it got.
nlohmann::ordered_json FirmwareReportJson(const FirmwareFindings& findings, const std::filesystem::path& dir,
                                          const std::string& error, int exitStatus);

}  // namespace lvtool
