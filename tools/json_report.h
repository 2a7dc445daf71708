// The --json output of every command: one JSON object, also when the
// command fails (then with `error` and what it learnt before). Field names
// are an interface: tests and scripts read them, docs/usage.md describes
// them and docs/legacy-video.schema.json is their schema; a name means the
// same in every command. Numbers are JSON numbers; what is not known is
// null.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "tools/findings.h"

namespace lvtool {

// Raised whenever a field changes its meaning or goes away.
inline constexpr int kSchemaVersion = 1;

nlohmann::ordered_json FindingsJson(const Findings& findings);

// Bytes as lowercase hex digits, two per byte.
std::string HexBytes(std::span<const uint8_t> bytes);

}  // namespace lvtool
