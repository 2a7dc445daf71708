/*
 * Starts an OVMF guest with one display card as a QEMU child process and talks to it over pipes, a
 * FIFO and a monitor socket. Once the constructor has spawned the child, Pump moves serial and
 * debug bytes into memory and the logs, stamping each chunk with its arrival time. Expect searches
 * the serial text not yet consumed between pumps, and turns a time-out, a guest exception or
 * QEMU's end into an exception. Screenshot connects the monitor on first use; the destructor kills
 * the child and removes the FIFO and socket. The free functions find QEMU and its firmware and
 * check KVM.
 */
#include "tools/qemu_machine.h"

#include <fcntl.h>
#include <linux/kvm.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "tools/errors.h"
#include "tools/pending_removal.h"

// POSIX leaves this declaration to the program; Spawn passes it to execve so that QEMU inherits
// the tool's environment.
extern char** environ;

namespace lvtool {

namespace fs = std::filesystem;

namespace {

// Both the name sought on PATH and the prefix by which QemuTrouble knows QEMU's own error lines.
const char kQemu[] = "qemu-system-x86_64";
const char kKvmDevice[] = "/dev/kvm";
// The KVM API every kernel since 2.6.22 answers.
constexpr int kKvmApiVersion = 12;
// The 4 MiB flash layout of Debian 12, then the older 2 MiB one.
const std::pair<const char*, const char*> kFirmwarePairs[] = {{"OVMF_CODE_4M.fd", "OVMF_VARS_4M.fd"},
                                                              {"OVMF_CODE.fd", "OVMF_VARS.fd"}};
constexpr char kEscape = '\x1b';
// Either alternative is enough: a line with "!!!! X64 Exception Type" satisfies both.
const std::regex kException(R"(X64 Exception Type|!!!! .*Exception)");
// What QEMU writes when KVM cannot run the guest: the machine stops, QEMU
// stays (a nested KVM that cannot run OVMF's reset code, say).
const char kKvmInternalError[] = "KVM internal error";

// A function-local static is built on the first call, so initialisation order cannot matter.
// ati-vga has no -vga shorthand, so the default card is turned off and the device added by name. A
// name missing here yields no arguments, which the constructor refuses.
const std::map<std::string, std::vector<std::string>>& Cards() {
  static const std::map<std::string, std::vector<std::string>> kCards = {
      {"std", {"-vga", "std"}},           {"cirrus", {"-vga", "cirrus"}},
      {"vmware", {"-vga", "vmware"}},     {"qxl-vga", {"-vga", "qxl"}},
      {"virtio-vga", {"-vga", "virtio"}}, {"ati-vga", {"-vga", "none", "-device", "ati-vga"}},
  };
  return kCards;
}

// Returns the first match in PATH order. Empty elements are skipped, not taken as the current
// folder: "/opt::/usr/bin" tries /opt, then /usr/bin.
std::optional<fs::path> OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return fs::path(dir) / program;
  }
  return std::nullopt;
}

// Reads errno, so nothing that may change errno can come between the failed call and this one.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Length of the terminal escape at raw[at] (raw[at] is ESC), or 0 when it
// is not complete yet.
size_t EscapeLength(const std::string& raw, size_t at) {
  // ESC is the last byte so far, so the kind of sequence is not known yet.
  if (at + 1 >= raw.size()) return 0;
  const char kind = raw[at + 1];
  if (kind == '[') {
    // This kind ends at its first letter: ESC [ 2 J has it at at + 3, giving length 4. An
    // unexpected byte before that makes it malformed; then only ESC and [ are dropped and the rest
    // stays as text.
    for (size_t end = at + 2; end < raw.size(); ++end) {
      const char c = raw[end];
      if (std::isalpha(static_cast<unsigned char>(c))) return end - at + 1;
      if (!std::isdigit(static_cast<unsigned char>(c)) && c != ';' && c != '?' && c != '=') return 2;
    }
    return 0;
  }
  // Character set selections carry one more byte, as in ESC ( B.
  if (kind == '(' || kind == ')') return at + 2 < raw.size() ? 3 : 0;
  return 2;  // ESC = and the like
}

