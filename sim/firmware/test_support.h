// GoogleTest support for tests that run on the simulated platform: a
// fixture that creates the platform for each test and turns every platform
// violation recorded during the test into a test failure.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/firmware/platform.h"

namespace sim {

// Runs the end-of-test checks of `platform` and reports each violation as a
// non-fatal test failure; the violations are cleared afterwards.
void ReportViolations(Platform& platform);

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Fixtures that need another platform configuration override this.
  virtual PlatformOptions Options() const { return {}; }

  Platform& platform() { return *platform_; }
  EFI_SYSTEM_TABLE* st() { return platform_->SystemTable(); }
  EFI_BOOT_SERVICES* bs() { return platform_->BootServices(); }
  EFI_RUNTIME_SERVICES* rt() { return platform_->RuntimeServices(); }
  // Removes the recorded violations that contain `needle` and returns how
  // many there were, for tests that provoke one on purpose.
  size_t TakeFailures(std::string_view needle) { return platform_->checker().Take(needle); }

 private:
  std::unique_ptr<Platform> platform_;
};

}  // namespace sim
