// Status codes as a reader of a firmware log wants them: the code type
// (progress, error with its severity, debug) and the value as class,
// sub-class and operation.
#pragma once

#include <cstdint>
#include <string>

namespace lvtool {

// "progress", "error (minor)", ...
std::string StatusCodeTypeText(uint32_t type);
// "local console: enable", "local console: controller error", or hex.
std::string StatusCodeValueText(uint32_t type, uint32_t value);

}  // namespace lvtool
