// An interrupted command leaves nothing behind. run: no half output, no
// temporary folder beside DIR. firmware, whose QEMU runs for half a
// minute: SIGINT, SIGTERM or SIGHUP to the tool's own process, or a Ctrl-C
// to its process group, ends QEMU, removes the temporary folder and leaves
// --out as it was, and the tool ends by that signal (a shell shows 130,
// 143, 129).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(InterruptTest, CtrlCDuringARunRemovesItsTemporaryFolder) {
  ScratchDir scratch;
  const std::string out = (scratch / "out").string();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(LEGACY_VIDEO_TOOL, LEGACY_VIDEO_TOOL, "run", "--mode", "all", "--out", out.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Interrupt once the run has started writing (its temporary folder exists).
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (scratch.Names().empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(scratch.Names().empty()) << "the run never started writing";
  kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(scratch.Names().empty()) << "left behind: " << scratch.Names().front();
  } else {
    // It finished first: then its output is complete and in place.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(scratch.Names(), std::vector<std::string>{"out"});
  }
}

// The processes whose command line names `text`: the test's own QEMU,
// whose disk and sockets are in the test's temporary folder.
std::vector<pid_t> ProcessesNaming(const std::string& text) {
  std::vector<pid_t> found;
  // Processes come and go while /proc is read: an entry that vanishes, or a
  // read of the folder that fails, ends nothing.
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line;
    try {
      line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      // The process ended while its command line was read (ESRCH, which
      // the file buffer throws): it names nothing any more.
      continue;
    }
    if (line.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

struct Interruption {
  const char* name;
  int signal;
  bool toGroup;  // a Ctrl-C at the terminal: the signal to the tool's process group
};

void PrintTo(const Interruption& each, std::ostream* out) { *out << each.name; }

class FirmwareInterruptTest : public ::testing::TestWithParam<Interruption> {};

TEST_P(FirmwareInterruptTest, EndsQemuAndLeavesNothingBehind) {
  ScratchDir scratch;
  const fs::path tmp = scratch / "tmp";
  const fs::path out = scratch / "out";
  fs::create_directory(tmp);
  fs::create_directory(out);
  WriteText(out / "serial.log", "an earlier run's log\n");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (GetParam().toGroup) setpgid(0, 0);
    setenv("TMPDIR", tmp.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(LEGACY_VIDEO_TOOL, LEGACY_VIDEO_TOOL, "firmware", "--card", "ati-vga", "--out", out.c_str(), "--driver",
          LEGACY_VIDEO_EFI, "--provider", LEGACY_BIOS_PROVIDER_EFI, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once QEMU runs (its command line names the temporary folder) and has
  // booted a while.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (ProcessesNaming(tmp.string()).empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(ProcessesNaming(tmp.string()).empty()) << "QEMU never started";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  kill(GetParam().toGroup ? -child : child, GetParam().signal);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);

  const auto gone = Clock::now() + std::chrono::seconds(10);
  while (!ProcessesNaming(tmp.string()).empty() && Clock::now() < gone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ProcessesNaming(tmp.string()).empty()) << "QEMU outlived the tool";
  for (pid_t qemu : ProcessesNaming(tmp.string())) kill(qemu, SIGKILL);
  EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary folder is left";
  EXPECT_EQ(scratch.Names(), (std::vector<std::string>{"out", "tmp"})) << "a temporary folder beside --out is left";
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"serial.log"});
  EXPECT_EQ(ReadBytes(out / "serial.log").size(), std::string("an earlier run's log\n").size());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FirmwareInterruptTest,
    ::testing::Values(Interruption{"Sigint", SIGINT, false}, Interruption{"Sigterm", SIGTERM, false},
                      Interruption{"Sighup", SIGHUP, false}, Interruption{"CtrlCToTheGroup", SIGINT, true}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tool_test
