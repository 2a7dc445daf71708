// The driver binding end to end: which PCI functions the driver takes, the
// remaining device paths it accepts, the Legacy BIOS instance it takes for
// a controller, and what a start that fails leaves.
#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "emu/legacy_bios_unsupported.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reports are compared by type, value and device path together, so an error expected with this
// type does not match a progress report of the same value.
constexpr uint32_t kErrorMinor = EFI_ERROR_CODE | EFI_ERROR_MINOR;
// Values the tests expect in the driver's reports. kStartEnable, kRomFound and kStartFailed are
// expected as progress codes, kStartFailed too in spite of its name; kRomInstallFailed and
// kEnableFailed are expected with kErrorMinor.
constexpr uint32_t kStartEnable = 0x00000004;
constexpr uint32_t kRomFound = 0x01030001;
constexpr uint32_t kStartFailed = 0x01030002;
constexpr uint32_t kRomInstallFailed = 0x01030006;
constexpr uint32_t kEnableFailed = 0x01030009;

// Boot services that refuse one kind of call for as long as the object
// lives: firmware whose handle database refuses the hook cell, or that
// refuses the child's open of the PCI I/O. The service table is the
// platform's own, so the driver meets the refusal where it makes the call.
class RefusingServices {
 public:
  // HookCellInstall refuses the install of one GUID; ChildOpen refuses opens made with one
  // attribute value. Other calls go through to the real services.
  enum class Refuse { HookCellInstall, ChildOpen };
  // Saves both entries before replacing one, so the destructor can restore both without knowing
  // which was replaced. One object may live at a time: a second would save the first one's
  // replacement as the real service, and that function would then forward to itself.
  RefusingServices(EFI_BOOT_SERVICES* bs, Refuse what) : bs_(bs) {
    realInstall_ = bs->InstallProtocolInterface;
    realOpen_ = bs->OpenProtocol;
    if (what == Refuse::HookCellInstall) {
      bs->InstallProtocolInterface = Install;
    } else {
      bs->OpenProtocol = Open;
    }
  }
  // Ends the refusal by writing back the saved entries, so the service table must still exist when
  // the object goes.
  ~RefusingServices() {
    bs_->InstallProtocolInterface = realInstall_;
    bs_->OpenProtocol = realOpen_;
  }
  RefusingServices(const RefusingServices&) = delete;
  RefusingServices& operator=(const RefusingServices&) = delete;

 private:
  // Static, because a service table entry is a plain function pointer with no object behind it.
  // The GUID is compared by content, since a caller may pass its own copy, and a null GUID is left
  // to the real service to judge.
  static EFI_STATUS EFIAPI Install(EFI_HANDLE* handle, EFI_GUID* guid, EFI_INTERFACE_TYPE type, VOID* interface) {
    if (guid != nullptr && std::memcmp(guid, &gDisplayHookCellGuid, sizeof *guid) == 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    return realInstall_(handle, guid, type, interface);
  }
  static EFI_STATUS EFIAPI Open(EFI_HANDLE handle, EFI_GUID* guid, VOID** interface, EFI_HANDLE agent,
                                EFI_HANDLE controller, UINT32 attributes) {
    // An exact match on the attribute lets the driver's own open of the PCI I/O succeed, so Start
    // gets as far as the child before it is refused.
    if (attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) {
      return EFI_ACCESS_DENIED;
    }
    return realOpen_(handle, guid, interface, agent, controller, attributes);
  }
  // Static so that the replacements, which receive no context pointer, can reach the real
  // services.
  static inline EFI_INSTALL_PROTOCOL_INTERFACE realInstall_ = nullptr;
  static inline EFI_OPEN_PROTOCOL realOpen_ = nullptr;
  EFI_BOOT_SERVICES* bs_;
};

// A Legacy BIOS instance for one controller, as the CSM-less provider
// installs one per controller it serves, each with its own video BIOS:
// CheckPciRom and InstallPciRom accept that controller alone; the calls go
// on to the platform's CSM, which runs the controller's ROM. It counts the
// INT 10h calls it carries.
class OneControllerLegacyBios {
 public:
  // The null handle_ makes the install create a new handle, which the destructor needs again. The
  // firmware keeps the address of protocol_, so the object must stay where it is while it is
  // installed; that is why copying is deleted.
  OneControllerLegacyBios(sim::Platform& platform, EFI_HANDLE controller)
      : platform_(platform), controller_(controller) {
    protocol_.Int86 = Int86;
    protocol_.CheckPciRom = CheckPciRom;
    protocol_.InstallPciRom = InstallPciRom;
    emu::FillUnsupportedLegacyBiosMembers(protocol_);
    EXPECT_EQ(platform_.BootServices()->InstallProtocolInterface(&handle_, &gEfiLegacyBiosProtocolGuid,
                                                                 EFI_NATIVE_INTERFACE, &protocol_),
              EFI_SUCCESS);
  }
  // Uninstalling takes the same handle and interface pointer as the install. A controller started
  // through this instance has to be disconnected first, because its driver goes on calling through
  // protocol_.
  ~OneControllerLegacyBios() {
    EXPECT_EQ(platform_.BootServices()->UninstallProtocolInterface(handle_, &gEfiLegacyBiosProtocolGuid, &protocol_),
              EFI_SUCCESS);
  }
  OneControllerLegacyBios(const OneControllerLegacyBios&) = delete;
  OneControllerLegacyBios& operator=(const OneControllerLegacyBios&) = delete;

