// The driver-model side of the database: drivers asked to stop before an
// interface they hold goes, children stopped before their parent, and
// ConnectController's choice of driver.
#include <gmock/gmock.h>

#include "fake_driver.h"
#include "sim/firmware/test_support.h"
#include "test_guids.h"

namespace sim {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace sim::testing;

// Gives each test a controller handle that already carries kGuidA, the protocol most of the fake
// drivers consume. A test then adds drivers and calls the boot services directly.
class DriverModelTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // The handle goes in null, so the install creates a new one and stores it in controller_.
    ASSERT_EQ(bs()->InstallProtocolInterface(&controller_, &kGuidA, EFI_NATIVE_INTERFACE, &pciIo_), EFI_SUCCESS);
  }
  ProtocolDb& db() { return platform().protocols(); }

  EFI_HANDLE controller_ = nullptr;
  // Only its address matters: it stands as the interface pointer and is never read through.
  int pciIo_ = 0;
};

// Uninstall has to ask the BY_DRIVER holder to stop first. A refused Stop must leave the interface
// and the open record as they were, so a later attempt can still succeed.
TEST_F(DriverModelTest, UninstallIsRefusedWhileADriverWillNotLetGo) {
  FakeDriver driver(platform(), "stubborn", &kGuidA, 0x10);
  ASSERT_EQ(bs()->ConnectController(controller_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  driver.stopResult = EFI_DEVICE_ERROR;

  EXPECT_EQ(bs()->UninstallProtocolInterface(controller_, &kGuidA, &pciIo_), EFI_ACCESS_DENIED);
  // The match is exact, so it also shows that the driver was not started again after refusing.
  EXPECT_THAT(driver.calls, ElementsAre("Supported", "Start", "Stop(0)"));
  EXPECT_EQ(db().InterfaceOf(controller_, kGuidA), &pciIo_);
  ASSERT_EQ(db().OpenRecords(controller_, kGuidA).size(), 1u);
  EXPECT_EQ(db().OpenRecords(controller_, kGuidA)[0].agent, driver.handle());

  driver.stopResult = EFI_SUCCESS;
  EXPECT_EQ(bs()->UninstallProtocolInterface(controller_, &kGuidA, &pciIo_), EFI_SUCCESS);
  // kGuidA was the only protocol on the handle, and a handle goes with its last protocol.
  EXPECT_FALSE(db().HandleExists(controller_));
}

// The driver holds the interface twice, BY_DRIVER for itself and BY_CHILD_CONTROLLER for its
// child, and both opens must go before the uninstall can succeed.
TEST_F(DriverModelTest, UninstallStopsTheChildrenFirstThenTheController) {
  FakeDriver driver(platform(), "bus", &kGuidA, 0x10);
  driver.makeChild = true;
  driver.childProtocol = &kGuidB;
  ASSERT_EQ(bs()->ConnectController(controller_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // Copied now because a successful Stop with children sets driver.child back to null.
  EFI_HANDLE child = driver.child;
  ASSERT_TRUE(db().HandleExists(child));

  EXPECT_EQ(bs()->UninstallProtocolInterface(controller_, &kGuidA, &pciIo_), EFI_SUCCESS);
  EXPECT_THAT(driver.calls, ElementsAre("Supported", "Start", "Stop(1)", "Stop(0)"));
  // One list per Stop: the first names the child, the second is empty because count was 0.
  EXPECT_THAT(driver.stoppedChildren, ElementsAre(ElementsAre(child), IsEmpty()));
  EXPECT_FALSE(db().HandleExists(child));
  EXPECT_FALSE(db().HandleExists(controller_));
}

TEST_F(DriverModelTest, DisconnectOfTheOnlyChildAlsoStopsTheController) {
  FakeDriver driver(platform(), "bus", &kGuidA, 0x10);
  driver.makeChild = true;
  driver.childProtocol = &kGuidB;
  ASSERT_EQ(bs()->ConnectController(controller_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_HANDLE child = driver.child;
  // Naming the child asks for Stop(1) alone. Since no other child is left, the controller itself
  // is then stopped with Stop(0).
  EXPECT_EQ(bs()->DisconnectController(controller_, driver.handle(), child), EFI_SUCCESS);
  EXPECT_THAT(driver.calls, ElementsAre("Supported", "Start", "Stop(1)", "Stop(0)"));
  EXPECT_THAT(db().OpenRecords(controller_, kGuidA), IsEmpty());
}

// The drivers are created out of version order, so creation order cannot explain the result.
// Version 0x30 is turned down because the controller lacks kGuidC, 0x20 starts, and 0x10 is still
// asked afterwards.
TEST_F(DriverModelTest, ConnectTriesTheHighestVersionFirst) {
  FakeDriver older(platform(), "older", &kGuidA, 0x10);
  FakeDriver newer(platform(), "newer", &kGuidA, 0x20);
  FakeDriver other(platform(), "other", &kGuidC, 0x30);
  EXPECT_EQ(bs()->ConnectController(controller_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_THAT(other.calls, ElementsAre("Supported"));
  EXPECT_THAT(newer.calls, ElementsAre("Supported", "Start"));
  EXPECT_THAT(older.calls, ElementsAre("Supported"));  // the interface is taken by then
  ASSERT_EQ(db().OpenRecords(controller_, kGuidA).size(), 1u);
  EXPECT_EQ(db().OpenRecords(controller_, kGuidA)[0].agent, newer.handle());

  // A null driver handle means whichever drivers manage the controller, here just the newer one.
  EXPECT_EQ(bs()->DisconnectController(controller_, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_THAT(newer.calls, ElementsAre("Supported", "Start", "Stop(0)"));
}

TEST_F(DriverModelTest, ConnectWithoutAnyWillingDriverIsNotFound) {
  FakeDriver other(platform(), "other", &kGuidC, 0x30);
  EXPECT_EQ(bs()->ConnectController(controller_, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
}

// An exclusive open has the BY_DRIVER holder stopped first, so its success hangs on the driver's
// stopResult.
TEST_F(DriverModelTest, ExclusiveOpenStopsTheDriverThatHoldsTheInterface) {
  FakeDriver driver(platform(), "driver", &kGuidA, 0x10);
  ASSERT_EQ(bs()->ConnectController(controller_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // A bare handle is enough, as it serves only as the agent that the open is recorded under.
  EFI_HANDLE application = db().NewHandle("application");
  void* interface = nullptr;

  driver.stopResult = EFI_DEVICE_ERROR;
  EXPECT_EQ(bs()->OpenProtocol(controller_, &kGuidA, &interface, application, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_ACCESS_DENIED);
  driver.stopResult = EFI_SUCCESS;
  EXPECT_EQ(bs()->OpenProtocol(controller_, &kGuidA, &interface, application, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  // One Stop(0) for each attempt to open, the refused one and the granted one.
  EXPECT_THAT(driver.calls, ElementsAre("Supported", "Start", "Stop(0)", "Stop(0)"));
  // Now the driver is the one shut out.
  EXPECT_EQ(bs()->ConnectController(controller_, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->CloseProtocol(controller_, &kGuidA, application, nullptr), EFI_SUCCESS);
}

// TPL_NOTIFY is above TPL_CALLBACK, the highest level these two services may be called at. The
// returned statuses are ignored; what counts is one recorded failure per call.
TEST_F(DriverModelTest, DriverServicesAboveTplCallbackAreViolations) {
  EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  bs()->ConnectController(controller_, nullptr, nullptr, FALSE);
  bs()->DisconnectController(controller_, nullptr, nullptr);
  bs()->RestoreTPL(old);
  EXPECT_EQ(TakeFailures("ConnectController called at TPL_NOTIFY"), 1u);
  EXPECT_EQ(TakeFailures("DisconnectController called at TPL_NOTIFY"), 1u);
}

}  // namespace
}  // namespace sim
