// What an interrupted command (Ctrl-C, a kill) must take away: the
// temporary files and folders of output that is not in place yet. The
// signal handler removes them (files first, then folders) and lets the
// signal end the process as it would have; it needs nothing but unlink and
// rmdir, so the paths are kept as plain strings.
#pragma once

#include <filesystem>

namespace lvtool {

// Registers `path` for removal; returns its slot for Forget. Beyond the
// slots there are, a path is not tracked.
int RemoveOnSignal(const std::filesystem::path& path, bool folder);
// The path is in place (or removed already): the signal leaves it alone.
void Forget(int slot);

// Holds the signals back while it lives, so that a path is created and
// registered (or put in place and forgotten) as one step: a signal that
// comes in between is handled after it.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

}  // namespace lvtool
