// The handle database: installation rules, lookups, and the open-protocol
// rules between agents.
#include <gmock/gmock.h>

#include "sim/firmware/test_support.h"
#include "test_guids.h"

namespace sim {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using namespace sim::testing;

// Exercises the handle database through the boot services and looks at the result through the
// platform's own view of it, db(). Install() puts an interface on a new or given handle, and the
// tests then uninstall, locate, open and close it. Two kinds of state are checked: which
// interfaces a handle carries, in order, and which open records agents have left on them. Handles
// live only as long as they hold an interface, and calls that take several pairs either apply them
// all or change nothing.
class ProtocolDbTest : public PlatformTest {
 protected:
  ProtocolDb& db() { return platform().protocols(); }
  // A null handle asks the service for a new one; any other adds to that handle. The service
  // writes into the by-value parameter, so the caller sees the new handle only through the return
  // value.
  EFI_HANDLE Install(EFI_GUID* guid, void* interface, EFI_HANDLE handle = nullptr) {
    EXPECT_EQ(bs()->InstallProtocolInterface(&handle, guid, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return handle;
  }
  // Only the addresses matter: they are five distinct interface pointers for the database to store
  // and compare.
  int a_ = 0, b_ = 0, c_ = 0, d_ = 0, e_ = 0;
};

// Five pairs: the later ones travel on the stack in the Microsoft variadic
// convention, which an ordinary va_list would read from the wrong place.
TEST_F(ProtocolDbTest, VariadicInstallAndUninstallThroughTheServiceTable) {
  EFI_HANDLE handle = nullptr;
  // The list has no count; the null GUID at the end stops the reading of pairs.
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&handle, &kGuidA, &a_, &kGuidB, &b_, &kGuidC, &c_, &kGuidD, &d_,
                                                    &kGuidE, &e_, nullptr),
            EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EXPECT_THAT(db().ProtocolsOn(handle), ElementsAre(kGuidA, kGuidB, kGuidC, kGuidD, kGuidE));
  EXPECT_EQ(db().InterfaceOf(handle, kGuidA), &a_);
  EXPECT_EQ(db().InterfaceOf(handle, kGuidE), &e_);

  ASSERT_EQ(bs()->UninstallMultipleProtocolInterfaces(handle, &kGuidA, &a_, &kGuidB, &b_, &kGuidC, &c_, &kGuidD, &d_,
                                                      &kGuidE, &e_, nullptr),
            EFI_SUCCESS);
  // Removing the fifth pair took the last interface, and the handle went with it.
  EXPECT_FALSE(db().HandleExists(handle));
}

TEST_F(ProtocolDbTest, FailedMultipleInstallInstallsNothing) {
  EFI_HANDLE existing = Install(&kGuidB, &b_);
  EFI_HANDLE handle = existing;
  // The pairs for A and C are acceptable in themselves. The third fails because kGuidB is already
  // on the handle, and the first two must then be undone, leaving B alone.
  EXPECT_EQ(
      bs()->InstallMultipleProtocolInterfaces(&handle, &kGuidA, &a_, &kGuidC, &c_, &kGuidB, &d_, &kGuidD, &d_, nullptr),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(handle, existing);
  EXPECT_THAT(db().ProtocolsOn(existing), ElementsAre(kGuidB));

  // Onto a new handle: the handle made for the call goes again.
  size_t handles = db().Handles().size();
  EFI_HANDLE fresh = nullptr;
  // The clash here lies within the call: the third pair repeats kGuidA, which the first has just
  // claimed for the same handle.
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&fresh, &kGuidA, &a_, &kGuidC, &c_, &kGuidA, &a_, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(db().Handles().size(), handles);
  void* found = nullptr;
  // kGuidC was the middle pair, so finding it anywhere would mean that the undoing was incomplete.
  EXPECT_EQ(bs()->LocateProtocol(&kGuidC, nullptr, &found), EFI_NOT_FOUND);
}

TEST_F(ProtocolDbTest, MultipleInstallRefusesADevicePathThatExistsElsewhere) {
  // A complete device path of 10 bytes: a 6-byte PCI node for function 0 of device 2, then the
  // 4-byte end node. Each length is stored low byte first.
  struct {
    PCI_DEVICE_PATH pci;
    EFI_DEVICE_PATH_PROTOCOL end;
  } path = {{{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 2},
            {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  // The copy has the same bytes at another address, so the refusal below can only come from
  // comparing contents, not pointers.
  auto copy = path;
  EFI_HANDLE first = nullptr;
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&first, &gEfiDevicePathProtocolGuid, &path, nullptr), EFI_SUCCESS);
  EFI_HANDLE second = nullptr;
  // kGuidA comes first and could be installed, so this also checks that a duplicate path later in
  // the list leaves no handle behind.
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&second, &kGuidA, &a_, &gEfiDevicePathProtocolGuid, &copy, nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(second, nullptr);
  // One differing byte makes it another path, and the same call pattern now succeeds on a new
  // handle.
  copy.pci.Device = 3;
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&second, &gEfiDevicePathProtocolGuid, &copy, nullptr), EFI_SUCCESS);
}

TEST_F(ProtocolDbTest, FailedMultipleUninstallRemovesNothing) {
  EFI_HANDLE handle = Install(&kGuidA, &a_);
  Install(&kGuidB, &b_, handle);
  // The pair for A matches and the pair for B names the wrong interface. Because ElementsAre
  // checks order, A must still stand before B; taking it off and appending it again would show as
  // B, A.
  EXPECT_EQ(bs()->UninstallMultipleProtocolInterfaces(handle, &kGuidA, &a_, &kGuidB, &c_, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_THAT(db().ProtocolsOn(handle), ElementsAre(kGuidA, kGuidB));
}

TEST_F(ProtocolDbTest, HandleDisappearsWithItsLastInterface) {
  EFI_HANDLE handle = Install(&kGuidA, &a_);
  Install(&kGuidB, &b_, handle);
  // A handle holds at most one interface for a GUID, even when the second pointer differs from the
  // first.
  EXPECT_EQ(bs()->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &c_), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->UninstallProtocolInterface(handle, &kGuidA, &c_), EFI_NOT_FOUND);  // not that interface
  ASSERT_EQ(bs()->UninstallProtocolInterface(handle, &kGuidA, &a_), EFI_SUCCESS);
  EXPECT_TRUE(db().HandleExists(handle));
  ASSERT_EQ(bs()->UninstallProtocolInterface(handle, &kGuidB, &b_), EFI_SUCCESS);
  EXPECT_FALSE(db().HandleExists(handle));

  void* interface = &a_;
  // A handle that is gone is a bad parameter, which is a different answer from a live handle that
  // lacks the protocol.
  EXPECT_EQ(bs()->HandleProtocol(handle, &kGuidB, &interface), EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      bs()->OpenProtocol(handle, &kGuidB, &interface, db().FirmwareHandle(), nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
      EFI_INVALID_PARAMETER);
  // Only a null handle asks for a new one; a stale value is refused and not quietly replaced.
  EXPECT_EQ(bs()->InstallProtocolInterface(&handle, &kGuidC, EFI_NATIVE_INTERFACE, &c_), EFI_INVALID_PARAMETER);
  // A new handle never reuses the address of the one that went.
  EXPECT_NE(Install(&kGuidB, &b_), handle);
}

TEST_F(ProtocolDbTest, LocateServices) {
  EFI_HANDLE first = Install(&kGuidA, &a_);
  EFI_HANDLE second = Install(&kGuidA, &b_);
  void* interface = nullptr;
  // With two candidates the interface installed first is returned.
  EXPECT_EQ(bs()->LocateProtocol(&kGuidA, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &a_);

  UINTN size = sizeof(EFI_HANDLE);
  EFI_HANDLE one[1] = {};
  // There is room for one handle and two match, so the call fails and size is raised to the number
  // of bytes needed, two handles' worth.
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, &kGuidA, nullptr, &size, one), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, &kGuidE, nullptr, &size, one), EFI_NOT_FOUND);

  UINTN count = 0;
  EFI_HANDLE* buffer = nullptr;
  ASSERT_EQ(bs()->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &count, &buffer), EFI_SUCCESS);
  EXPECT_THAT(std::vector<EFI_HANDLE>(buffer, buffer + count), ElementsAre(first, second));
  // The buffer is pool the caller owns.
  EXPECT_TRUE(platform().memory().IsLive(buffer));
  EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
}

TEST_F(ProtocolDbTest, OpenProtocolParameterChecks) {
  EFI_HANDLE controller = Install(&kGuidA, &a_);
  // A handle without any interface is enough to act as an agent.
  EFI_HANDLE agent = db().NewHandle("agent");
  // Install followed by uninstall gives a handle value that was once valid, which is a stricter
  // probe than an invented pointer.
  EFI_HANDLE gone = Install(&kGuidB, &b_);
  bs()->UninstallProtocolInterface(gone, &kGuidB, &b_);
  void* interface = nullptr;
  struct Case {
    const char* what;
    EFI_HANDLE handle;
    EFI_GUID* guid;
    void** interface;
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    EFI_STATUS expected;
  };
  // Two rows expect success. A protocol test returns no interface, so its null pointer is allowed,
  // and a plain get needs no agent. The attribute 0x40 lies just above
  // EFI_OPEN_PROTOCOL_EXCLUSIVE, 0x20, and matches no defined flag.
  const Case cases[] = {
      {"null guid", controller, nullptr, &interface, agent, controller, EFI_OPEN_PROTOCOL_BY_DRIVER,
       EFI_INVALID_PARAMETER},
      {"null interface", controller, &kGuidA, nullptr, agent, controller, EFI_OPEN_PROTOCOL_BY_DRIVER,
       EFI_INVALID_PARAMETER},
      {"null interface for a test", controller, &kGuidA, nullptr, agent, controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL,
       EFI_SUCCESS},
      {"handle gone", gone, &kGuidB, &interface, agent, controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL,
       EFI_INVALID_PARAMETER},
      {"driver without agent", controller, &kGuidA, &interface, nullptr, controller, EFI_OPEN_PROTOCOL_BY_DRIVER,
       EFI_INVALID_PARAMETER},
      {"driver without controller", controller, &kGuidA, &interface, agent, nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER,
       EFI_INVALID_PARAMETER},
      {"child controller is the handle", controller, &kGuidA, &interface, agent, controller,
       EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, EFI_INVALID_PARAMETER},
      {"exclusive without agent", controller, &kGuidA, &interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE,
       EFI_INVALID_PARAMETER},
      {"unknown attributes", controller, &kGuidA, &interface, agent, controller, 0x40, EFI_INVALID_PARAMETER},
      {"protocol absent", controller, &kGuidC, &interface, agent, controller, EFI_OPEN_PROTOCOL_BY_DRIVER,
       EFI_UNSUPPORTED},
      {"get without agent", controller, &kGuidA, &interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL,
       EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bs()->OpenProtocol(c.handle, c.guid, c.interface, c.agent, c.controller, c.attributes), c.expected)
        << c.what;
  }
  // Nothing above left a record: only opens with an agent are recorded.
  EXPECT_THAT(db().OpenRecords(controller, kGuidA), IsEmpty());
}

TEST_F(ProtocolDbTest, ByDriverIsExclusiveBetweenDrivers) {
  EFI_HANDLE controller = Install(&kGuidA, &a_);
  EFI_HANDLE driver1 = db().NewHandle("driver 1");
  EFI_HANDLE driver2 = db().NewHandle("driver 2");
  void* interface = nullptr;
  ASSERT_EQ(bs()->OpenProtocol(controller, &kGuidA, &interface, driver1, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(interface, &a_);

  // Cleared so that the next check proves the call filled it in: EFI_ALREADY_STARTED still hands
  // the interface to the driver that holds it.
  interface = nullptr;
  EXPECT_EQ(bs()->OpenProtocol(controller, &kGuidA, &interface, driver1, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(interface, &a_);
  EXPECT_EQ(bs()->OpenProtocol(controller, &kGuidA, &interface, driver2, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);
  // An exclusive open by a driver first has to get the current driver to let go, which goes
  // through that driver's binding protocol. Driver 1 is a bare handle, so the request is denied
  // and the checker records why.
  EXPECT_EQ(bs()->OpenProtocol(controller, &kGuidA, &interface, driver2, controller,
                               EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_ACCESS_DENIED);  // driver 1 has no binding to stop it
  EXPECT_EQ(TakeFailures("has no driver binding"), 1u);
  // Looking is always allowed, and identical opens count up.
  EXPECT_EQ(bs()->OpenProtocol(controller, &kGuidA, &interface, driver2, controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(bs()->OpenProtocol(controller, &kGuidA, &interface, driver2, controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  // The refused opens left nothing. The two identical gets share one record with a count of 2, and
  // records appear in the order in which they were first made.
  EXPECT_THAT(
      db().OpenRecords(controller, kGuidA),
      ElementsAre(
          AllOf(Field(&OpenRecord::agent, driver1), Field(&OpenRecord::attributes, EFI_OPEN_PROTOCOL_BY_DRIVER),
                Field(&OpenRecord::openCount, 1u)),
          AllOf(Field(&OpenRecord::agent, driver2), Field(&OpenRecord::attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
                Field(&OpenRecord::openCount, 2u))));

  // A record is found by agent and controller together. The first close removes it, so the second
  // finds nothing.
  EXPECT_EQ(bs()->CloseProtocol(controller, &kGuidA, driver1, controller), EFI_SUCCESS);
  EXPECT_EQ(bs()->CloseProtocol(controller, &kGuidA, driver1, controller), EFI_NOT_FOUND);
  // Driver 2's own get record is still there but does not stand in the way; only the driver open
  // blocked it before.
  EXPECT_EQ(bs()->OpenProtocol(controller, &kGuidA, &interface, driver2, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
}

TEST_F(ProtocolDbTest, ChildControllerRecordsAreListed) {
  EFI_HANDLE controller = Install(&kGuidA, &a_);
  EFI_HANDLE driver = db().NewHandle("driver");
  EFI_HANDLE child1 = Install(&kGuidB, &b_);
  EFI_HANDLE child2 = Install(&kGuidB, &c_);
  void* interface = nullptr;
  ASSERT_EQ(bs()->OpenProtocol(controller, &kGuidA, &interface, driver, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  for (EFI_HANDLE child : {child1, child2}) {
    // The controller argument is the child here, and these opens do not conflict with the driver's
    // own open of the same protocol.
    ASSERT_EQ(bs()->OpenProtocol(controller, &kGuidA, &interface, driver, child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs()->OpenProtocolInformation(controller, &kGuidA, &entries, &count), EFI_SUCCESS);
  std::vector<std::pair<EFI_HANDLE, UINT32>> listed;
  for (UINTN i = 0; i < count; ++i) {
    EXPECT_EQ(entries[i].AgentHandle, driver);
    listed.emplace_back(entries[i].ControllerHandle, entries[i].Attributes);
  }
  EXPECT_THAT(listed, UnorderedElementsAre(std::pair{controller, EFI_OPEN_PROTOCOL_BY_DRIVER},
                                           std::pair{child1, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER},
                                           std::pair{child2, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER}));
  // Like the handle buffer, the entry array is pool that the caller must free, or it would be
  // reported as a leak.
  EXPECT_EQ(bs()->FreePool(entries), EFI_SUCCESS);
}

TEST_F(ProtocolDbTest, ProtocolServicesAboveTplNotifyAreViolations) {
  // Installed before the level is raised, so that the two lookups are the only services in
  // question.
  EFI_HANDLE handle = Install(&kGuidA, &a_);
  EFI_TPL old = bs()->RaiseTPL(TPL_HIGH_LEVEL);
  void* interface = nullptr;
  bs()->HandleProtocol(handle, &kGuidA, &interface);
  bs()->LocateProtocol(&kGuidA, nullptr, &interface);
  bs()->RestoreTPL(old);
  // The message names OpenProtocol although the test called HandleProtocol, so the simulated
  // HandleProtocol is reported as the open it stands for, and only once.
  EXPECT_EQ(TakeFailures("OpenProtocol called at TPL_HIGH_LEVEL"), 1u);
  EXPECT_EQ(TakeFailures("LocateProtocol called at TPL_HIGH_LEVEL"), 1u);
}

}  // namespace
}  // namespace sim
