// The record of platform-rule violations.
#include <algorithm>

#include "sim/firmware/platform.h"

namespace sim {

void Checker::Fail(std::string what) { failures_.push_back(std::move(what)); }

// Removes the failures whose text contains the needle and returns how many, so that an expected
// violation can be consumed.
size_t Checker::Take(std::string_view needle) {
  return std::erase_if(failures_,
                       [needle](const std::string& failure) { return failure.find(needle) != std::string::npos; });
}

}  // namespace sim
