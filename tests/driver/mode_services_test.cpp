// QueryMode and SetMode on a hand-built device context: the BIOS calls made,
// the buffers the device holds, the GOP mode structure, the text console.
#include <gmock/gmock.h>

#include "firmware/legacy_bios_calls.h"
#include "modes/mode_services.h"
#include "tests/driver/driver_fixture.h"

namespace test {
namespace {

// Calls QueryMode, SetMode and Blt through the protocol's own function pointers, against a
// simulated BIOS, pool, text console and status-code log. A test gives Gop() a list of mode
// records, whose order fixes the mode numbers, then compares what the simulators recorded with
// what the device context holds. SetUp has the BIOS accept VBE mode sets, and a test that needs
// another answer registers its own handler over that one. The fixture keeps one device at a time,
// so a test that builds several must free device_ and null it before the next Gop().
class ModeServicesTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bios_.On(VBE_SET_MODE, [](EFI_IA32_REGISTER_SET& regs) { regs.X.AX = VBE_RETURN_SUCCESS; });
  }
  // The device goes before the base fixture is torn down. device_ is null here when a test never
  // built a device or freed its own in a loop.
  void TearDown() override {
    if (device_ != nullptr) FreeDeviceContext(device_);
    DriverTest::TearDown();
  }
  // The result points into device_, so it is valid only until FreeDeviceContext. The device gets a
  // duplicate of the path, while pciPath_ keeps the bytes for comparison with status-code data.
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop(std::vector<VIDEO_MODE_RECORD> modes) {
    device_ = MakeDevice(platform_.legacyBios().Protocol(), modes);
    pciPath_ = PciDevicePath(2, 0);
    device_->DevicePath = DuplicateDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(pciPath_.data()));
    return &device_->GraphicsOutput;
  }
  // The VBE modes of a typical card: 32-bit 1024x768 and 800x600, 24-bit 800x600.
  static std::vector<VIDEO_MODE_RECORD> TypicalModes() {
    // The position in this list is the mode number: 0 is 1024x768, 1 and 2 are 800x600, and 3 is
    // the first number out of range. The last argument is the bytes per scan line: 1024 * 4 =
    // 4096, 800 * 4 = 3200, 800 * 3 = 2400.
    return {VbeRecord(0x118, 1024, 768, 32, 4096), VbeRecord(0x115, 800, 600, 32, 3200),
            VbeRecord(0x114, 800, 600, 24, 2400)};
  }

  LEGACY_VIDEO_DEVICE* device_ = nullptr;
  std::vector<uint8_t> pciPath_;
};

TEST_F(ModeServicesTest, QueryModeReportsEveryModeBeforeAnyIsSet) {
  auto* gop = Gop({VbeRecord(0x114, 800, 600, 24, 2400), VbeRecord(0x118, 1024, 768, 32, 4096), VgaRecord()});
  ASSERT_EQ(gop->Mode->Mode, LEGACY_VIDEO_NO_MODE);
  struct Expected {
    uint32_t width, height, pixelsPerScanLine;
    EFI_GRAPHICS_PIXEL_FORMAT format;
  };
  // Pixels per scan line follow from the pitch: 2400 / 3 = 800 and 4096 / 4 = 1024. GOP's two
  // named colour formats are 32-bit, so the 24-bit mode is described by masks, and the planar VGA
  // mode offers no directly writable frame buffer at all.
  const Expected expected[] = {{800, 600, 800, PixelBitMask},
                               {1024, 768, 1024, PixelBlueGreenRedReserved8BitPerColor},
                               {640, 480, 640, PixelBltOnly}};
  for (uint32_t mode = 0; mode < 3; mode++) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    ASSERT_EQ(gop->QueryMode(gop, mode, &size, &info), EFI_SUCCESS);
    // Nine 32-bit fields: version, width, height, format, four masks and pixels per scan line.
    EXPECT_EQ(size, 36u);
    EXPECT_EQ(info->Version, 0u);
    EXPECT_EQ(info->HorizontalResolution, expected[mode].width);
    EXPECT_EQ(info->VerticalResolution, expected[mode].height);
    EXPECT_EQ(info->PixelsPerScanLine, expected[mode].pixelsPerScanLine);
    EXPECT_EQ(info->PixelFormat, expected[mode].format);
    // The structure must be a pool allocation of its own, because the caller frees it.
    EXPECT_EQ(LiveSize(info), 36u);
    FreePoolBuffer(info);  // the caller's
  }
  EXPECT_TRUE(bios_.Calls().empty());
}

