// SetMode as one step, whoever calls it and whenever: a mode set of the
// current mode clears the screen, and a SetMode from an event notification
// that lands inside another (in its BIOS call, its console move, a Blt)
// never leaves the GOP describing a mode the monitor does not show. Judged
// by the GOP's Mode and Info, the INT 10h calls the card got and the
// monitor's picture.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kBlack{};
const EFI_GRAPHICS_OUTPUT_BLT_PIXEL kOrange = Pixel(0xFF, 0x80, 0x10);
const EFI_GRAPHICS_OUTPUT_BLT_PIXEL kTeal = Pixel(0x10, 0x90, 0x90);

// Pixels of the picture that are not black.
unsigned LitPixels(const sim::Image& screen) {
  unsigned lit = 0;
  for (uint32_t y = 0; y < screen.Height(); ++y) {
    for (uint32_t x = 0; x < screen.Width(); ++x) lit += screen.Pixel(x, y) == Rgb(kBlack) ? 0 : 1;
  }
  return lit;
}

// A console device behind ConOut that, when ConOut changes its text mode,
// runs `react`: the firmware's console drawing on the GOP, or a timer tick
// landing there. Attached while it lives.
class ReactingConsole final : public sim::TextDevice {
 public:
  ReactingConsole(sim::Console& conOut, std::function<void()> react) : conOut_(conOut), react_(std::move(react)) {
    conOut_.Attach(this);
  }
  ~ReactingConsole() override { conOut_.Attach(nullptr); }
  EFI_STATUS SetMode(const sim::TextMode&) override {
    react_();
    return EFI_SUCCESS;
  }
  void OutputString(std::u16string_view) override {}
  void ClearScreen() override {}

 private:
  sim::Console& conOut_;
  std::function<void()> react_;
};

class ModeSetTest : public E2eTest {
 protected:
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Start(sim::PlatformOptions platform = {}) {
    Boot({.platform = platform});
    EXPECT_EQ(machine().ConnectAll(), EFI_SUCCESS);
    return machine().Gop(0);
  }
  // The first mode of that size and depth.
  uint32_t ModeOf(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t width, uint32_t height, bool bits32) {
    for (uint32_t mode = 0; mode < gop->Mode->MaxMode; ++mode) {
      UINTN size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
      EXPECT_EQ(gop->QueryMode(gop, mode, &size, &info), EFI_SUCCESS);
      const bool match = info->HorizontalResolution == width && info->VerticalResolution == height &&
                         (info->PixelFormat == PixelBlueGreenRedReserved8BitPerColor) == bits32;
      bs()->FreePool(info);
      if (match) return mode;
    }
    ADD_FAILURE() << "no " << width << "x" << height << (bits32 ? " 32-bit" : " 24-bit") << " mode";
    return 0;
  }
  size_t ModeSetCalls() {
    size_t count = 0;
    for (const sim::Int86Call& call : platform().legacyBios().Calls()) {
      count += call.in.X.AX == 0x4F02 ? 1 : 0;
    }
    return count;
  }
  // What the user sees agrees with what the GOP says: Mode names `mode`,
  // Info is that mode's, the monitor shows its resolution, and a fill and
  // a read-back land where the GOP says.
  void ExpectShowing(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t mode) {
    ASSERT_EQ(gop->Mode->Mode, mode);
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    ASSERT_EQ(gop->QueryMode(gop, mode, &size, &info), EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(info, gop->Mode->Info, sizeof *info), 0) << "Info is not the mode's";
    bs()->FreePool(info);
    const uint32_t width = gop->Mode->Info->HorizontalResolution;
    const uint32_t height = gop->Mode->Info->VerticalResolution;
    sim::Scanout scanout = machine().Display(0).CurrentScanout();
    EXPECT_EQ(scanout.width, width);
    EXPECT_EQ(scanout.height, height);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill = kTeal;
    ASSERT_EQ(gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, width - 4, height - 3, 4, 3, 0), EFI_SUCCESS);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL back[12] = {};
    ASSERT_EQ(gop->Blt(gop, back, EfiBltVideoToBltBuffer, width - 4, height - 3, 0, 0, 4, 3, 0), EFI_SUCCESS);
    for (const auto& pixel : back) EXPECT_EQ(Rgb(pixel), Rgb(kTeal));
    sim::Image screen = machine().Display(0).Render();
    ASSERT_EQ(screen.Width(), width);
    ASSERT_EQ(screen.Height(), height);
    EXPECT_EQ(screen.Pixel(width - 1, height - 1), Rgb(kTeal));
    EXPECT_EQ(screen.Pixel(width - 5, height - 4), Rgb(kBlack));
  }
};

