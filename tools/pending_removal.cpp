/*
 * Keeps a fixed table of paths that a signal handler can delete, and the state that decides
 * whether a signal acts at once or is only noted. RemoveOnSignal fills the next slot and Forget
 * clears its active flag; the handler and ordinary code meet in the one State() object. The
 * handlers go in with the first registered path or the first SignalsDeferred, whichever comes
 * first.
 */
#include "tools/pending_removal.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lvtool {

namespace {

struct Pending {
  static constexpr int kSlots = 256;
  static constexpr size_t kMaxPath = 4096;
  struct Slot {
    char path[kMaxPath] = {};
    volatile sig_atomic_t folder = 0;
    volatile sig_atomic_t active = 0;
  };
  Slot slots[kSlots];
  volatile sig_atomic_t used = 0;
  volatile sig_atomic_t deferred = 0;  // SignalsDeferred objects alive
  volatile sig_atomic_t pendingSignal = 0;
  bool handlersInstalled = false;
};

// InstallHandlers calls this before it registers a handler, so the static is built in ordinary
// code and not first inside the handler.
Pending& State() {
  static Pending pending;
  return pending;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemovePending(int signal) {
  Pending& pending = State();
  if (pending.deferred != 0) {
    // The first signal is kept; a later one does not replace it.
    if (pending.pendingSignal == 0) {
      pending.pendingSignal = signal;
    }
    return;
  }
  // Files go in pass 0 and folders in pass 1, because rmdir removes only an empty folder.
  for (int pass = 0; pass < 2; ++pass) {
    for (sig_atomic_t i = 0; i < pending.used; ++i) {
      Pending::Slot& slot = pending.slots[i];
      if (slot.active && (slot.folder != 0) == (pass == 1)) {
        if (slot.folder) {
          rmdir(slot.path);
        } else {
          unlink(slot.path);
        }
      }
    }
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void InstallHandlers() {
  Pending& pending = State();
  if (!pending.handlersInstalled) {
    for (int signal : kSignals) {
      std::signal(signal, RemovePending);
    }
    pending.handlersInstalled = true;
  }
}

}  // namespace

int RemoveOnSignal(const std::filesystem::path& path, bool folder) {
  Pending& pending = State();
  InstallHandlers();
  if (pending.used == Pending::kSlots) {
    return -1;
  }
  // Forget does not lower `used`, so slots are not reused: after 256 registrations the result is
  // -1.
  Pending::Slot& slot = pending.slots[pending.used];
  std::string text = path.string();
  size_t length = std::min(text.size(), Pending::kMaxPath - 1);
  std::memcpy(slot.path, text.data(), length);
  slot.path[length] = '\0';
  slot.folder = folder ? 1 : 0;
  slot.active = 1;
  // Counted only once the slot is complete, for a signal in between.
  pending.used = pending.used + 1;
  return pending.used - 1;
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : kSignals) {
    sigaddset(&held, signal);
  }
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

SignalsHeld::~SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : kSignals) {
    sigaddset(&held, signal);
  }
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

SignalsDeferred::SignalsDeferred() {
  InstallHandlers();
  // A count, so that nested objects defer until the last is gone.
  State().deferred = State().deferred + 1;
}

SignalsDeferred::~SignalsDeferred() { State().deferred = State().deferred - 1; }

int PendingSignal() { return State().pendingSignal; }

void ThrowIfInterrupted() {
  if (const int signal = PendingSignal()) {
    throw Interrupted(signal);
  }
}

void EndBySignal(int signal) {
  // The default action comes before the unblocking, which may deliver a signal that was waiting.
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

void Forget(int slot) {
  // The -1 of a full table is ignored here, so callers may pass it on.
  if (slot >= 0 && slot < State().used) {
    State().slots[slot].active = 0;
  }
}

}  // namespace lvtool