  EFI_LEGACY_BIOS_PROTOCOL* Protocol() { return &protocol_; }
  unsigned Int10Calls() const { return int10Calls_; }

 private:
  // Valid only for the protocol pointer this class installed; the CSM's own pointer must not be
  // passed here.
  static OneControllerLegacyBios& Of(EFI_LEGACY_BIOS_PROTOCOL* This) {
    return *reinterpret_cast<OneControllerLegacyBios*>(This);
  }
  // Forwarded calls pass this pointer as This, because the CSM's functions expect their own
  // protocol and not the wrapper's. The CSM can be reached this way even when the machine is
  // booted with legacyBios false, as the test using this class does.
  EFI_LEGACY_BIOS_PROTOCOL* Csm() { return platform_.legacyBios().Protocol(); }
  static BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 vector, EFI_IA32_REGISTER_SET* regs) {
    OneControllerLegacyBios& self = Of(This);
    // Counted before forwarding, so a call the CSM fails still counts; other vectors pass through
    // uncounted.
    if (vector == VIDEO_BIOS_INTERRUPT) ++self.int10Calls_;
    return self.Csm()->Int86(self.Csm(), vector, regs);
  }
  static EFI_STATUS EFIAPI CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL* This, EFI_HANDLE pciHandle, VOID** romImage,
                                       UINTN* romSize, UINTN* flags) {
    OneControllerLegacyBios& self = Of(This);
    // For a foreign controller the answer comes from here without asking the CSM, which could
    // otherwise accept it. Flags are optional; the image and size outputs are left untouched.
    if (pciHandle != self.controller_) {
      if (flags != nullptr) *flags = NO_ROM;
      return EFI_UNSUPPORTED;
    }
    return self.Csm()->CheckPciRom(self.Csm(), pciHandle, romImage, romSize, flags);
  }
  static EFI_STATUS EFIAPI InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL* This, EFI_HANDLE pciHandle, VOID** romImage,
                                         UINTN* flags, UINT8* diskStart, UINT8* diskEnd, VOID** romShadowAddress,
                                         UINT32* shadowedRomSize) {
    OneControllerLegacyBios& self = Of(This);
    // The same refusal at the install step, so a caller that skips CheckPciRom still cannot run
    // another controller's ROM through this instance.
    if (pciHandle != self.controller_) return EFI_UNSUPPORTED;
    return self.Csm()->InstallPciRom(self.Csm(), pciHandle, romImage, flags, diskStart, diskEnd, romShadowAddress,
                                     shadowedRomSize);
  }

  EFI_LEGACY_BIOS_PROTOCOL protocol_{};  // first: This is the object
  sim::Platform& platform_;
  EFI_HANDLE controller_;
  EFI_HANDLE handle_ = nullptr;
  unsigned int10Calls_ = 0;
};