TEST_F(ModeServicesTest, QueryModeRefusesBadArguments) {
  auto* gop = Gop(TypicalModes());
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  EXPECT_EQ(gop->QueryMode(nullptr, 0, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->QueryMode(gop, 0, nullptr, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->QueryMode(gop, 0, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->QueryMode(gop, 3, &size, &info), EFI_INVALID_PARAMETER);  // MaxMode

  // FailNth counts from the first allocation ever made, so the current count plus one is the next.
  // The pointer starts as a non-null dummy: finding it null afterwards proves that QueryMode
  // cleared it on failure.
  platform_.memory().FailNth(platform_.memory().AllocationCount() + 1);
  info = reinterpret_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(0x1);
  EXPECT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(info, nullptr);
}

// An interface whose context does not carry the driver's signature is not
// one of its devices: every operation refuses it and touches nothing.
TEST_F(ModeServicesTest, AnInterfaceThatLeadsToNoDeviceIsRefused) {
  auto* gop = Gop(TypicalModes());
  device_->Signature = 0;
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel{};
  const auto allocations = platform_.memory().AllocationCount();
  EXPECT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->SetMode(gop, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->Blt(gop, &pixel, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(platform_.memory().AllocationCount(), allocations);
  EXPECT_TRUE(bios_.Calls().empty());
  EXPECT_EQ(gop->Mode->Mode, LEGACY_VIDEO_NO_MODE);
  // Put back before TearDown hands the device to FreeDeviceContext.
  device_->Signature = LEGACY_VIDEO_DEVICE_SIGNATURE;
}

TEST_F(ModeServicesTest, SetVbeModeProgramsTheBiosAndReplacesBuffers) {
  auto* gop = Gop(TypicalModes());
  auto* crtc = static_cast<uint8_t*>(device_->CrtcInfoBlock);
  // Filled with a non-zero pattern so that the zeros found later can only come from SetMode.
  std::memset(crtc, 0xEE, VBE_CRTC_INFO_BLOCK_SIZE);
  std::vector<uint8_t> crtcSeenByBios;
  // The block is copied at the moment of the call. Looking at it after SetMode returns would not
  // show whether it was cleared before the BIOS got it.
  bios_.On(VBE_SET_MODE, [&](EFI_IA32_REGISTER_SET& regs) {
    crtcSeenByBios.assign(crtc, crtc + VBE_CRTC_INFO_BLOCK_SIZE);
    regs.X.AX = VBE_RETURN_SUCCESS;
  });

  ASSERT_EQ(gop->SetMode(gop, 1), EFI_SUCCESS);

  ASSERT_EQ(bios_.Calls().size(), 1u);
  const auto& in = bios_.Calls()[0].in;
  EXPECT_EQ(in.X.AX, 0x4F02);
  // Mode 0x115 with bit 14 set: 0x115 | 0x4000 = 0x4115.
  EXPECT_EQ(in.X.BX, 0x4115);  // linear frame buffer bit
  // The BIOS takes a real-mode pointer, so segment * 16 + offset must give the block's address.
  EXPECT_EQ(uint32_t(in.X.ES) * 16 + in.X.DI, reinterpret_cast<uintptr_t>(crtc));
  EXPECT_EQ(crtcSeenByBios, std::vector<uint8_t>(VBE_CRTC_INFO_BLOCK_SIZE, 0));

  // The line buffer holds one scan line, the shadow the whole screen: 3200 * 600 = 1,920,000
  // bytes, which must start out zeroed. Only the planar mode has a plane buffer.
  EXPECT_EQ(LiveSize(device_->LineBuffer), 3200u);
  EXPECT_EQ(LiveSize(device_->ShadowBuffer), 3200u * 600);
  EXPECT_EQ(device_->PlaneBuffer, nullptr);
  EXPECT_EQ(std::count(device_->ShadowBuffer, device_->ShadowBuffer + 3200 * 600, 0), 3200 * 600);

  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
  EXPECT_EQ(mode->Mode, 1u);
  EXPECT_EQ(mode->SizeOfInfo, 36u);
  EXPECT_EQ(mode->FrameBufferBase, 0xFD000000u);
  EXPECT_EQ(mode->FrameBufferSize, 3200u * 600);
  EXPECT_EQ(mode->Info->HorizontalResolution, 800u);
  EXPECT_EQ(mode->Info->PixelsPerScanLine, 800u);
  EXPECT_EQ(mode->Info->PixelInformation.RedMask, 0xFF0000u);
}

TEST_F(ModeServicesTest, SetBiosModeTakesPlaneBufferAndIgnoresTheOutcome) {
  auto* gop = Gop({VgaRecord()});
  ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
  ASSERT_EQ(bios_.Calls().size(), 1u);
  // The VGA mode goes through the plain video BIOS: function 00h in AH, mode 12h in AL.
  EXPECT_EQ(bios_.Calls()[0].in.X.AX, 0x0012);
  // Four planes at one bit per pixel: 640 * 480 / 8 * 4 = 153600. The line buffer has one byte for
  // each of the 640 pixels.
  EXPECT_EQ(LiveSize(device_->PlaneBuffer), 153600u);
  EXPECT_EQ(LiveSize(device_->LineBuffer), 640u);
  EXPECT_EQ(device_->ShadowBuffer, nullptr);
  EXPECT_EQ(gop->Mode->FrameBufferBase, 0xA0000u);
  EXPECT_EQ(gop->Mode->Info->PixelsPerScanLine, 640u);
}

// Setting the current mode again clears its screen (tests/e2e/mode_set_test.cpp).
TEST_F(ModeServicesTest, SetModeRefusesBadArguments) {
  auto* gop = Gop(TypicalModes());
  EXPECT_EQ(gop->SetMode(nullptr, 0), EFI_INVALID_PARAMETER);
  // SetMode answers a mode number out of range with EFI_UNSUPPORTED, where QueryMode answers
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(gop->SetMode(gop, 3), EFI_UNSUPPORTED);
  EXPECT_EQ(gop->SetMode(gop, 0xFFFFFFFF), EFI_UNSUPPORTED);
  EXPECT_TRUE(bios_.Calls().empty());
  EXPECT_EQ(gop->Mode->Mode, LEGACY_VIDEO_NO_MODE);
}

TEST_F(ModeServicesTest, RefusedVbeSetModeKeepsThePreviousMode) {
  auto* gop = Gop(TypicalModes());
  ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
  uint8_t* line = device_->LineBuffer;
  uint8_t* shadow = device_->ShadowBuffer;
  shadow[0] = 0x5A;  // something drawn
  // Drops whatever the first SetMode reported, so that the single report expected below belongs to
  // the refusal.
  platform_.statusCodes().Clear();
  bios_.On(VBE_SET_MODE, [](EFI_IA32_REGISTER_SET& regs) { regs.X.AX = VBE_RETURN_FAILED; });

  EXPECT_EQ(gop->SetMode(gop, 2), EFI_DEVICE_ERROR);

  const auto& reports = platform_.statusCodes().Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, 0x40000002u);
  EXPECT_EQ(reports[0].value, 0x01030008u);
  // The device path attached is the device's own.
  ASSERT_EQ(reports[0].data.size(), 20 + pciPath_.size());
  // The path follows the 20-byte status code data header: two 16-bit sizes and a 16-byte GUID.
  EXPECT_TRUE(std::equal(pciPath_.begin(), pciPath_.end(), reports[0].data.begin() + 20));
  // Mode, Info and the drawing buffers still describe mode 0.
  EXPECT_EQ(gop->Mode->Mode, 0u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1024u);
  EXPECT_EQ(device_->LineBuffer, line);
  EXPECT_EQ(device_->ShadowBuffer, shadow);
  // The pointer alone would not reveal a shadow that was cleared before the BIOS refused; the
  // marker byte does.
  EXPECT_EQ(shadow[0], 0x5A);
  EXPECT_EQ(LiveSize(shadow), 4096u * 768);
}

TEST_F(ModeServicesTest, PoolFailureKeepsThePreviousModeAndLeaksNothing) {
  auto* gop = Gop(TypicalModes());
  ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
  const auto liveBefore = platform_.memory().Live().size();
  for (uint64_t failing : {1u, 2u}) {  // the line buffer, then the shadow
    // The fault is placed relative to the allocations made so far. With 2, the line buffer has
    // already been obtained when the shadow fails, so it must be given back for the live count to
    // match.
    platform_.memory().FailNth(platform_.memory().AllocationCount() + failing);
    const auto calls = bios_.Calls().size();
    EXPECT_EQ(gop->SetMode(gop, 1), EFI_OUT_OF_RESOURCES) << "allocation " << failing;
    platform_.memory().ClearFaults();
    // Both buffers are obtained before the BIOS is called, so running out of pool leaves the
    // hardware in the old mode too.
    EXPECT_EQ(bios_.Calls().size(), calls) << "no BIOS call without the buffers";
    EXPECT_EQ(gop->Mode->Mode, 0u);
    EXPECT_EQ(LiveSize(device_->ShadowBuffer), 4096u * 768);
    EXPECT_EQ(platform_.memory().Live().size(), liveBefore);
  }
  // After both failures the same request goes through, so nothing left behind blocks a later mode
  // set.
  EXPECT_EQ(gop->SetMode(gop, 1), EFI_SUCCESS);
}

TEST_F(ModeServicesTest, ShadowLargerThan32BitsIsRefusedBeforeTheBios) {
  // 64000 * 0x40000 is 16,777,216,000 bytes. Cut to 32 bits it would be 3,892,314,112, a plausible
  // but far too small size, so the product has to be formed in 64 bits.
  auto* gop = Gop({VbeRecord(0x120, 16000, 0x40000, 32, 64000)});
  EXPECT_EQ(gop->SetMode(gop, 0), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(bios_.Calls().empty());
  EXPECT_EQ(gop->Mode->Mode, LEGACY_VIDEO_NO_MODE);
}

TEST_F(ModeServicesTest, ConsoleMovesToTheTextModeThatFitsTheResolution) {
  struct Case {
    VIDEO_MODE_RECORD record;
    std::vector<sim::TextMode> textModes;
    std::vector<UINTN> expectedSetMode;
  };
  // The expected modes agree with 8 x 19 pixel characters, rounded down: 800 / 8 = 100 columns and
  // 600 / 19 = 31 rows, 1024 / 8 = 128 and 768 / 19 = 40. Both numbers must match: 80 x 50 is
  // passed over at 640 x 480.
  const std::vector<Case> cases = {
      // 640 x 480: 80 x 25, the first of two such modes.
      {VgaRecord(), {{80, 50}, {80, 25}, {80, 25}}, {1}},
      {VbeRecord(0x115, 800, 600, 32, 3200), {{80, 25}, {100, 31}}, {1}},
      {VbeRecord(0x118, 1024, 768, 32, 4096), {{80, 25}, {128, 40}}, {1}},
      // A text mode whose query fails is passed over.
      {VbeRecord(0x118, 1024, 768, 32, 4096), {{128, 40, true}, {128, 40}}, {1}},
      // No fitting mode: the console keeps its mode.
      {VbeRecord(0x118, 1024, 768, 32, 4096), {{80, 25}, {100, 31}}, {}},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    platform_.console().SetModes(cases[i].textModes);
    // A copy, not a reference: its size marks where this case's calls begin in the growing log.
    const auto before = platform_.console().SetModeCalls();
    auto* gop = Gop({cases[i].record});
    ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
    std::vector<UINTN> made(platform_.console().SetModeCalls().begin() + before.size(),
                            platform_.console().SetModeCalls().end());
    EXPECT_EQ(made, cases[i].expectedSetMode) << "case " << i;
    FreeDeviceContext(device_);
    device_ = nullptr;
  }
}

// A console device that answers a text-mode change with a GOP SetMode of
// its own, as the firmware's graphics console does.
class ReenteringConsole final : public sim::TextDevice {
 public:
  ReenteringConsole(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t wanted) : gop_(gop), wanted_(wanted) {}
  // Runs inside the driver's own SetMode when the console is moved. It keeps both the answer to
  // the nested request and the mode number visible right after it.
  EFI_STATUS SetMode(const sim::TextMode&) override {
    answer = gop_->SetMode(gop_, wanted_);
    seen = gop_->Mode->Mode;
    return answer;
  }
  void OutputString(std::u16string_view) override {}
  void ClearScreen() override {}
  // Starts as a status the test does not expect, so a console that was never called fails the
  // check.
  EFI_STATUS answer = EFI_NOT_STARTED;
  uint32_t seen = 0;

 private:
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop_;
  uint32_t wanted_;
};

TEST_F(ModeServicesTest, ASetModeFromInsideTheConsoleMoveKeepsTheModeBeingSet) {
  platform_.console().SetModes({{100, 31}, {128, 40}});
  auto* gop = Gop(TypicalModes());
  ASSERT_EQ(gop->SetMode(gop, 2), EFI_SUCCESS);  // 800x600 at 24 bits
  ReenteringConsole console(gop, 0);             // it wants 1024x768
  // Attached only after mode 2 is set, so that first mode set runs without interference.
  platform_.console().Attach(&console);
  const size_t calls = bios_.Calls().size();

  EXPECT_EQ(gop->SetMode(gop, 1), EFI_SUCCESS);  // 800x600 at 32 bits: text mode 100x31
  // The nested request is told it succeeded although nothing is set: the mode number, the
  // resolution and the count of BIOS calls all remain those of mode 1.
  EXPECT_EQ(console.answer, EFI_SUCCESS);
  EXPECT_EQ(console.seen, 1u) << "the console sees the mode being set";
  EXPECT_EQ(gop->Mode->Mode, 1u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 800u);
  EXPECT_EQ(bios_.Calls().size(), calls + 1) << "one 4F02h, none for the console's request";
  EXPECT_EQ(LiveSize(device_->ShadowBuffer), 3200u * 600u);

  // Outside a mode set the console's request is made like any other.
  EXPECT_EQ(platform_.console().Protocol()->SetMode(platform_.console().Protocol(), 0), EFI_SUCCESS);
  EXPECT_EQ(gop->Mode->Mode, 0u);
  // One BIOS call more than after the nested request, so ignoring requests ends together with the
  // mode set that caused it.
  EXPECT_EQ(bios_.Calls().size(), calls + 2);
  // The console is a local object and must be detached before it goes out of scope.
  platform_.console().Attach(nullptr);
}

TEST_F(ModeServicesTest, ConsoleWithoutModesIsNotQueried) {
  for (int32_t maxMode : {0, -1}) {
    // The one mode offered would fit 1024x768, so a walk that ignored MaxMode would show up as a
    // query. MaxMode is signed: -1 read as unsigned would promise over four billion modes.
    platform_.console().SetModes({{128, 40}});
    platform_.console().SetMaxMode(maxMode);
    const auto queries = platform_.console().QueryModeCalls().size();
    auto* gop = Gop({VbeRecord(0x118, 1024, 768, 32, 4096)});
    ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
    EXPECT_EQ(platform_.console().QueryModeCalls().size(), queries) << "MaxMode " << maxMode;
    FreeDeviceContext(device_);
    device_ = nullptr;
  }
}

// The console's modes are walked up to the first that fits, and no further
// than 256 of them: a console that claims 2^31 - 1 modes is given up on,
// with a status code, instead of being queried for seconds.
TEST_F(ModeServicesTest, TheTextModeWalkStopsAtTheFirstFitAndIsBounded) {
  std::vector<sim::TextMode> many(300, sim::TextMode{80, 25});
  // Index 5 is reached by the sixth query, and the walk ends there.
  many[5] = {128, 40};
  std::vector<sim::TextMode> lateFit = many;
  lateFit[5] = {80, 25};
  // Index 280 lies beyond the 256 queries allowed (0 to 255), so this fit is never found.
  lateFit[280] = {128, 40};
  struct Case {
    const char* name;
    std::vector<sim::TextMode> textModes;
    int32_t maxMode;  // 0: the number of modes
    size_t queries;
    std::vector<UINTN> setMode;
    bool reported;
  };
  // Giving up at the bound is reported, but reaching the end of a short list without a fit is not:
  // that is an ordinary outcome, and the console just keeps its mode.
  const Case cases[] = {
      {"fit at 5 of 300", many, 0, 6, {5}, false},
      {"fit at 280 of 300", lateFit, 0, 256, {}, true},
      {"MaxMode 2^31 - 1", {{80, 25}}, 0x7FFFFFFF, 256, {}, true},
      {"no fit among 3", {{80, 25}, {80, 50}, {100, 31}}, 0, 3, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.console().SetModes(c.textModes);
    if (c.maxMode != 0) platform_.console().SetMaxMode(c.maxMode);
    const size_t queries = platform_.console().QueryModeCalls().size();
    const size_t sets = platform_.console().SetModeCalls().size();
    platform_.statusCodes().Clear();
    auto* gop = Gop({VbeRecord(0x118, 1024, 768, 32, 4096)});
    // The mode set succeeds even where the text-mode walk is given up.
    ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
    EXPECT_EQ(platform_.console().QueryModeCalls().size() - queries, c.queries);
    EXPECT_EQ(
        std::vector<UINTN>(platform_.console().SetModeCalls().begin() + sets, platform_.console().SetModeCalls().end()),
        c.setMode);
    const auto& reports = platform_.statusCodes().Reports();
    ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(reports[0].type, 0x40000002u);   // error, minor
      EXPECT_EQ(reports[0].value, 0x01030004u);  // local console, not configured
      ASSERT_EQ(reports[0].data.size(), 20 + pciPath_.size());
      EXPECT_TRUE(std::equal(pciPath_.begin(), pciPath_.end(), reports[0].data.begin() + 20));
    }
    FreeDeviceContext(device_);
    device_ = nullptr;
  }
}

// An event notification at TPL_NOTIFY may call Blt at any moment of SetMode.
// Whenever it runs, the buffers must fit the mode that Mode->Mode names.
TEST_F(ModeServicesTest, NotificationsDuringSetModeSeeOneWholeMode) {
  auto* gop = Gop(TypicalModes());
  ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);

  std::vector<std::string> seen;
  // Takes the record of the current mode and demands that both buffers and Info have exactly its
  // dimensions, so a new mode number with old buffers, or the reverse, fails. Each run notes the
  // mode it saw.
  auto check = [&] {
    const VIDEO_MODE_RECORD* record = CurrentModeRecord(device_);
    ASSERT_NE(record, nullptr);
    const uint64_t shadowSize = uint64_t(record->BytesPerScanLine) * record->VerticalResolution;
    EXPECT_EQ(LiveSize(device_->ShadowBuffer), shadowSize) << "mode " << gop->Mode->Mode;
    EXPECT_EQ(LiveSize(device_->LineBuffer), record->BytesPerScanLine) << "mode " << gop->Mode->Mode;
    EXPECT_EQ(gop->Mode->Info->HorizontalResolution, record->HorizontalResolution);
    seen.push_back(std::to_string(gop->Mode->Mode));
  };
  // During each allocation and during the BIOS call of the next SetMode.
  platform_.tpl().ScheduleAt(sim::InterruptPoint::Allocation, 1, TPL_NOTIFY, check);
  platform_.tpl().ScheduleAt(sim::InterruptPoint::Allocation, 2, TPL_NOTIFY, check);
  platform_.tpl().ScheduleAt(sim::InterruptPoint::Int86, 1, TPL_NOTIFY, check);
  ASSERT_EQ(gop->SetMode(gop, 1), EFI_SUCCESS);
  // Without this count the test would also pass if no notification had run.
  EXPECT_GE(seen.size(), 3u);
  // The first notification comes at the first allocation, when the old mode must still be whole.
  EXPECT_EQ(seen.front(), "0");
  // Called directly once SetMode has returned, so the last entry is the finished new mode.
  check();
  EXPECT_EQ(seen.back(), "1");
}

}  // namespace
}  // namespace test
