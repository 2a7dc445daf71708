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
inline constexpr int kSchemaVersion = 2;

nlohmann::ordered_json FindingsJson(const Findings& findings);

// The object as the tool prints it: indented, a newline at the end, every
// string UTF-8 (Utf8OrEscaped: a file name or a ROM's string that is not
// shows its other bytes as \xNN).
std::string JsonText(nlohmann::ordered_json json);

// Bytes as lowercase hex digits, two per byte.
std::string HexBytes(std::span<const uint8_t> bytes);

}  // namespace lvtool