class BindingTest : public E2eTest {
 protected:
  // Expected reports carry the path of display 0, so one sent with another path, or with none,
  // fails the comparison. The path is read from the current machine, so call this after Boot.
  Report Progress(uint32_t value) { return {EFI_PROGRESS_CODE, value, machine().DisplayPathBytes(0)}; }
  Report Error(uint32_t value) { return {kErrorMinor, value, machine().DisplayPathBytes(0)}; }
  // Whether any handle carries one of the six interfaces of a child.
  bool AnyHandleHasChildInterfaces() {
    // Five of the six are listed here. The sixth, the device path, needs the separate test below
    // because the PCI function carries one too.
    const EFI_GUID* child[] = {&gEfiGraphicsOutputProtocolGuid, &gEfiEdidDiscoveredProtocolGuid,
                               &gEfiEdidActiveProtocolGuid, &gVideoRomInfoGuid, &gDdcEdidInfoGuid};
    for (EFI_HANDLE handle : platform().protocols().Handles()) {
      for (const EFI_GUID* guid : child) {
        if (platform().protocols().InterfaceOf(handle, *guid) != nullptr) {
          return true;
        }
      }
      // The only device paths are the PCI functions' own.
      auto* path = On<EFI_DEVICE_PATH_PROTOCOL>(machine(), handle, gEfiDevicePathProtocolGuid);
      // Any path on a handle other than display 0 counts as a child's, so this helper suits
      // machines with a single display and no network controller.
      if (path != nullptr && handle != machine().DisplayHandle(0)) {
        return true;
      }
    }
    return false;
  }
};

// The class code is given as base class, subclass and programming interface. A case that is not
// taken must also leave no trace on the controller.
struct ClassCase {
  const char* what;
  sim::ClassCode code;
  bool taken;
};

// For base class 0x03 all three bytes matter: 03/00/00 is taken and 03/00/01 is not. For 00/01 the
// interface byte is ignored, so 0x5A is taken as 0x00 is.
TEST_F(BindingTest, TakesOnlyVgaCompatibleClassCodes) {
  const ClassCase cases[] = {
      {"VGA-compatible display controller", {0x03, 0x00, 0x00}, true},
      {"8514-compatible display controller", {0x03, 0x00, 0x01}, false},
      {"XGA controller", {0x03, 0x01, 0x00}, false},
      {"other display controller", {0x03, 0x80, 0x00}, false},
      {"VGA device from before class codes", {0x00, 0x01, 0x00}, true},
      {"... whatever its programming interface", {0x00, 0x01, 0x5A}, true},
      {"non-VGA device from before class codes", {0x00, 0x00, 0x00}, false},
      {"network controller", {0x02, 0x00, 0x00}, false},
  };
  for (const ClassCase& each : cases) {
    SCOPED_TRACE(each.what);
    Boot({.displays = {{.classCode = each.code}}});
    // Sampled before the connect, as the baseline for the check that a refused controller's
    // attributes did not change.
    uint64_t attributesBefore = machine().Display(0).Attributes();
    EXPECT_EQ(machine().ConnectAll(), each.taken ? EFI_SUCCESS : EFI_NOT_FOUND);
    EXPECT_EQ(machine().Child(0) != nullptr, each.taken);
    if (!each.taken) {
      // If Supported opened the PCI I/O to read the class code, it must have closed it again
      // before refusing.
      EXPECT_THAT(platform().protocols().OpenRecords(machine().DisplayHandle(0), gEfiPciIoProtocolGuid), IsEmpty());
      EXPECT_THAT(Reports(platform()), IsEmpty());
      EXPECT_EQ(machine().Display(0).Attributes(), attributesBefore);
    }
    // Each case gets a machine of its own, so an earlier connect cannot affect the next result.
    Shutdown();
  }
}

