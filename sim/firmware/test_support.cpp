// The platform fixture: a fresh platform per test, its violations reported.
#include "sim/firmware/test_support.h"

namespace sim {

void ReportViolations(Platform& platform) {
  for (const std::string& failure : platform.Finish()) {
    ADD_FAILURE() << "platform violation: " << failure;
  }
  platform.checker().Clear();
}

void PlatformTest::SetUp() { platform_ = std::make_unique<Platform>(Options()); }

void PlatformTest::TearDown() {
  if (!platform_) {
    return;
  }
  ReportViolations(*platform_);
  platform_.reset();
}

}  // namespace sim