// QEMU's screendump: binary P6 with maxval 255.
sim::Image ReadPpm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  uint32_t width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  // One whitespace byte parts maxval from the pixels, and the extraction above leaves it unread;
  // without this every colour byte would be shifted by one.
  in.get();
  if (!in || magic != "P6" || maxval != 255 || width == 0 || height == 0) {
    throw InternalError(path.string() + ": not QEMU's 8-bit P6 screendump");
  }
  sim::Image image(width, height);
  auto bytes = image.MutableBytes();
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // P6 holds three bytes a pixel, so 640x480 needs 921600; a smaller count means the file ended
  // early.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    throw InternalError(path.string() + ": the screendump is cut short");
  }
  return image;
}

}  // namespace

bool ProgramOnPath(const std::string& program) { return OnPath(program).has_value(); }

// An unknown name gives 0000:0000, not an error.
PciIds QemuCardIds(const std::string& card) {
  static const std::map<std::string, PciIds> kIds = {
      {"std", {0x1234, 0x1111}},     {"cirrus", {0x1013, 0x00B8}},     {"vmware", {0x15AD, 0x0405}},
      {"qxl-vga", {0x1B36, 0x0100}}, {"virtio-vga", {0x1AF4, 0x1050}}, {"ati-vga", {0x1002, 0x5159}},
  };
  auto found = kIds.find(card);
  return found == kIds.end() ? PciIds{} : found->second;
}

const std::vector<std::string>& QemuCardNames() {
  static const std::vector<std::string> kNames = {"std", "cirrus", "vmware", "qxl-vga", "virtio-vga", "ati-vga"};
  return kNames;
}

std::vector<std::string> QemuCardArguments(const std::string& card) {
  auto found = Cards().find(card);
  return found == Cards().end() ? std::vector<std::string>{} : found->second;
}

fs::path FindQemu() {
  std::optional<fs::path> qemu = OnPath(kQemu);
  if (!qemu) {
    throw UsageError(std::string(kQemu) + " is not installed: install the Debian package qemu-system-x86");
  }
  return *qemu;
}

OvmfFiles FindOvmf(const std::optional<fs::path>& dir) {
  const fs::path folder = dir.value_or(kDebianOvmfDir);
  std::error_code error;
  // A folder the user named is checked first, so that a mistyped path is not reported as a folder
  // without firmware. The error_code overloads keep file system errors from throwing here.
  if (dir && !fs::is_directory(folder, error)) {
    throw UsageError("--ovmf " + folder.string() + ": " +
                     (fs::exists(folder, error) ? "not a folder" : "no such folder"));
  }
  // A pair counts only when both files are there, since code and variable store must share a
  // layout. A folder with both layouts gives the 4 MiB pair, which comes first.
  for (const auto& [code, variables] : kFirmwarePairs) {
    fs::path codePath = folder / code;
    fs::path varsPath = folder / variables;
    if (fs::is_regular_file(codePath, error) && fs::is_regular_file(varsPath, error)) return {codePath, varsPath};
  }
  std::string pairs;
  for (const auto& [code, variables] : kFirmwarePairs) {
    pairs += std::string(pairs.empty() ? "" : ", or ") + code + " with " + variables;
  }
  if (dir) {
    throw UsageError("--ovmf " + folder.string() + ": no OVMF build in it (" + pairs + ")");
  }
  throw UsageError(std::string("OVMF is not installed in ") + kDebianOvmfDir + ": install the Debian package ovmf");
}

const char* AccelName(Accel accel) { return accel == Accel::Kvm ? "kvm" : "tcg"; }

void CheckKvm() {
  const std::string named = std::string("--accel kvm: KVM cannot run here: ") + kKvmDevice;
  const int fd = open(kKvmDevice, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, because building the strings below may change errno.
    const int why = errno;
    std::string hint = why == ENOENT ? " (no kvm module loaded, virtualisation off in the machine's setup, or a "
                                       "virtual machine without nested virtualisation)"
                       : why == EACCES || why == EPERM
                           ? " (the user needs read and write access to it, usually through the kvm group)"
                           : "";
    throw UsageError(named + ": " + std::strerror(why) + hint + "; --accel tcg runs without it");
  }
  // Opening the device is not proof enough. A failed ioctl returns -1, which the comparison below
  // rejects as well.
  const int version = ioctl(fd, KVM_GET_API_VERSION, 0);
  close(fd);
  if (version != kKvmApiVersion) {
    throw UsageError(named + " answers API version " + std::to_string(version) + ", not " +
                     std::to_string(kKvmApiVersion) + "; --accel tcg runs without it");
  }
}

