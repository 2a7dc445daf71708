// JSON text of a card profile to a JSON value: syntax errors come back with
// line and column, and a key given twice in one object is refused (the
// library would silently keep the last one).
#pragma once

#include <string>
#include <string_view>

#include "sim/bios/json_fields.h"

namespace sim::profile {

struct SyntaxError {
  size_t line = 0;    // 1-based
  size_t column = 0;  // 1-based, in bytes
  std::string message;
};

// Throws SyntaxError, or FieldError for a duplicate key.
Json ParseProfileJson(std::string_view text);

}  // namespace sim::profile
