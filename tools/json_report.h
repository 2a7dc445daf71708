// The --json output of the run and modes commands, and of probe. Field
// names are an interface: tests and scripts read them, docs/usage.md lists
// them. Numbers are JSON numbers; what is not known is null.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/findings.h"

namespace lvtool {

nlohmann::ordered_json FindingsJson(const Findings& findings);

// Bytes as lowercase hex digits, two per byte.
std::string HexBytes(std::span<const uint8_t> bytes);

}  // namespace lvtool
