// The two ways the tool gives up. Bad input (a file, an argument) is the
// user's to fix: exit status 2 and one line that names what was wrong.
// Anything else that stops a command (the driver did not start, a picture
// could not be written) is the tool's or the driver's: exit status 1.
#pragma once

#include <stdexcept>

namespace lvtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitBadInput = 2;

// The message is one line that names the file or the argument.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InternalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lvtool
