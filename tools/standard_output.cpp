/*
 * Writes a text with write(2) directly, repeating until all of it is out.
 */
#include "tools/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tools/errors.h"

namespace lvtool {

void WriteStandardOutput(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // A write of zero bytes sets no errno, so it is reported as ENOSPC.
    if (written <= 0) {
      throw InternalError(std::string("standard output: ") + std::strerror(written < 0 ? errno : ENOSPC));
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace lvtool
