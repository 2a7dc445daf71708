// What the provider said (Say) and noted (Note) since the test cleared it,
// one line each, "say: " or "note: " first.
#pragma once

#include <string>
#include <vector>

namespace provider_test {
std::vector<std::string>& ProviderLines();
}  // namespace provider_test
