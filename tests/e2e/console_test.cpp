// The firmware's graphics console drawing on the child's GOP: a consumer's
// SetMode moves the console to the matching text mode, the console answers
// with a SetMode of its own from inside that call, and the consumer's mode
// must stay. Judged by the GOP's Mode, the monitor's picture and the
// console's text on it.
#include <gmock/gmock.h>

#include <string>

#include "sim/machine/graphics_console.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr std::u16string_view kText = u"Hello, console";

class ConsoleTest : public E2eTest {
 protected:
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Start(sim::GraphicsConsoleOptions options = {}) {
    Boot();
    EXPECT_EQ(machine().ConnectAll(), EFI_SUCCESS);
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
    console_ = std::make_unique<sim::GraphicsConsole>(platform(), gop, std::move(options));
    EXPECT_EQ(console_->Start(), EFI_SUCCESS);
    return gop;
  }
  void TearDown() override {
    console_.reset();
    E2eTest::TearDown();
  }
  // The 32-bit mode of that size.
  uint32_t ModeOf(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t width, uint32_t height) {
    for (uint32_t mode = 0; mode < gop->Mode->MaxMode; ++mode) {
      UINTN size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
      EXPECT_EQ(gop->QueryMode(gop, mode, &size, &info), EFI_SUCCESS);
      const bool match = info->HorizontalResolution == width && info->VerticalResolution == height &&
                         info->PixelFormat == PixelBlueGreenRedReserved8BitPerColor;
      bs()->FreePool(info);
      if (match) return mode;
    }
    ADD_FAILURE() << "no 32-bit " << width << "x" << height << " mode";
    return 0;
  }
  // Text printed through ConOut, as it shows on the monitor.
  void ExpectConsoleText(uint32_t width, uint32_t height) {
    sim::Console& conOut = platform().console();
    ASSERT_EQ(conOut.Protocol()->OutputString(conOut.Protocol(), const_cast<CHAR16*>(kText.data())), EFI_SUCCESS);
    sim::Image screen = machine().Display(0).Render();
    ASSERT_EQ(screen.Width(), width);
    ASSERT_EQ(screen.Height(), height);
    EXPECT_THAT(console_->CheckText(screen, 0, 0, kText), testing::IsEmpty());
  }
  void SetTextMode(uint32_t columns, uint32_t rows) {
    sim::Console& conOut = platform().console();
    for (size_t mode = 0; mode < conOut.Modes().size(); ++mode) {
      if (conOut.Modes()[mode].columns == columns && conOut.Modes()[mode].rows == rows) {
        ASSERT_EQ(conOut.Protocol()->SetMode(conOut.Protocol(), mode), EFI_SUCCESS);
        return;
      }
    }
    FAIL() << "no text mode " << columns << "x" << rows;
  }

  std::unique_ptr<sim::GraphicsConsole> console_;
};

// The console keeps the resolution it chose at its start (1280x800) and asks
// for it on every text-mode change, as the firmware's does.
TEST_F(ConsoleTest, TheConsumersModeStaysWhenTheConsoleAsksForItsOwn) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Start();
  // The first 1280x800 mode of the list, as the firmware's console takes it.
  const uint32_t consoleMode = gop->Mode->Mode;
  ASSERT_EQ(console_->Screen(), (sim::Resolution{1280, 800}));
  ASSERT_EQ(gop->Mode->Info->HorizontalResolution, 1280u);
  struct Case {
    uint32_t width, height;
    sim::TextMode before, after;  // the console's text mode before and after the mode set
    bool consoleAsks;
  };
  const Case cases[] = {
      {640, 480, {100, 31}, {80, 25}, true},
      {800, 600, {80, 25}, {100, 31}, true},
      // No 128x40 text mode: the console is not moved and does not ask.
      {1024, 768, {80, 25}, {80, 25}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    SetTextMode(c.before.columns, c.before.rows);
    const size_t requests = console_->Requests().size();
    const uint32_t mode = ModeOf(gop, c.width, c.height);
    ASSERT_EQ(gop->SetMode(gop, mode), EFI_SUCCESS);

    EXPECT_EQ(gop->Mode->Mode, mode);
    EXPECT_EQ(gop->Mode->Info->HorizontalResolution, c.width);
    sim::Scanout scanout = machine().Display(0).CurrentScanout();
    EXPECT_EQ(scanout.width, c.width);
    EXPECT_EQ(scanout.height, c.height);
    EXPECT_EQ(console_->Text().columns, c.after.columns);
    EXPECT_EQ(console_->Text().rows, c.after.rows);
    // Its request came from inside the mode set, was answered with success
    // and changed nothing.
    ASSERT_EQ(console_->Requests().size(), requests + (c.consoleAsks ? 1 : 0));
    if (c.consoleAsks) {
      EXPECT_EQ(console_->Requests().back(), consoleMode);
      EXPECT_EQ(console_->RequestResults().back(), EFI_SUCCESS);
    }
    ExpectConsoleText(c.width, c.height);
  }

  // Outside a mode set the console's own request is a mode set like any.
  SetTextMode(100, 31);
  EXPECT_EQ(console_->Requests().back(), consoleMode);
  EXPECT_EQ(gop->Mode->Mode, consoleMode);
  ExpectConsoleText(1280, 800);
}

// A console that lays its grid out in the mode the GOP reports after its
// request finds the consumer's mode there and lays its text out in it.
TEST_F(ConsoleTest, AConsoleThatLooksAtTheModeDrawsInTheConsumersMode) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Start({.followGop = true});
  SetTextMode(100, 31);
  const uint32_t mode = ModeOf(gop, 640, 480);
  ASSERT_EQ(gop->SetMode(gop, mode), EFI_SUCCESS);
  EXPECT_EQ(gop->Mode->Mode, mode);
  EXPECT_EQ(console_->Screen(), (sim::Resolution{640, 480}));
  EXPECT_EQ(console_->RefusedBlts(), 0u);
  ExpectConsoleText(640, 480);
}

}  // namespace
}  // namespace e2e