// The offsets let a position in the clean text be traced back to the raw bytes: ESC [ 0 m A CR B
// gives "AB" with offsets 4 and 6.
std::string CleanConsoleText(const std::string& raw, std::vector<size_t>* offsets) {
  std::string text;
  text.reserve(raw.size());
  if (offsets != nullptr) offsets->clear();
  for (size_t at = 0; at < raw.size();) {
    if (raw[at] == kEscape) {
      const size_t length = EscapeLength(raw, at);
      // The unfinished tail is left out; a later call on the longer buffer sees the whole
      // sequence.
      if (length == 0) break;  // the rest of it has not come yet
      at += length;
      continue;
    }
    if (raw[at] != '\r') {
      text += raw[at];
      if (offsets != nullptr) offsets->push_back(at);
    }
    ++at;
  }
  return text;
}

QemuMachine::QemuMachine(const MachineSetup& setup) : setup_(setup), start_(Clock::now()) {
  const std::vector<std::string> card = QemuCardArguments(setup.card);
  if (card.empty()) throw InternalError("no QEMU arguments for the card " + setup.card);
  const fs::path fifo = setup.scratch / "debug.fifo";
  monitorPath_ = setup.scratch / "monitor.sock";
  std::error_code ignored;
  // A FIFO left from an earlier run would make mkfifo fail.
  fs::remove(fifo, ignored);
  fs::remove(monitorPath_, ignored);
  if (mkfifo(fifo.c_str(), 0600) != 0) throw InternalError(SystemError(fifo.string()));
  // The "e" is glibc's close-on-exec flag, which keeps the log descriptors out of QEMU.
  serialLog_ = std::fopen(setup.serialLog.c_str(), "wbe");
  debugLog_ = std::fopen(setup.debugLog.c_str(), "wbe");
  if (serialLog_ == nullptr || debugLog_ == nullptr) throw InternalError(SystemError("cannot write the logs"));

  std::vector<std::string> args = {
      setup.qemu.string(), "-machine", "q35", "-accel", AccelName(setup.accel), "-m", "256",
      "-nodefaults",       "-display", "none"};
  args.insert(args.end(), card.begin(), card.end());
  // Unit 0 is the read-only firmware code, unit 1 the writable variable store. "-serial stdio"
  // puts the guest's serial line on the pipes Spawn connects, and "nowait" lets the guest boot
  // before anyone connects to the monitor.
  for (const std::string& more :
       {std::string("-net"), std::string("none"), std::string("-drive"),
        "if=pflash,format=raw,unit=0,readonly=on,file=" + setup.firmware.code.string(), std::string("-drive"),
        "if=pflash,format=raw,unit=1,file=" + setup.variables.string(), std::string("-drive"),
        "file=fat:rw:" + setup.esp.string() + ",format=raw,if=ide", std::string("-serial"), std::string("stdio"),
        std::string("-chardev"), "pipe,id=debugport,path=" + fifo.string(), std::string("-device"),
        std::string("isa-debugcon,iobase=0x402,chardev=debugport"), std::string("-monitor"),
        "unix:" + monitorPath_.string() + ",server,nowait"}) {
    args.push_back(more);
  }
  args.insert(args.end(), setup.extraArguments.begin(), setup.extraArguments.end());
  int in[2], out[2];
  // Close-on-exec leaves QEMU only the copies dup2 makes. If it also inherited the write end of
  // its own standard input, that input could never reach end of file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw InternalError(SystemError("pipe"));
  Spawn(std::move(args), in, out);
  // A read that finds nothing then returns at once and cannot stall Pump.
  fcntl(stdout_, F_SETFL, fcntl(stdout_, F_GETFL) | O_NONBLOCK);
  // QEMU opens the pipe for writing; this end must be open for it to go on.
  debug_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // With O_NONBLOCK the open does not wait for a writer; a blocking one would hang if QEMU had
  // already died.
  if (debug_ < 0) throw InternalError(SystemError(fifo.string()));
}

