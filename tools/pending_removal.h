// What an interrupted command (Ctrl-C, a kill, a hang-up) must take away:
// the temporary files and folders of output that is not in place yet, and
// for a command that runs another program, that program. The tool ends the
// way the signal ends any process (a shell shows 130, 143 or 129), after
// the clean-up.
//
// Two ways. By default the signal handler removes the registered paths
// (files first, then folders) and lets the signal end the process at
// once; it needs nothing but unlink and rmdir, so the paths are kept as
// plain strings. A command that has more to undo (a QEMU to stop, a
// folder tree) defers the signal instead: the handler only notes it, the
// command's waits see it (ThrowIfInterrupted) and unwind, every object
// undoing its part, and cli.cpp ends the process by the signal.
#pragma once

#include <exception>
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

// Thrown where a deferred signal is seen; cli.cpp catches it once the
// command has unwound and ends the process with EndBySignal.
class Interrupted : public std::exception {
 public:
  explicit Interrupted(int signal) : signal_(signal) {}
  int Signal() const { return signal_; }
  const char* what() const noexcept override { return "interrupted"; }

 private:
  int signal_;
};

// While it lives, SIGINT, SIGTERM and SIGHUP are noted, not acted on.
class SignalsDeferred {
 public:
  SignalsDeferred();
  ~SignalsDeferred();
  SignalsDeferred(const SignalsDeferred&) = delete;
  SignalsDeferred& operator=(const SignalsDeferred&) = delete;
};

// The deferred signal that came, or 0.
int PendingSignal();
// Throws Interrupted when a deferred signal came.
void ThrowIfInterrupted();
// Ends the process by `signal`, as if it had not been caught.
[[noreturn]] void EndBySignal(int signal);

}  // namespace lvtool
