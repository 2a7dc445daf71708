// The fixture that other suites build on turns platform violations into
// test failures.
#include <gtest/gtest-spi.h>

#include "sim/firmware/test_support.h"

namespace sim {
namespace {

Platform* platform = nullptr;  // EXPECT_NONFATAL_FAILURE reaches only statics

TEST(PlatformFixture, ViolationsBecomeTestFailures) {
  Platform live;
  platform = &live;
  void* buffer = nullptr;
  live.BootServices()->AllocatePool(EfiBootServicesData, 40, &buffer);
  EXPECT_NONFATAL_FAILURE(ReportViolations(*platform), "leak: 40 bytes");
  EXPECT_TRUE(live.checker().Failures().empty());
  live.BootServices()->FreePool(buffer);
  platform = nullptr;
}

TEST(PlatformFixture, OnlyOnePlatformAtATime) {
  Platform first;
  EXPECT_EQ(&Platform::Current(), &first);
  EXPECT_THROW(Platform second, std::logic_error);
}

}  // namespace
}  // namespace sim