// The child, between fork and exec, calls only what is safe there.
void QemuMachine::Spawn(std::vector<std::string> args, int in[2], int out[2]) {
  // The pointers lead into args, which must not change from here to execve. The array is built
  // before fork to keep allocation out of the child.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  // The signals the tool defers stay blocked across fork, so that none is
  // handled in the child before it is QEMU.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  pid_ = fork();
  if (pid_ == 0) {
    // A group of its own: the terminal's Ctrl-C goes to the tool, which
    // stops QEMU itself. The kernel kills it when the tool goes, however.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If the tool went between fork
    // and that call, the child already has another parent and must leave by itself.
    if (getppid() != parent) _exit(127);
    // Standard error shares the pipe with the serial line, which is why QemuTrouble searches
    // serial_.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    sigset_t none;
    // A signal mask survives exec, so without this QEMU would start with the signals blocked.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), environ);
    // Reached only when execve fails. _exit leaves the stdio buffers copied from the parent
    // unflushed; the parent notices the failure as the child's exit.
    _exit(127);
  }
  // The calls that follow may overwrite errno before the message is made.
  const int forkError = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  // The parent gives up the child's ends. While it held out[1] itself, stdout_ would never report
  // end of file, which Pump takes as QEMU's end.
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  if (pid_ < 0) {
    pid_ = -1;
    errno = forkError;
    throw InternalError(SystemError(std::string("cannot start ") + kQemu));
  }
  setpgid(pid_, pid_);  // also here, so that the group exists before the first kill
}

QemuMachine::~QemuMachine() {
  if (pid_ > 0) {
    // A negative number addresses the whole process group; the second call reaches the child even
    // if the group was never made. After Pump has reaped the child, pid_ is -1 and all this is
    // skipped.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    // Waiting collects the killed child so that no zombie stays; a signal during the wait only
    // repeats it.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {stdin_, stdout_, debug_, monitor_}) {
    if (fd >= 0) close(fd);
  }
  if (serialLog_ != nullptr) std::fclose(serialLog_);
  if (debugLog_ != nullptr) std::fclose(debugLog_);
  std::error_code ignored;
  fs::remove(setup_.scratch / "debug.fifo", ignored);
  fs::remove(monitorPath_, ignored);
}

double QemuMachine::Now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

// The one place that reads QEMU's output. Each call takes at most one chunk of up to 64 KiB from
// each pipe, so a caller that needs more has to call again.
bool QemuMachine::Pump(std::chrono::milliseconds timeout) {
  ThrowIfInterrupted();
  pollfd fds[2] = {{stdout_, POLLIN, 0}, {debug_, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(timeout.count())) < 0) {
    // After an interruption by a signal that is not deferred, revents is still zero from the
    // initialiser, so both reads are skipped.
    if (errno != EINTR) return false;
    ThrowIfInterrupted();
  }
  bool alive = true;
  char chunk[65536];
  for (int index = 0; index < 2; ++index) {
    // POLLHUP has to lead to a read too: once the pipe is drained, the read returns 0 and shows
    // that the writer has gone.
    if ((fds[index].revents & (POLLIN | POLLHUP)) == 0) continue;
    const ssize_t got = read(fds[index].fd, chunk, sizeof chunk);
    if (got > 0) {
      std::string& bytes = index == 0 ? serial_ : debugBytes_;
      auto& stamps = index == 0 ? serialStamps_ : debugStamps_;
      // The stamp is taken before the append, so it holds the offset of the chunk's first byte: a
      // chunk arriving after 250 bytes is stamped 250.
      stamps.emplace_back(bytes.size(), Now());
      bytes.append(chunk, static_cast<size_t>(got));
      std::fwrite(chunk, 1, static_cast<size_t>(got), index == 0 ? serialLog_ : debugLog_);
      // Flushed for every chunk, so that the logs hold all that was read even if the tool is
      // killed.
      std::fflush(index == 0 ? serialLog_ : debugLog_);
    } else if (index == 0 && got == 0) {
      // Only the serial pipe counts here, as the debug FIFO also reads as ended while QEMU has not
      // opened it yet.
      alive = false;
    }
  }
  if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
    pid_ = -1;  // reaped: the number may soon be another process's, never to be killed
  }
  // False does not mean that nothing was read: this call's bytes are stored, and more may still be
  // in the pipe.
  return alive && pid_ > 0;
}