// The current mode set again: the screen goes black, also where another
// agent wrote the frame buffer directly, and the read-back is black too;
// no BIOS call is made and the text console is left as it is.
TEST_F(ModeSetTest, SettingTheCurrentModeClearsTheScreenWithoutABiosCall) {
  struct Case {
    const char* name;
    bool vbe;
    uint32_t width, height;
    bool bits32;
  };
  const Case cases[] = {
      {"32-bit", true, 800, 600, true},
      {"24-bit", true, 640, 480, false},
      {"VGA fallback", false, 640, 480, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Start({.vbeEnabled = c.vbe});
    const uint32_t mode = c.vbe ? ModeOf(gop, c.width, c.height, c.bits32) : 0;
    if (c.vbe) {
      ASSERT_EQ(gop->SetMode(gop, mode), EFI_SUCCESS);
    }
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill = kOrange;
    ASSERT_EQ(gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, 10, 20, 300, 200, 0), EFI_SUCCESS);
    if (c.vbe) {
      // Straight into the frame buffer, past the shadow: the middle of the
      // first row and the last bytes of the mode.
      std::span<uint8_t> memory = machine().Display(0).VideoMemory();
      const uint64_t bytes = uint64_t(gop->Mode->Info->PixelsPerScanLine) * c.height * (c.bits32 ? 4 : 3);
      std::fill_n(memory.begin() + 400, 64, 0xC3);
      std::fill_n(memory.begin() + bytes - 16, 16, 0x3C);
    }
    ASSERT_NE(machine().Display(0).Render().Pixel(10, 20), Rgb(kBlack));
    const size_t biosCalls = platform().legacyBios().Calls().size();
    const size_t textModeCalls =
        platform().console().QueryModeCalls().size() + platform().console().SetModeCalls().size();

    EXPECT_EQ(gop->SetMode(gop, mode), EFI_SUCCESS);

    EXPECT_EQ(platform().legacyBios().Calls().size(), biosCalls);
    EXPECT_EQ(platform().console().QueryModeCalls().size() + platform().console().SetModeCalls().size(), textModeCalls);
    EXPECT_EQ(gop->Mode->Mode, mode);
    sim::Image screen = machine().Display(0).Render();
    ASSERT_EQ(screen.Width(), c.width);
    ASSERT_EQ(screen.Height(), c.height);
    EXPECT_EQ(LitPixels(screen), 0u) << "pixels still lit on the monitor";
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> back(size_t(c.width) * c.height, kOrange);
    ASSERT_EQ(gop->Blt(gop, back.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, c.width, c.height, 0), EFI_SUCCESS);
    EXPECT_EQ(std::count_if(back.begin(), back.end(), [](const auto& p) { return p.Blue | p.Green | p.Red; }), 0)
        << "pixels still lit in the read-back";
    Shutdown();
  }
}

// Where a notification's SetMode lands, at TPL_CALLBACK and at TPL_NOTIFY.
// In the outer call's BIOS call it is refused (the card is being switched
// under it); signalled during the console move, or during a Blt, it runs
// as soon as the TPL lets it, once the mode set or the Blt is complete, and
// is a whole mode set of its own. Either way the GOP ends showing the mode
// it names.
TEST_F(ModeSetTest, ANotificationsSetModeIsRefusedOrWholeNeverHalf) {
  enum Where { kBiosCall, kConsoleMove, kBltInConsoleMove, kBltOfAConsumer };
  struct Case {
    const char* name;
    Where where;
    EFI_STATUS inner;  // what the notification's SetMode returns
    bool innerStays;   // its mode is the one shown at the end
  };
  const Case cases[] = {
      {"in the BIOS call", kBiosCall, EFI_NOT_READY, false},
      {"signalled in the console move", kConsoleMove, EFI_SUCCESS, true},
      {"in a Blt of the console move", kBltInConsoleMove, EFI_SUCCESS, true},
      {"in a consumer's Blt", kBltOfAConsumer, EFI_SUCCESS, true},
  };
  for (EFI_TPL tpl : {TPL_CALLBACK, TPL_NOTIFY}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at TPL " << tpl);
      EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Start();
      const uint32_t first = ModeOf(gop, 1024, 768, true);
      const uint32_t outer = ModeOf(gop, 640, 480, true);  // 80 x 25 text: the console is moved
      const uint32_t inner = ModeOf(gop, 800, 600, true);
      ASSERT_EQ(gop->SetMode(gop, first), EFI_SUCCESS);

      sim::Tpl& tpls = platform().tpl();
      EFI_STATUS innerStatus = EFI_NOT_STARTED;
      EFI_TPL innerTpl = 0;
      auto notification = [&] {
        innerTpl = tpls.Current();
        innerStatus = gop->SetMode(gop, inner);
      };
      {
        // The console draws its new grid: pixels that change, so that its
        // Blt reaches the frame buffer.
        ReactingConsole console(platform().console(), [&] {
          EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill = kOrange;
          if (c.where == kConsoleMove) tpls.Signal(tpl, notification);
          if (c.where == kBltInConsoleMove) tpls.ScheduleAt(sim::InterruptPoint::PciIo, 1, tpl, notification);
          EXPECT_EQ(gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, 0, 0, 64, 64, 0), EFI_SUCCESS);
        });
        const size_t modeSets = ModeSetCalls();

        if (c.where == kBltOfAConsumer) {
          tpls.ScheduleAt(sim::InterruptPoint::PciIo, 1, tpl, notification);
          EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill = kOrange;
          EXPECT_EQ(gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, 0, 0, 16, 16, 0), EFI_SUCCESS);
        } else {
          if (c.where == kBiosCall) tpls.ScheduleAt(sim::InterruptPoint::Int86, 1, tpl, notification);
          EXPECT_EQ(gop->SetMode(gop, outer), EFI_SUCCESS);
        }

        EXPECT_EQ(innerTpl, tpl) << "the notification did not run";
        EXPECT_EQ(innerStatus, c.inner);
        const size_t expectedModeSets = (c.where == kBltOfAConsumer ? 0 : 1) + (c.inner == EFI_SUCCESS ? 1 : 0);
        EXPECT_EQ(ModeSetCalls() - modeSets, expectedModeSets);
        EXPECT_EQ(tpls.Current(), TPL_APPLICATION);
        ExpectShowing(gop, c.innerStays ? inner : outer);
        // Nothing is left pending: a SetMode now is an ordinary one.
        EXPECT_EQ(tpls.PendingCount(), 0u);
      }
      ASSERT_EQ(gop->SetMode(gop, first), EFI_SUCCESS);
      ExpectShowing(gop, first);
      Shutdown();
    }
  }
}

