// The whole lifecycle (connect, set a mode, draw, disconnect) with one pool
// or page allocation made to fail, for every allocation it makes in turn.
// Whatever fails, the platform must see no leak, no double free and no
// interface left pointing into released memory, and the controller must
// end up either started with a child that works or closed and disabled.
#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/machine/interface_audit.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr uint64_t kSweepLimit = 10000;  // far beyond what a lifecycle allocates

struct Lifecycle {
  bool faultReached = false;
  bool started = false;
  std::vector<std::string> problems;
};

class AllocationSweep {
 public:
  AllocationSweep(uint64_t failing, const sim::MachineOptions& options) : failing_(failing), machine_(options) {}

  Lifecycle Run() {
    machine_.Display(0).Log().SetDetailed(false);
    memory().FailNth(failing_);
    if (driver_.Load(machine_) != EFI_SUCCESS) {
      Problem("the entry point failed");
    }
    machine_.ConnectAll();
    Audit("after connect");
    result_.started = machine_.StartedByDriver(0);
    if (result_.started) {
      UseTheChild();
    } else {
      ExpectClosedAndDisabled();
    }
    if (machine_.Disconnect(0) != EFI_SUCCESS) {
      Problem("disconnect failed");
    }
    Audit("after disconnect");
    if (machine_.StartedByDriver(0) || !machine_.Children(0).empty()) {
      Problem("the controller is still held after disconnect");
    }
    result_.faultReached = result_.faultReached || memory().AllocationCount() >= failing_;
    for (const std::string& failure : machine_.platform().Finish()) {
      Problem(failure);
    }
    machine_.platform().checker().Clear();
    return result_;
  }

 private:
  static constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kWhite = {0xFF, 0xFF, 0xFF, 0};

  sim::Memory& memory() { return machine_.platform().memory(); }
  void Problem(const std::string& what) { result_.problems.push_back(what); }
  void Audit(const char* when) {
    for (const std::string& dangling : sim::InterfacesIntoReleasedMemory(machine_.platform())) {
      Problem(std::string(when) + ": " + dangling);
    }
  }

  // A started controller has a child; the lifecycle sets a mode and draws
  // (which may meet the failing allocation) and the child must work after.
  void UseTheChild() {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine_.Gop(0);
    if (gop == nullptr) {
      Problem("started without a child");
      return;
    }
    EFI_STATUS setMode = gop->SetMode(gop, 0);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL pattern[4] = {kWhite, {}, kWhite, {}};
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill = kWhite;
    EFI_STATUS drawn = gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, 0, 0, 32, 8, 0);
    if (drawn == EFI_SUCCESS) {
      drawn = gop->Blt(gop, pattern, EfiBltBufferToVideo, 0, 0, 40, 0, 4, 1, 0);
    }
    Audit("after drawing");
    if (memory().AllocationCount() < failing_) {
      // Nothing failed: everything must have worked.
      if (setMode != EFI_SUCCESS || drawn != EFI_SUCCESS) {
        Problem("SetMode or Blt failed with no allocation failing");
      }
      return;
    }
    result_.faultReached = true;
    memory().ClearFaults();
    ExpectWorking(gop);
  }

  void ExpectWorking(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill = kWhite;
    if (gop->SetMode(gop, 0) != EFI_SUCCESS ||
        gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, 100, 100, 8, 8, 0) != EFI_SUCCESS) {
      Problem("the child does not work once memory is back");
      return;
    }
    if (machine_.Display(0).Render().Pixel(104, 104) != sim::Rgb{0xFF, 0xFF, 0xFF}) {
      Problem("the child's drawing does not reach the display");
    }
  }

  void ExpectClosedAndDisabled() {
    if (!machine_.Children(0).empty()) {
      Problem("a child without a started controller");
    }
    if ((machine_.Display(0).Attributes() & kDriverDecoding) != 0) {
      Problem("a failed start left decoding enabled");
    }
    for (EFI_HANDLE handle : machine_.platform().protocols().Handles()) {
      if (machine_.platform().protocols().InterfaceOf(handle, gEfiGraphicsOutputProtocolGuid) != nullptr) {
        Problem("a failed start left a Graphics Output Protocol installed");
      }
    }
  }

  uint64_t failing_;
  DriverUnderTest driver_;  // outlives the machine
  sim::Machine machine_;
  Lifecycle result_;
};

struct SweepTotals {
  uint64_t lifecycles = 0;
  uint64_t failedStarts = 0;
  std::vector<std::string> problems;
};

SweepTotals Sweep(const sim::MachineOptions& options) {
  SweepTotals totals;
  for (uint64_t failing = 1; failing < kSweepLimit; ++failing) {
    Lifecycle lifecycle = AllocationSweep(failing, options).Run();
    ++totals.lifecycles;
    totals.failedStarts += lifecycle.started ? 0 : 1;
    for (const std::string& problem : lifecycle.problems) {
      totals.problems.push_back("allocation #" + std::to_string(failing) + " failing: " + problem);
    }
    if (!lifecycle.faultReached) {
      break;  // the lifecycle made fewer allocations: it ran without a failure
    }
  }
  return totals;
}

struct SweepCase {
  const char* name;
  const char* profile;
  bool vbe;
};

void PrintTo(const SweepCase& sweep, std::ostream* out) { *out << sweep.name << " (" << sweep.profile << ")"; }

class AllocationSweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweepTest, EveryFailingAllocationLeavesAConsistentMachine) {
  const SweepCase& sweep = GetParam();
  SweepTotals totals = Sweep({.platform = {.vbeEnabled = sweep.vbe}, .displays = {{.card = Profile(sweep.profile)}}});
  EXPECT_THAT(totals.problems, ::testing::IsEmpty());
  // The sweep reached past the failures that stop a start, to a lifecycle
  // that ran through.
  EXPECT_GT(totals.failedStarts, 0u);
  EXPECT_GT(totals.lifecycles, totals.failedStarts);
  EXPECT_LT(totals.lifecycles, kSweepLimit);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, AllocationSweepTest,
                         ::testing::Values(SweepCase{"Vbe", "default.json", true},
                                           SweepCase{"Vga", "default.json", false},
                                           // The probe takes its page and EDID copies, then finds no
                                           // mode: the VGA back-end takes over the same context.
                                           SweepCase{"VgaAfterAFailedProbe", "no-usable-mode.json", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
