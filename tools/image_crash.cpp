/*
 * Turns a CPU fault inside a loaded image into a readable message and exit status 1.
 * WatchImageCrashes stores the image's address range and installs the handler, so it has to run
 * before the image does. SetCrashJson cuts a prepared JSON text at its markers, and the handler
 * writes the pieces to standard output with the message between them, then the message to standard
 * error. They share one static Watch, whose strings are built beforehand because a signal handler
 * must not allocate memory.
 */
#include "tools/image_crash.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tools/utf8_text.h"

namespace lvtool {

namespace {

// Everything the handler needs, prepared before the image runs: it may
// only write and _exit.
struct Watch {
  uintptr_t base = 0;
  size_t size = 0;
  std::string shown;
  std::vector<std::string> jsonParts;  // the JSON around the markers
};

// The object is built on the first call, which WatchImageCrashes makes before installing the
// handler, so the handler finds it ready.
Watch& State() {
  static Watch watch;
  return watch;
}

// write may take only part of the text: after 3 of 10 bytes the loop goes on with the other 7. An
// error ends it silently.
void Put(const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = write(STDOUT_FILENO, text, length);
    if (written <= 0) {
      return;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void PutTo(int fd, const char* text) {
  size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written <= 0) {
      return;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// Digits come out lowest first and are copied in reverse: 1A0h is collected as 0, A, 1. The do
// loop makes zero print as "0".
void AppendHex(char* line, size_t room, uint64_t value) {
  char digits[17];
  int count = 0;
  do {
    digits[count++] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0 && count < 16);
  size_t at = std::strlen(line);
  while (count > 0 && at + 1 < room) {
    line[at++] = digits[--count];
  }
  line[at] = '\0';
}

void Append(char* line, size_t room, const char* text) {
  size_t at = std::strlen(line);
  // strncat adds its terminator beyond the count, hence the 1 taken off; text that does not fit is
  // cut.
  std::strncat(line, text, room - at - 1);
}

// IN and OUT, with an immediate port or DX: the instructions a process may
// not execute that firmware code uses most.
bool IsPortInstruction(uint8_t opcode) {
  return (opcode >= 0xE4 && opcode <= 0xE7) || (opcode >= 0xEC && opcode <= 0xEF);
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "a memory fault (SIGSEGV)";
    case SIGBUS: return "a bus error (SIGBUS)";
    case SIGILL: return "an illegal instruction (SIGILL)";
    case SIGFPE: return "an arithmetic fault (SIGFPE)";
    default: return "a fault";
  }
}

extern "C" void OnFault(int signal, siginfo_t*, void* context) {
  const Watch& watch = State();
  const auto* machine = static_cast<const ucontext_t*>(context);
  const auto rip = static_cast<uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
  // Testing the lower bound first keeps the subtraction from wrapping. A base of 1000h and a size
  // of 200h cover 1000h to 11FFh.
  if (rip < watch.base || rip - watch.base >= watch.size) {
    ::signal(signal, SIG_DFL);  // the tool's own fault: it takes its ordinary course
    // Returning runs the faulting instruction again, this time under the default action.
    return;
  }
  char what[512] = {};
  Append(what, sizeof what, watch.shown.c_str());
  Append(what, sizeof what, ": the image crashed at offset ");
  AppendHex(what, sizeof what, rip - watch.base);
  Append(what, sizeof what, "h: ");
  // Only the first byte is examined, so a port instruction behind a prefix such as 66h is
  // described by its signal.
  if (IsPortInstruction(*reinterpret_cast<const uint8_t*>(rip))) {
    Append(what, sizeof what,
           "an I/O port instruction (IN or OUT), which firmware on a PC executes and a process cannot; "
           "the image is for real firmware, not for the tool's simulated one");
  } else {
    Append(what, sizeof what, SignalName(signal));
  }
  // The message goes between the pieces: three pieces carry it twice, and no pieces print nothing
  // here.
  for (size_t i = 0; i < watch.jsonParts.size(); ++i) {
    if (i != 0) {
      Put(what, std::strlen(what));
    }
    Put(watch.jsonParts[i].data(), watch.jsonParts[i].size());
  }
  PutTo(STDERR_FILENO, "legacy-video: ");
  PutTo(STDERR_FILENO, what);
  PutTo(STDERR_FILENO, "\n");
  // Unlike exit, this runs no exit handlers and flushes no stdio buffers, which a handler must not
  // touch.
  _exit(1);
}

}  // namespace

void WatchImageCrashes(uintptr_t base, size_t size, const std::string& shown) {
  Watch& watch = State();
  watch.base = base;
  watch.size = size;
  // The description goes into JSON strings: UTF-8, and no quote or
  // backslash in it.
  watch.shown.clear();
  for (char c : Utf8OrEscaped(shown)) {
    // The handler inserts the text as it is, so characters that would need escaping in JSON are
    // replaced now.
    watch.shown.push_back(c == '"' || c == '\\' ? '?' : c);
  }
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  // SA_SIGINFO passes the context that holds RIP. SA_RESETHAND restores the default action, so a
  // second fault of the same kind inside the handler ends the process.
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    sigaction(signal, &action, nullptr);
  }
}

void SetCrashJson(const std::string& json, const std::string& marker) {
  std::vector<std::string>& parts = State().jsonParts;
  parts.clear();
  // An empty text leaves no pieces, so a crash then writes only to standard error.
  if (json.empty()) {
    return;
  }
  size_t from = 0;
  // The marker must not be empty, as the search moves on by its length. With marker "@", the text
  // "a@b@c" gives "a", "b" and, after the loop, "c".
  for (size_t at = json.find(marker); at != std::string::npos; at = json.find(marker, from)) {
    parts.push_back(json.substr(from, at - from));
    from = at + marker.size();
  }
  parts.push_back(json.substr(from));
}

}  // namespace lvtool
