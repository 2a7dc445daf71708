// One OVMF machine under QEMU (Debian's qemu-system-x86 and ovmf), driven
// as a person at its serial console: the serial line on a pipe, the
// firmware's debug port (isa-debugcon at 402h) on another, QEMU's monitor on
// a Unix socket for screenshots. Every byte is kept with the time it came,
// so that a caller can wait for text and time what it sees. The QEMU
// process ends with the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "sim/hw/image.h"

namespace lvtool {

using Clock = std::chrono::steady_clock;

// The display cards, by the names QEMU 7.2 gives them.
const std::vector<std::string>& QemuCardNames();
// QEMU's arguments for one card; empty for an unknown name.
std::vector<std::string> QemuCardArguments(const std::string& card);

struct OvmfFiles {
  std::filesystem::path code;
  std::filesystem::path variables;  // the store's template: each run takes a copy
};

// The firmware and emulator, or a UsageError naming the Debian package
// that is missing.
OvmfFiles FindOvmf();

// Whether an executable `program` is in one of PATH's folders.
bool OnPath(const std::string& program);

struct MachineSetup {
  std::string card;
  OvmfFiles firmware;
  std::filesystem::path variables;  // this run's copy of the variable store
  std::filesystem::path esp;        // a folder the machine sees as a FAT disk
  std::filesystem::path serialLog;
  std::filesystem::path debugLog;
  std::filesystem::path scratch;            // for the debug pipe and the monitor socket
  std::vector<std::string> extraArguments;  // appended to QEMU's command line
};

struct Expected {
  std::vector<std::string> groups;  // the whole match, then each group
  double seconds = 0;               // since start, when its last byte came
};

struct DebugLine {
  double seconds;  // since the machine started
  std::string text;
};

class QemuMachine {
 public:
  // Starts QEMU. Throws InternalError when it cannot.
  explicit QemuMachine(const MachineSetup& setup);
  ~QemuMachine();
  QemuMachine(const QemuMachine&) = delete;
  QemuMachine& operator=(const QemuMachine&) = delete;

  // Waits for `pattern` in the console text (terminal escapes and CRs
  // removed) after what earlier waits consumed, and consumes up to its
  // end. Throws InternalError on a time-out, a CPU exception or QEMU's
  // exit, saying which and naming `what` it waited for.
  Expected Expect(const std::regex& pattern, std::chrono::seconds timeout, const std::string& what);
  // The console text from serial byte `from` on.
  std::string Text(size_t from = 0) const;
  size_t Consumed() const { return consumed_; }

  void Send(const std::string& bytes);
  // Types a line a few characters at a time and Enter; returns the seconds
  // since start when Enter went.
  double TypeLine(const std::string& line);

  // QEMU's picture of the display.
  sim::Image Screenshot();

  std::vector<DebugLine> DebugLines() const;
  bool SawException() const;
  double Now() const;
  // Reads what has come, waiting up to `timeout`. False when QEMU is gone.
  bool Pump(std::chrono::milliseconds timeout);

 private:
  std::string MonitorCommand(const std::string& line);
  void ConnectMonitor();

  MachineSetup setup_;
  Clock::time_point start_;
  int pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int debug_ = -1;
  int monitor_ = -1;
  std::filesystem::path monitorPath_;
  std::string serial_;
  std::string debugBytes_;
  std::vector<std::pair<size_t, double>> debugStamps_;  // offset in debugBytes_, time
  std::vector<std::pair<size_t, double>> serialStamps_;
  size_t consumed_ = 0;
  FILE* serialLog_ = nullptr;
  FILE* debugLog_ = nullptr;
};

// The console text as a person reads it: no terminal escapes, no CRs.
// `offsets`, when given, receives for each character the offset of its
// byte in `raw`.
std::string CleanConsoleText(const std::string& raw, std::vector<size_t>* offsets = nullptr);

}  // namespace lvtool