TEST_F(BindingTest, LeavesTheNetworkControllerAloneBesideTheDisplay) {
  Boot({.networkController = true});
  uint64_t attributesBefore = machine().Network()->Attributes();
  EXPECT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  EXPECT_NE(machine().Child(0), nullptr);
  EXPECT_THAT(platform().protocols().OpenRecords(machine().NetworkHandle(), gEfiPciIoProtocolGuid), IsEmpty());
  EXPECT_EQ(machine().Network()->Attributes(), attributesBefore);
  // Stronger than comparing the attribute values, which would miss a change that was made and then
  // undone.
  EXPECT_EQ(machine().Network()->Log().Counter(sim::PciOp::Attributes).calls, 0u);
}

TEST_F(BindingTest, WithoutACsmClaimsNothingAndNeverTouchesTheController) {
  Boot({.platform = {.legacyBios = false}});
  EXPECT_EQ(machine().ConnectAll(), EFI_NOT_FOUND);
  // Zero calls means that not even the class code was read, so the Legacy BIOS lookup has to come
  // before any access to the controller.
  EXPECT_EQ(machine().Display(0).Log().TotalCalls(), 0u);
  EXPECT_THAT(platform().protocols().OpenRecords(machine().DisplayHandle(0), gEfiPciIoProtocolGuid), IsEmpty());
  EXPECT_THAT(Reports(platform()), IsEmpty());
  // Supported says why, as the lookup said it.
  EFI_DRIVER_BINDING_PROTOCOL* binding = machine().DriverBinding();
  EXPECT_EQ(binding->Supported(binding, machine().DisplayHandle(0), nullptr), EFI_NOT_FOUND);
}

TEST_F(BindingTest, StartReportsProgressWithTheControllerPathAndStopKeepsTheDecoding) {
  Boot();
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  // ElementsAre fixes both the order and the number: enabling is reported before the ROM is found,
  // and a start that succeeds reports nothing more.
  EXPECT_THAT(Reports(platform()), ElementsAre(Progress(kStartEnable), Progress(kRomFound)));
  EXPECT_EQ(machine().Display(0).Attributes() & kDriverDecoding, kDriverDecoding);
  ASSERT_EQ(machine().Disconnect(0), EFI_SUCCESS);
  EXPECT_FALSE(machine().StartedByDriver(0));
  EXPECT_EQ(machine().Display(0).Attributes() & kDriverDecoding, kDriverDecoding);
  // Still the two reports from the start, so the disconnect added none.
  EXPECT_EQ(Reports(platform()).size(), 2u);
  // The ROM stays installed: starting again needs no second initialisation.
  EXPECT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  // The count covers both starts; a second run of the ROM would make it 2.
  EXPECT_EQ(machine().Csm().Initializations(), 1u);
}

