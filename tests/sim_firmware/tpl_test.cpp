// Task priority rules and event notifications that interrupt the caller.
#include <gmock/gmock.h>

#include "sim/firmware/test_support.h"

namespace sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives the simulated RaiseTPL and RestoreTPL together with the platform's notification
// scheduler, and checks how the two interleave. A misuse is recorded as a failure instead of
// ending the test, so the misuse tests pick it up by its text through TakeFailures or Finish. The
// others hang callbacks on an allocation, an Int86 or a direct Signal and compare what the
// callbacks noted. As numbers the levels are application 4, callback 8, notify 16 and high 31.
class TplTest : public PlatformTest {};

TEST_F(TplTest, RaiseBelowTheCurrentLevelIsCaughtAndChangesNothing) {
  EXPECT_EQ(bs()->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  // A refused raise still returns the level in force, so a caller that saves the result and
  // restores it later stays at TPL_NOTIFY.
  EXPECT_EQ(bs()->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);
  EXPECT_EQ(platform().tpl().Current(), TPL_NOTIFY);
  EXPECT_EQ(TakeFailures("RaiseTPL(TPL_CALLBACK) below the current TPL_NOTIFY"), 1u);
  bs()->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(platform().tpl().Current(), TPL_APPLICATION);
}

TEST_F(TplTest, RestoreAboveTheCurrentLevelIsCaughtAndChangesNothing) {
  EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
  bs()->RestoreTPL(TPL_NOTIFY);
  EXPECT_EQ(platform().tpl().Current(), TPL_CALLBACK);
  EXPECT_EQ(TakeFailures("RestoreTPL(TPL_NOTIFY) above the current TPL_CALLBACK"), 1u);
  bs()->RestoreTPL(old);
}

TEST_F(TplTest, LevelNotRestoredAtTheEndIsCaught) {
  bs()->RaiseTPL(TPL_NOTIFY);
  EXPECT_THAT(platform().Finish(), ElementsAre(HasSubstr("TPL left at TPL_NOTIFY")));
  // The level was left raised on purpose, so the recorded failure is dropped once its text has
  // been matched.
  platform().checker().Clear();
}

// The notification lands inside the second allocation, at its own level,
// when the caller runs below that level.
TEST_F(TplTest, NotificationRunsInsideTheChosenAllocation) {
  std::vector<std::string> trace;
  // The count already reads 2 inside the callback: the block is counted first, then the
  // notification runs, then AllocatePool returns.
  platform().tpl().ScheduleAt(InterruptPoint::Allocation, 2, TPL_CALLBACK, [&] {
    trace.push_back("notify at " + std::to_string(platform().tpl().Current()) + " after allocation " +
                    std::to_string(platform().memory().AllocationCount()));
  });
  void* a = nullptr;
  void* b = nullptr;
  bs()->AllocatePool(EfiBootServicesData, 8, &a);
  trace.push_back("first returned");
  bs()->AllocatePool(EfiBootServicesData, 8, &b);
  trace.push_back("second returned");
  EXPECT_THAT(trace, ElementsAre("first returned", "notify at 8 after allocation 2", "second returned"));
  EXPECT_EQ(platform().tpl().Current(), TPL_APPLICATION);
  bs()->FreePool(a);
  bs()->FreePool(b);
}

// While the caller holds the level (as a Blt does at TPL_NOTIFY) the
// notification waits; it runs when RestoreTPL goes below its level, not at
// the restore that merely reaches it.
TEST_F(TplTest, NotificationIsDeferredUntilRestoreDropsBelowItsLevel) {
  std::vector<std::string> trace;
  platform().tpl().ScheduleAt(InterruptPoint::Allocation, 1, TPL_CALLBACK,
                              [&] { trace.push_back("notify at " + std::to_string(platform().tpl().Current())); });
  EFI_TPL outer = bs()->RaiseTPL(TPL_CALLBACK);
  EFI_TPL inner = bs()->RaiseTPL(TPL_NOTIFY);
  void* block = nullptr;
  bs()->AllocatePool(EfiBootServicesData, 8, &block);
  // The allocation ran at 16, above the callback's 8, so the notification is queued. The restore
  // to 8 keeps it queued; the restore to 4 releases it.
  EXPECT_EQ(platform().tpl().PendingCount(), 1u);
  bs()->RestoreTPL(inner);
  trace.push_back("back at callback");
  bs()->RestoreTPL(outer);
  trace.push_back("back at application");
  EXPECT_THAT(trace, ElementsAre("back at callback", "notify at 8", "back at application"));
  bs()->FreePool(block);
}

TEST_F(TplTest, PendingNotificationsRunHighestLevelFirst) {
  std::vector<EFI_TPL> order;
  Tpl& tpl = platform().tpl();
  // The lower level is scheduled first, so running in order of scheduling would give the reverse
  // of the expected list.
  tpl.ScheduleAt(InterruptPoint::Int86, 1, TPL_CALLBACK, [&] { order.push_back(tpl.Current()); });
  tpl.ScheduleAt(InterruptPoint::Int86, 1, TPL_NOTIFY, [&] { order.push_back(tpl.Current()); });
  EFI_TPL old = bs()->RaiseTPL(TPL_HIGH_LEVEL);
  EFI_IA32_REGISTER_SET regs{};
  platform().legacyBios().Protocol()->Int86(platform().legacyBios().Protocol(), 0x10, &regs);
  EXPECT_TRUE(order.empty());
  bs()->RestoreTPL(old);
  EXPECT_THAT(order, ElementsAre(TPL_NOTIFY, TPL_CALLBACK));
}

TEST_F(TplTest, NotificationThatLeavesItsLevelRaisedIsCaught) {
  // Signalled from application level, the callback runs before Signal returns, and the level is
  // put back although the callback left it raised.
  platform().tpl().Signal(TPL_CALLBACK, [&] { bs()->RaiseTPL(TPL_NOTIFY); });
  EXPECT_EQ(TakeFailures("returned at TPL_NOTIFY"), 1u);
  EXPECT_EQ(platform().tpl().Current(), TPL_APPLICATION);
}

}  // namespace
}  // namespace sim