Expected QemuMachine::Expect(const std::regex& pattern, std::chrono::seconds timeout, const std::string& what) {
  // The nearer limit ends the wait. When the run's own deadline is the one that passed, it is
  // tested first below, so the message names it.
  const Clock::time_point deadline = std::min(Clock::now() + timeout, setup_.deadline);
  for (;;) {
    std::vector<size_t> offsets;
    // The whole unconsumed part is cleaned again each time round, so text or an escape split
    // between two reads is found once it is complete.
    const std::string raw = serial_.substr(consumed_);
    std::string text = CleanConsoleText(raw, &offsets);
    std::smatch match;
    // Searched before any failure is considered, so text that has already arrived counts even if
    // QEMU has since died or time is up.
    if (std::regex_search(text, match, pattern)) {
      const size_t end = static_cast<size_t>(match.position(0) + match.length(0));
      // Turns the end of the match into a raw length. In ESC [ 0 m Shell> the match ends at 6 in
      // the clean text, its last character is raw byte 9, and rawEnd is 10. An empty match at the
      // start consumes nothing.
      const size_t rawEnd = end == 0 ? 0 : offsets[end - 1] + 1;
      Expected found;
      // The last chunk starting at or before the match's final byte is the one that brought it.
      // With 300 raw bytes up to the match's end and chunks at 0, 250 and 300, that byte is 299
      // and the stamp of 250 is taken.
      for (const auto& [offset, stamp] : serialStamps_) {
        if (offset + 1 > consumed_ + rawEnd) break;
        found.seconds = stamp;
      }
      for (const auto& group : match) found.groups.push_back(group.str());
      consumed_ += rawEnd;
      return found;
    }
    if (const std::string trouble = QemuTrouble(); !trouble.empty()) {
      throw InternalError(setup_.card + ": " + trouble + " (see " + setup_.serialLogShown + ")");
    }
    if (SawException()) {
      // One more read, waiting up to a second, gets more of the exception's dump into the log
      // before the throw.
      Pump(std::chrono::milliseconds(1000));
      throw InternalError(setup_.card + ": the firmware reported a CPU exception (see " + setup_.serialLogShown + ")");
    }
    if (Clock::now() >= setup_.deadline) {
      throw InternalError(setup_.card + ": " + setup_.deadlineText + " ran out while waiting for " + what + " (see " +
                          setup_.serialLogShown + ")");
    }
    if (Clock::now() >= deadline) {
      throw InternalError(setup_.card + ": " + (step_.empty() ? "" : "step '" + step_ + "' ") + "waited " +
                          std::to_string(timeout.count()) + " s for " + what + " (see " + setup_.serialLogShown + ")");
    }
    // Short waits bring the loop back to its deadline checks even when the guest is silent.
    if (!Pump(std::chrono::milliseconds(200))) {
      Pump(std::chrono::milliseconds(0));  // what QEMU wrote as it went
      // With QEMU gone, a last line without a line end is judged too.
      const std::string trouble = QemuTrouble(true);
      throw InternalError(setup_.card + ": QEMU exited while waiting for " + what +
                          (trouble.empty() ? "" : ": " + trouble) + " (see " + setup_.serialLogShown + ")");
    }
  }
}

std::string QemuMachine::Text(size_t from) const { return CleanConsoleText(serial_.substr(from)); }

void QemuMachine::Send(const std::string& bytes) {
  size_t sent = 0;
  // A pipe may take only part of the bytes, so the rest is sent again from where it stopped.
  while (sent < bytes.size()) {
    const ssize_t wrote = write(stdin_, bytes.data() + sent, bytes.size() - sent);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw InternalError(setup_.card + ": " + SystemError("cannot type into QEMU's serial line"));
    }
    sent += static_cast<size_t>(wrote);
  }
}

double QemuMachine::TypeLine(const std::string& line) {
  // The shell reads the line as fast as the emulated UART takes it.
  constexpr size_t kChunk = 8;
  // Twenty characters go as 8, 8 and 4. The pump after each piece takes in the echo and gives the
  // guest time to read.
  for (size_t at = 0; at < line.size(); at += kChunk) {
    Send(line.substr(at, kChunk));
    Pump(std::chrono::milliseconds(20));
  }
  Send("\r");
  return Now();
}

