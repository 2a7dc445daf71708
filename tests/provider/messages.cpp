// The provider's messages on the host: kept for the tests to read, where
// the image writes them to the firmware's debug port and console.
#include "tests/provider/messages.h"

#include <cstdarg>
#include <cstdio>

#include "provider/provider.h"

namespace provider_test {

std::vector<std::string>& ProviderLines() {
  static std::vector<std::string> lines;
  return lines;
}

}  // namespace provider_test

namespace provider {
namespace {
void Keep(const char* kind, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  provider_test::ProviderLines().push_back(std::string(kind) + text);
}
}  // namespace

void Say(const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  Keep("say: ", Format, args);
  va_end(args);
}

void Note(const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  Keep("note: ", Format, args);
  va_end(args);
}

}  // namespace provider
