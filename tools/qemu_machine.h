// One OVMF machine under QEMU (Debian's qemu-system-x86 and ovmf), driven
// as a person at its serial console: the serial line on a pipe, the
// firmware's debug port (isa-debugcon at 402h) on another, QEMU's monitor on
// a Unix socket for screenshots. Every byte is kept with the time it came,
// so that a caller can wait for text and time what it sees.
//
// QEMU ends with the object, and never outlives the tool: it runs in a
// process group of its own (a Ctrl-C at the terminal reaches the tool,
// which stops it), is killed with its group when the object goes, and gets
// SIGKILL from the kernel when the tool dies of anything (PR_SET_PDEATHSIG).
// Every wait notices a deferred SIGINT, SIGTERM or SIGHUP
// (pending_removal.h) and throws Interrupted.
#pragma once

#include <chrono>
#include <cstdint>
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

// Where Debian's ovmf package puts the firmware.
inline constexpr char kDebianOvmfDir[] = "/usr/share/OVMF";

// QEMU itself, or a UsageError naming the Debian package that is missing.
std::filesystem::path FindQemu();
// The firmware in `dir` (--ovmf), or in Debian's ovmf package's folder: a
// UsageError naming the option or the package when it is not there.
OvmfFiles FindOvmf(const std::optional<std::filesystem::path>& dir = std::nullopt);

// How QEMU runs the guest's processor.
enum class Accel { Tcg, Kvm };
const char* AccelName(Accel accel);  // "tcg", "kvm"

// The PCI vendor and device ID of a QEMU display card by its name (as
// QemuCardNames has it).
struct PciIds {
  uint16_t vendor = 0;
  uint16_t device = 0;
};
PciIds QemuCardIds(const std::string& card);
// Whether KVM can run here; a UsageError naming --accel kvm and why not
// (no /dev/kvm, no access to it) otherwise.
void CheckKvm();

// Whether an executable `program` is in one of PATH's folders.
bool ProgramOnPath(const std::string& program);

struct MachineSetup {
  std::filesystem::path qemu;
  std::string card;
  Accel accel = Accel::Tcg;
  OvmfFiles firmware;
  std::filesystem::path variables;  // this run's copy of the variable store
  std::filesystem::path esp;        // a folder the machine sees as a FAT disk
  std::filesystem::path serialLog;
  std::filesystem::path debugLog;
  std::string serialLogShown;     // the serial log as the user finds it, for messages
  std::filesystem::path scratch;  // for the debug pipe and the monitor socket
  // No wait goes past it: the run's --timeout.
  Clock::time_point deadline = Clock::time_point::max();
  std::string deadlineText;                 // "--timeout 600 s", for the message when it comes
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
  // end. Throws InternalError on a time-out (`timeout`, or the run's
  // deadline), a CPU exception or QEMU's exit, saying which and naming
  // `what` it waited for; Interrupted on a deferred signal.
  Expected Expect(const std::regex& pattern, std::chrono::seconds timeout, const std::string& what);
  // The step the run is in, named when a wait in it runs out of its time.
  void SetStep(std::string step) { step_ = std::move(step); }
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
  // QEMU's own complaint on its standard error (which shares the serial
  // line's pipe): an error line of its, or a guest KVM stopped. Empty when
  // there is none.
  std::string QemuTrouble(bool exited = false) const;
  double Now() const;
  // Reads what has come, waiting up to `timeout`. False when QEMU is gone.
  // Throws Interrupted on a deferred signal.
  bool Pump(std::chrono::milliseconds timeout);

 private:
  std::string MonitorCommand(const std::string& line);
  void ConnectMonitor();
  void Spawn(std::vector<std::string> args, int in[2], int out[2]);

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
  std::string step_;
  FILE* serialLog_ = nullptr;
  FILE* debugLog_ = nullptr;
};

// The console text as a person reads it: no terminal escapes, no CRs.
// `offsets`, when given, receives for each character the offset of its
// byte in `raw`.
std::string CleanConsoleText(const std::string& raw, std::vector<size_t>* offsets = nullptr);

}  // namespace lvtool