// A notification's Blt in the BIOS call draws on the mode being left, as
// a Blt just before the mode set would: the new mode shows none of it.
TEST_F(ModeSetTest, ABltInTheBiosCallLeavesTheNewModeBlack) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Start();
  ASSERT_EQ(gop->SetMode(gop, ModeOf(gop, 1024, 768, true)), EFI_SUCCESS);
  const uint32_t next = ModeOf(gop, 640, 480, true);
  EFI_STATUS drawn = EFI_NOT_STARTED;
  platform().tpl().ScheduleAt(sim::InterruptPoint::Int86, 1, TPL_NOTIFY, [&] {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill = kOrange;
    drawn = gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, 0, 0, 1024, 768, 0);
  });

  ASSERT_EQ(gop->SetMode(gop, next), EFI_SUCCESS);

  EXPECT_EQ(drawn, EFI_SUCCESS);
  sim::Image screen = machine().Display(0).Render();
  ASSERT_EQ(screen.Width(), 640u);
  EXPECT_EQ(LitPixels(screen), 0u);
  ExpectShowing(gop, next);
}

// The console answering the move with a SetMode of its own (the firmware's
// does) is told apart from a notification: asking for the mode being set,
// or for its own favourite, it gets EFI_SUCCESS without a BIOS call, and
// the mode the consumer asked for stays; a notification in the same mode
// set asking for another mode is refused.
TEST_F(ModeSetTest, TheConsolesOwnRequestIsToldApartFromANotification) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Start();
  const uint32_t outer = ModeOf(gop, 640, 480, true);
  const uint32_t other = ModeOf(gop, 800, 600, true);
  for (uint32_t asked : {outer, other}) {
    SCOPED_TRACE(testing::Message() << "the console asks for mode " << asked);
    ASSERT_EQ(gop->SetMode(gop, ModeOf(gop, 1024, 768, true)), EFI_SUCCESS);
    std::vector<EFI_STATUS> consoleStatus;
    ReactingConsole console(platform().console(), [&] { consoleStatus.push_back(gop->SetMode(gop, asked)); });
    EFI_STATUS notificationStatus = EFI_NOT_STARTED;
    platform().tpl().ScheduleAt(sim::InterruptPoint::Int86, 1, TPL_CALLBACK,
                                [&] { notificationStatus = gop->SetMode(gop, other); });
    const size_t modeSets = ModeSetCalls();

    EXPECT_EQ(gop->SetMode(gop, outer), EFI_SUCCESS);

    EXPECT_THAT(consoleStatus, testing::ElementsAre(EFI_SUCCESS));
    EXPECT_EQ(notificationStatus, EFI_NOT_READY);
    EXPECT_EQ(ModeSetCalls() - modeSets, 1u) << "one 4F02h, the consumer's";
    ExpectShowing(gop, outer);
  }
}

}  // namespace
}  // namespace e2e