// QEMU makes the socket some time after it starts, so the connection is tried for up to ten
// seconds, with a new socket for each try.
void QemuMachine::ConnectMonitor() {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, monitorPath_.c_str(), sizeof address.sun_path - 1);
  for (;;) {
    monitor_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (monitor_ >= 0 && connect(monitor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    if (monitor_ >= 0) close(monitor_);
    monitor_ = -1;
    if (Clock::now() >= deadline) throw InternalError(SystemError("QEMU's monitor " + monitorPath_.string()));
    // Pumping instead of sleeping keeps QEMU's output flowing and notices a deferred signal.
    Pump(std::chrono::milliseconds(100));
  }
  // Sends nothing and reads the greeting up to the first prompt, so that the next command does not
  // take that prompt for its own.
  MonitorCommand("");
}

std::string QemuMachine::MonitorCommand(const std::string& line) {
  if (!line.empty()) {
    const std::string command = line + "\n";
    // MSG_NOSIGNAL makes a closed monitor an error here instead of a SIGPIPE that could end the
    // tool.
    if (send(monitor_, command.data(), command.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(command.size())) {
      throw InternalError(SystemError("QEMU's monitor"));
    }
  }
  std::string reply;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  // The seven characters of the prompt mark the end of a reply, so each command must be read up to
  // its prompt before the next is sent.
  while (reply.size() < 7 || reply.compare(reply.size() - 7, 7, "(qemu) ") != 0) {
    pollfd fd = {monitor_, POLLIN, 0};
    ThrowIfInterrupted();
    if (Clock::now() >= deadline) throw InternalError("QEMU's monitor does not answer");
    if (poll(&fd, 1, 200) <= 0) continue;
    char chunk[4096];
    const ssize_t got = recv(monitor_, chunk, sizeof chunk, 0);
    if (got <= 0) throw InternalError("QEMU's monitor closed");
    reply.append(chunk, static_cast<size_t>(got));
  }
  return reply;
}

sim::Image QemuMachine::Screenshot() {
  if (monitor_ < 0) ConnectMonitor();
  const fs::path ppm = setup_.scratch / "screen.ppm";
  // Returns once the monitor prompts again; only then is the file read.
  MonitorCommand("screendump " + ppm.string());
  sim::Image image = ReadPpm(ppm);
  std::error_code ignored;
  // With the old picture gone, a later screendump that writes nothing makes ReadPpm throw instead
  // of returning this one.
  fs::remove(ppm, ignored);
  return image;
}

// Gives only lines ended by a newline; an unfinished tail appears in a later call. Each line has
// the time of the chunk that brought its first byte, even if its end came later.
std::vector<DebugLine> QemuMachine::DebugLines() const {
  std::vector<DebugLine> lines;
  size_t start = 0;
  for (size_t end = debugBytes_.find('\n'); end != std::string::npos; end = debugBytes_.find('\n', start)) {
    double when = 0;
    for (const auto& [offset, stamp] : debugStamps_) {
      if (offset > start) break;
      when = stamp;
    }
    std::string text = debugBytes_.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    lines.push_back({when, text});
    start = end + 1;
  }
  return lines;
}

std::string QemuMachine::QemuTrouble(bool exited) const {
  // A line is judged once it is whole: QEMU writes its message in pieces,
  // and a piece is not yet what it says. Once QEMU has gone, what it left is
  // all there will be.
  auto lineEnd = [&](size_t at) { return serial_.find_first_of("\r\n", at); };
  auto whole = [&](size_t at) { return exited || lineEnd(at) != std::string::npos; };
  const size_t kvm = serial_.find(kKvmInternalError);
  if (kvm != std::string::npos && whole(kvm)) {
    // Without a line end the length is huge, and substr stops at the end of the buffer.
    const std::string line = serial_.substr(kvm, lineEnd(kvm) - kvm);
    return "KVM could not run the guest (QEMU: \"" + line +
           "\"): this machine's KVM cannot run OVMF; --accel tcg "
           "runs without it";
  }
  // "qemu-system-x86_64: -drive ...: Could not open ...", but not its
  // warnings.
  const std::string prefix = std::string(kQemu) + ": ";
  for (size_t at = serial_.find(prefix); at != std::string::npos; at = serial_.find(prefix, at + 1)) {
    // The prefix counts only at the start of a line, so the name in the middle of a guest's line
    // is passed over. After a warning the search goes on to later lines.
    if ((at == 0 || serial_[at - 1] == '\n') && serial_.compare(at + prefix.size(), 8, "warning:") != 0 && whole(at)) {
      return "QEMU: " + serial_.substr(at + prefix.size(), lineEnd(at) - at - prefix.size());
    }
  }
  return "";
}

bool QemuMachine::SawException() const {
  // Escapes could split the words on the serial line, so that text is cleaned first. The whole run
  // is searched, including what earlier waits consumed, so an earlier exception still stops the
  // next wait.
  return std::regex_search(CleanConsoleText(serial_), kException) || std::regex_search(debugBytes_, kException);
}

}  // namespace lvtool