// With a Legacy BIOS instance per controller, Start takes the one whose
// CheckPciRom accepts its controller, not the first the firmware lists;
// with a single instance it is used as it is, and a controller it refuses
// is not started.
TEST_F(BindingTest, StartTakesTheLegacyBiosInstanceThatServesItsController) {
  // With the platform's own instance switched off, the ones installed below are the only
  // candidates.
  Boot({.platform = {.legacyBios = false}, .displays = {{}, {}}});
  EFI_DRIVER_BINDING_PROTOCOL* binding = machine().DriverBinding();
  // Held by pointer so that it outlives the inner scope, leaving a single instance for the second
  // half, and can be released at a chosen point.
  auto first = std::make_unique<OneControllerLegacyBios>(platform(), machine().DisplayHandle(0));
  {
    OneControllerLegacyBios second(platform(), machine().DisplayHandle(1));
    VOID* located = nullptr;
    ASSERT_EQ(bs()->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, &located), EFI_SUCCESS);
    // Guards the test itself: if the second instance were listed first, a driver that simply took
    // the first one found would pass as well.
    ASSERT_EQ(located, first->Protocol()) << "the firmware lists the other controller's instance first";
    // Calls Start directly on one handle, so the first controller stays unstarted and its
    // instance's call count stays at zero.
    ASSERT_EQ(binding->Start(binding, machine().DisplayHandle(1), nullptr), EFI_SUCCESS);
    EXPECT_GT(second.Int10Calls(), 0u);
    EXPECT_EQ(first->Int10Calls(), 0u) << "none of the second controller's calls went to the first's video BIOS";
    EXPECT_EQ(machine().Csm().Installed(), machine().DisplayHandle(1));
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(1);
    ASSERT_NE(gop, nullptr);
    // Start has already made calls through this instance, so the mode set has to be measured as an
    // increase.
    const unsigned before = second.Int10Calls();
    ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
    EXPECT_GT(second.Int10Calls(), before) << "the mode set, through the same instance";
    EXPECT_EQ(machine().Display(1).CurrentScanout().kind, sim::ScanoutKind::FrameBuffer);
    // Must come before the end of this scope, which destroys the instance the started driver is
    // still using.
    ASSERT_EQ(machine().Disconnect(1), EFI_SUCCESS);
  }
  // The first controller's instance alone: it serves its controller and
  // refuses the other, which then does not start.
  ASSERT_EQ(binding->Start(binding, machine().DisplayHandle(0), nullptr), EFI_SUCCESS);
  // The count was zero when checked above, so any call now comes from this start.
  EXPECT_GT(first->Int10Calls(), 0u);
  // The status matches what the instance's CheckPciRom and InstallPciRom return for a foreign
  // controller.
  EXPECT_EQ(binding->Start(binding, machine().DisplayHandle(1), nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(machine().Gop(1), nullptr);
  ASSERT_EQ(machine().Disconnect(0), EFI_SUCCESS);
  // Uninstalls the instance after the disconnect, when the driver no longer works through it.
  first.reset();
}

// For a refused case childNode is empty and unused, since there is no child whose path could be
// compared.
struct RemainingCase {
  const char* what;
  std::vector<uint8_t> remaining;  // empty: none
  bool accepted;
  std::vector<uint8_t> childNode;  // the node the child's path ends with
};

TEST_F(BindingTest, RemainingDevicePathChoosesTheChildsOutputNode) {
  std::vector<uint8_t> end(std::begin(kEndNode), std::end(kEndNode));
  // A well-formed 12-byte node with HID 0x0A0341D0 in little-endian order and UID 0. It has the
  // same type as an _ADR node, so the subtype alone must cause the refusal.
  std::vector<uint8_t> hid = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  // Four header bytes and three of data, one byte short of the 8 that a single _ADR value needs.
  std::vector<uint8_t> shortAdr = {ACPI_DEVICE_PATH, ACPI_ADR_DP, 7, 0, 0x00, 0x01, 0x01};
  // Differs from the end node of a whole path only in its subtype. That other node is accepted and
  // asks for no child, so the type alone does not decide.
  std::vector<uint8_t> instanceEnd = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0};
  const RemainingCase cases[] = {
      {"none: the default CRT output", {}, true, AdrNode({0x80010100})},
      {"an 8-byte _ADR node, any value", Concat({AdrNode({0x12345678}), end}), true, AdrNode({0x12345678})},
      {"a 12-byte _ADR node, later nodes ignored", Concat({AdrNode({0x80010100, 0x80010200}), AdrNode({0x0BAD}), end}),
       true, AdrNode({0x80010100, 0x80010200})},
      {"an _ADR node of length 7", Concat({shortAdr, end}), false, {}},
      {"an ACPI HID node", Concat({hid, end}), false, {}},
      {"an end-of-instance node", Concat({instanceEnd, end}), false, {}},
  };
  for (const RemainingCase& each : cases) {
    SCOPED_TRACE(each.what);
    Boot();
    // A mutable copy, because the connect takes a non-const path and the cases are const.
    std::vector<uint8_t> remaining = each.remaining;
    // An empty case has to become an explicit null, since data() of an empty vector need not be
    // null.
    auto* path = remaining.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(remaining.data());
    EXPECT_EQ(machine().Connect(0, path), each.accepted ? EFI_SUCCESS : EFI_NOT_FOUND);
    EFI_HANDLE child = machine().Child(0);
    // Asserted rather than expected, because the code below uses the child handle.
    ASSERT_EQ(child != nullptr, each.accepted);
    if (each.accepted) {
      const std::vector<uint8_t>& parent = machine().DisplayPathBytes(0);
      // The parent's end node is cut off and a new one added after the child's node. With the
      // default output that is 22 - 4 + 8 + 4 = 30 bytes; with the 12-byte node it is 34.
      std::vector<uint8_t> expected =
          Concat({{parent.begin(), parent.end() - END_DEVICE_PATH_LENGTH}, each.childNode, end});
      EXPECT_EQ(PathBytes(On<EFI_DEVICE_PATH_PROTOCOL>(machine(), child, gEfiDevicePathProtocolGuid)), expected);
    } else {
      EXPECT_FALSE(machine().StartedByDriver(0));
      // Start reports the enabling first, so no report at all shows that the path was refused
      // before Start did any work.
      EXPECT_THAT(Reports(platform()), IsEmpty());
    }
    Shutdown();
  }
}

