// What legacy-video firmware --secure-boot found (secure_boot.h), for
// people and for scripts.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "tools/secure_boot.h"

namespace lvtool {

// Why the check did not come out as it should (Secure Boot not enforced,
// the unsigned images ran, the signed ones did not draw), or "".
std::string SecureBootFailure(const SecureBootFindings& findings);

void PrintSecureBootReport(std::ostream& out, const SecureBootFindings& findings, const std::filesystem::path& dir);

// The firmware command's JSON with what a Secure Boot run has: the boots
// under the enrolled key in "secureBoot", the signed boot's ROM figures,
// lines and the pictures where a plain run has them; no shell runs under
// the key, so the shell's findings are empty.
nlohmann::ordered_json SecureBootReportJson(const SecureBootFindings& findings, const std::filesystem::path& dir,
                                            const std::string& error, int exitStatus);

}  // namespace lvtool
