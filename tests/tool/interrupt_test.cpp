// An interrupted run leaves nothing behind: no half output, no temporary
// folder beside DIR.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (scratch.Names().empty() && std::chrono::steady_clock::now() < deadline) {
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

}  // namespace
}  // namespace tool_test