TEST_F(BindingTest, AnEndNodeStartsTheControllerWithoutAChild) {
  Boot();
  std::vector<uint8_t> end(std::begin(kEndNode), std::end(kEndNode));
  // An end node is not the same as a null path: null asks for the default output and gets a child,
  // while this starts the controller alone.
  EXPECT_EQ(machine().Connect(0, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(end.data())), EFI_SUCCESS);
  EXPECT_TRUE(machine().StartedByDriver(0));
  EXPECT_EQ(machine().Child(0), nullptr);
  EXPECT_FALSE(AnyHandleHasChildInterfaces());
  // Decoding is enabled by starting the controller and does not depend on a child being made.
  EXPECT_EQ(machine().Display(0).Attributes() & kDriverDecoding, kDriverDecoding);
  EXPECT_EQ(machine().Disconnect(0), EFI_SUCCESS);
  EXPECT_FALSE(machine().StartedByDriver(0));
}

// The three ways to cause a failure act at different times: options before the boot, arrange on
// the running machine before Supported, and refuse around the call to Start alone. One left null
// or empty is skipped.
struct StartFailure {
  const char* what;
  std::function<void(sim::MachineOptions&)> options;
  std::function<void(sim::Machine&)> arrange;  // after the machine is up
  std::optional<RefusingServices::Refuse> refuse;
  EFI_STATUS status;
  std::vector<std::pair<uint32_t, uint32_t>> reports;  // type, value
  // When true, exactly one hook call is expected; when false, none.
  bool reachedHook = false;                            // creation got as far as the display hook
};

TEST_F(BindingTest, AFailedStartLeavesTheControllerClosedAndDisabled) {
  const uint32_t progress = EFI_PROGRESS_CODE;
  // Shared by the cases that fail while the child is being made: the ROM has been found by then,
  // and no error code is reported, just the failed start.
  const std::vector<std::pair<uint32_t, uint32_t>> childFailed = {
      {progress, kStartEnable}, {progress, kRomFound}, {progress, kStartFailed}};
  const StartFailure cases[] = {
      {"no option ROM",
       [](auto& o) { o.displays[0].romImage = std::vector<uint8_t>{}; },
       nullptr,
       std::nullopt,
       EFI_UNSUPPORTED,
       {{progress, kStartEnable}, {progress, kStartFailed}}},
      {"an option ROM made for another device",
       [](auto& o) {
         // The image is present but carries other IDs, and the expected reports equal those of a
         // controller with no ROM: kRomFound must not appear.
         o.displays[0].romImage = sim::option_rom::BuildLegacyImage({0x1234, 0x2222, 3, 0, 0}, 0x8000);
       },
       nullptr,
       std::nullopt,
       EFI_UNSUPPORTED,
       {{progress, kStartEnable}, {progress, kStartFailed}}},
      {"an option ROM the CSM cannot run",
       [](auto& o) { o.displays[0].romCode = nullptr; },
       nullptr,
       std::nullopt,
       EFI_UNSUPPORTED,
       {{progress, kStartEnable}, {progress, kRomFound}, {kErrorMinor, kRomInstallFailed}, {progress, kStartFailed}}},
      {"enabling the decoding fails",
       nullptr,
       [](sim::Machine& m) {
         m.Display(0).Log().InjectFault({sim::PciOp::Attributes, 2, sim::FaultAction::Fail});
       },
       std::nullopt,
       EFI_DEVICE_ERROR,
       {{progress, kStartEnable}, {kErrorMinor, kEnableFailed}, {progress, kStartFailed}}},
      // Only a refusal of the VGA ranges as unsupported lets Start go on
      // without them; the rest must still be enabled.
      {"the VGA ranges held elsewhere and the rest of the decoding failing",
       nullptr,
       [](sim::Machine& m) {
         // Expects the same status and reports as the previous case, so going on without the VGA
         // ranges must not hide the second failure.
         m.Display(0).SetVgaRangesHeldElsewhere(true);
         m.Display(0).Log().InjectFault({sim::PciOp::Attributes, 2, sim::FaultAction::Fail});
       },
       std::nullopt,
       EFI_DEVICE_ERROR,
       {{progress, kStartEnable}, {kErrorMinor, kEnableFailed}, {progress, kStartFailed}}},
      // The child's device path cannot be built: its temporary node block
      // (12 bytes) or the path itself (the controller's 22 bytes + 8).
      {"no pool for the child's path node", nullptr, [](sim::Machine& m) { m.platform().memory().FailSize(12); },
       std::nullopt, EFI_OUT_OF_RESOURCES, childFailed},
      {"no pool for the child's path", nullptr, [](sim::Machine& m) { m.platform().memory().FailSize(30); },
       std::nullopt, EFI_OUT_OF_RESOURCES, childFailed},
      // Failures after the child's interfaces went in.
      {"no display hook", [](auto& o) { o.platform.displayHook = false; }, nullptr, std::nullopt, EFI_NOT_FOUND,
       childFailed},
      {"the hook cell cannot be installed", nullptr, nullptr, RefusingServices::Refuse::HookCellInstall,
       EFI_OUT_OF_RESOURCES, childFailed, true},
      {"the child cannot open the PCI I/O", nullptr, nullptr, RefusingServices::Refuse::ChildOpen, EFI_ACCESS_DENIED,
       childFailed, true},
  };
  for (const StartFailure& each : cases) {
    SCOPED_TRACE(each.what);
    sim::MachineOptions options;
    if (each.options) each.options(options);
    Boot(options);
    if (each.arrange) each.arrange(machine());
    EFI_DRIVER_BINDING_PROTOCOL* binding = machine().DriverBinding();
    EFI_HANDLE controller = machine().DisplayHandle(0);
    // Shows that the failure belongs to Start: with the options and faults already in place,
    // Supported must still accept the controller.
    ASSERT_EQ(binding->Supported(binding, controller, nullptr), EFI_SUCCESS);
    {
      // The optional keeps one code path for cases with and without a refusal, and its scope puts
      // the real services back before the checks below.
      std::optional<RefusingServices> refusing;
      if (each.refuse) refusing.emplace(bs(), *each.refuse);
      EXPECT_EQ(binding->Start(binding, controller, nullptr), each.status);
    }
    // An injected size fault stays armed until cleared and could otherwise hit later allocations,
    // such as those made during shutdown.
    platform().memory().ClearFaults();

    std::vector<Report> expected;
    for (auto [type, value] : each.reports) {
      // The path is added here because the table is built before the machine it belongs to is
      // booted.
      expected.push_back({type, value, machine().DisplayPathBytes(0)});
    }
    EXPECT_EQ(Reports(platform()), expected);
    EXPECT_THAT(platform().protocols().OpenRecords(controller, gEfiPciIoProtocolGuid), IsEmpty());
    // Unlike a normal stop, which leaves the decoding on, a failed start has to switch it off
    // again.
    EXPECT_EQ(machine().Display(0).Attributes() & kDriverDecoding, 0u);
    // In the cases that fail after the child's interfaces went in, this proves that they were
    // taken out again.
    EXPECT_FALSE(AnyHandleHasChildInterfaces());
    // Tells apart failures before and after the hook; a machine without a display hook counts as
    // not having reached it.
    EXPECT_EQ(platform().displayHook().Calls().size(), each.reachedHook ? 1u : 0u);
    Shutdown();
  }
}

}  // namespace
}  // namespace e2e
