// The linear Blt on the simulated frame buffer: the writes it makes, and a
// differential check of every operation against a plain per-pixel model.
#include <gmock/gmock.h>

#include <algorithm>
#include <bit>
#include <random>

#include "device/device_context.h"
#include "linear/linear_blt.h"
#include "linear/write_frame_buffer.h"
#include "modes/mode_services.h"
#include "tests/driver/blt_reference.h"
#include "tests/driver/hardware_fixture.h"

namespace test {
namespace {

using ::testing::ElementsAreArray;

constexpr uint64_t kFrameBuffer = 0xFD000000;
// Buffer-side coordinates whose byte offset wraps: 2^62 rows of 16 bytes
// or 2^62 pixels of 4; and one whose offset fits 64 bits but, added to
// any heap address, runs past the top of the address space.
constexpr UINTN kFar = UINTN(1) << 62;
constexpr UINTN kPastTheTop = UINTN(0x0FFFFFFFFFFF0000);

VIDEO_MODE_RECORD Layout(VIDEO_MODE_RECORD record, uint8_t rp, uint8_t rm, uint8_t gp, uint8_t gm, uint8_t bp,
                         uint8_t bm) {
  record.RedPosition = rp;
  record.RedMask = rm;
  record.GreenPosition = gp;
  record.GreenMask = gm;
  record.BluePosition = bp;
  record.BlueMask = bm;
  return record;
}

class LinearBltTest : public HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    bios_.On(VBE_SET_MODE, [](EFI_IA32_REGISTER_SET& regs) { regs.X.AX = VBE_RETURN_SUCCESS; });
    controller_.ForbidFrameBufferReads(true);
  }
  void TearDown() override {
    if (device_ != nullptr) FreeDeviceContext(device_);
    HardwareTest::TearDown();
  }
  // A VBE device on the controller, in the given mode.
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Start(const VIDEO_MODE_RECORD& record) {
    if (device_ != nullptr) FreeDeviceContext(device_);
    device_ = MakeDevice(platform_.legacyBios().Protocol(), {record});
    device_->PciIo = controller_.PciIo();
    device_->GraphicsOutput.Blt = LinearBlt;
    EXPECT_EQ(device_->GraphicsOutput.SetMode(&device_->GraphicsOutput, 0), EFI_SUCCESS);
    std::fill(controller_.VideoMemory().begin(), controller_.VideoMemory().end(), 0);
    controller_.Log().Clear();
    record_ = record;
    return &device_->GraphicsOutput;
  }
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy,
                 UINTN dx, UINTN dy, UINTN w, UINTN h, UINTN delta = 0) {
    auto* gop = &device_->GraphicsOutput;
    return gop->Blt(gop, buffer, op, sx, sy, dx, dy, w, h, delta);
  }
  std::vector<uint8_t> FrameBuffer() const {
    auto memory = controller_.VideoMemory();
    return {memory.begin(), memory.begin() + record_.BytesPerScanLine * record_.VerticalResolution};
  }
  std::vector<uint8_t> Shadow() const {
    return {device_->ShadowBuffer, device_->ShadowBuffer + record_.BytesPerScanLine * record_.VerticalResolution};
  }

  LEGACY_VIDEO_DEVICE* device_ = nullptr;
  VIDEO_MODE_RECORD record_{};
};

std::string Write(unsigned width, uint64_t address, uint64_t count) {
  char text[48];
  std::snprintf(text, sizeof(text), "Mem.Write%u %llX x%llu", width, static_cast<unsigned long long>(address),
                static_cast<unsigned long long>(count));
  return text;
}

TEST_F(LinearBltTest, OnlyChangedRunsAreWritten) {
  Start(VbeRecord(0x118, 1024, 768, 32, 4096));
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> row(10, EFI_GRAPHICS_OUTPUT_BLT_PIXEL{});
  for (int column : {2, 3, 4, 7}) row[column] = {0x11, 0x22, 0x33, 0xEE};
  ASSERT_EQ(Blt(row.data(), EfiBltBufferToVideo, 0, 0, 100, 5, 10, 1), EFI_SUCCESS);
  const uint64_t line = kFrameBuffer + 5 * 4096;
  EXPECT_THAT(Accesses(), ElementsAreArray({Write(32, line + 102 * 4, 3), Write(32, line + 107 * 4, 1)}));
  EXPECT_EQ(FrameBuffer()[5 * 4096 + 102 * 4], 0x11);
  EXPECT_EQ(FrameBuffer()[5 * 4096 + 102 * 4 + 3], 0x00) << "Reserved is not a colour field";

  // The same row again, and a fill with what the shadow holds: no call.
  controller_.Log().Clear();
  ASSERT_EQ(Blt(row.data(), EfiBltBufferToVideo, 0, 0, 100, 5, 10, 1), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL black{};
  ASSERT_EQ(Blt(&black, EfiBltVideoFill, 0, 0, 0, 100, 1024, 668), EFI_SUCCESS);
  ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 0, 0, 0, 1024, 768), EFI_SUCCESS);  // onto itself
  EXPECT_EQ(controller_.Log().TotalCalls(), 0u);
}

TEST_F(LinearBltTest, WholeScreenFillWritesEveryRowEvenUnchanged) {
  Start(VbeRecord(0x112, 640, 480, 32, 2560));
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL black{};
  for (int pass = 0; pass < 2; pass++) {
    controller_.Log().Clear();
    ASSERT_EQ(Blt(&black, EfiBltVideoFill, 0, 0, 0, 0, 640, 480), EFI_SUCCESS);
    std::vector<std::string> expected;
    for (uint64_t y = 0; y < 480; y++) expected.push_back(Write(32, kFrameBuffer + y * 2560, 640));
    EXPECT_THAT(Accesses(), ElementsAreArray(expected)) << "pass " << pass;
  }
}

TEST_F(LinearBltTest, TwentyFourBitRowsAreAlwaysWrittenWhole) {
  Start(VbeRecord(0x112, 640, 480, 24, 1920));
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL black{};
  ASSERT_EQ(Blt(&black, EfiBltVideoFill, 0, 0, 1, 2, 5, 2), EFI_SUCCESS);  // unchanged, still written
  ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, 1, 2, 1, 2, 5, 2), EFI_SUCCESS);
  // Rows of 15 bytes from (1, y): 3 single bytes up to the boundary, 3
  // units, no tail.
  std::vector<std::string> rows;
  for (int op = 0; op < 2; op++) {
    for (uint64_t y = 2; y < 4; y++) {
      uint64_t address = kFrameBuffer + y * 1920 + 3;
      rows.push_back(Write(8, address, 1));
      rows.push_back(Write(32, address + 1, 3));
      rows.push_back(Write(8, address + 13, 2));
    }
  }
  EXPECT_THAT(Accesses(), ElementsAreArray(rows));
}

TEST_F(LinearBltTest, WriteFrameBufferSplitsByTheFrameBufferAlignment) {
  struct Case {
    size_t sourceMisalignment, frameBufferMisalignment, bytes;
    std::vector<std::pair<unsigned, uint64_t>> writes;  // width, count
  };
  const std::vector<Case> cases = {
      // Shadow and frame buffer congruent mod 4, as they are in every mode
      // with a 4-byte aligned frame buffer.
      {0, 0, 3, {{8, 3}}},
      {1, 1, 3, {{8, 3}}},
      {1, 1, 10, {{8, 3}, {32, 1}, {8, 3}}},
      {0, 0, 10, {{32, 2}, {8, 2}}},
      {2, 2, 8, {{8, 2}, {32, 1}, {8, 2}}},
      {3, 3, 8, {{8, 1}, {32, 1}, {8, 3}}},
      // Not congruent: the frame-buffer address decides, since a 32-bit
      // write there must be aligned; the source may be anywhere.
      {0, 2, 8, {{8, 2}, {32, 1}, {8, 2}}},
      {3, 0, 10, {{32, 2}, {8, 2}}},
  };
  alignas(16) uint8_t source[64] = {};
  for (const auto& c : cases) {
    controller_.Log().Clear();
    // Pixel (2, 0) of a 4-byte mode: 8 bytes past the base.
    WriteFrameBuffer(controller_.PciIo(), source + 16 + c.sourceMisalignment, kFrameBuffer + c.frameBufferMisalignment,
                     2, 0, c.bytes, 4, 4096);
    std::vector<std::string> expected;
    uint64_t address = kFrameBuffer + c.frameBufferMisalignment + 8;
    for (auto [width, count] : c.writes) {
      expected.push_back(Write(width, address, count));
      address += count * width / 8;
    }
    EXPECT_THAT(Accesses(), ElementsAreArray(expected))
        << c.sourceMisalignment << "/" << c.frameBufferMisalignment << "/" << c.bytes;
  }
}

// A scan-line pitch that is no multiple of 4 puts each row on another
// alignment; every row must still reach the frame buffer whole.
TEST_F(LinearBltTest, FillsReachTheFrameBufferWhateverThePitch) {
  struct Case {
    VIDEO_MODE_RECORD mode;
    UINTN x, y, width, height;
  };
  for (const Case& c :
       {Case{VbeRecord(0x120, 2, 2, 24, 6), 0, 0, 2, 2}, Case{VbeRecord(0x121, 5, 4, 24, 17), 1, 0, 4, 4},
        Case{VbeRecord(0x122, 3, 3, 32, 14), 0, 0, 3, 3}}) {  // the whole screen at 32 bits
    Start(c.mode);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour{0x11, 0x22, 0x33, 0};
    ASSERT_EQ(Blt(&colour, EfiBltVideoFill, 0, 0, c.x, c.y, c.width, c.height), EFI_SUCCESS);
    EXPECT_EQ(controller_.Log().Counter(sim::PciOp::MemWrite).errors, 0u) << "every write aligned";
    const uint32_t b = c.mode.BitsPerPixel / 8;
    std::vector<uint8_t> expected(size_t(c.mode.BytesPerScanLine) * c.mode.VerticalResolution, 0);
    for (size_t y = c.y; y < c.y + c.height; y++) {
      for (size_t x = c.x; x < c.x + c.width; x++) {
        std::copy_n(&colour.Blue, 3, expected.begin() + y * c.mode.BytesPerScanLine + x * b);
      }
    }
    EXPECT_EQ(FrameBuffer(), expected) << "mode " << std::hex << c.mode.ModeNumber;
    EXPECT_EQ(Shadow(), expected) << "mode " << std::hex << c.mode.ModeNumber;
  }
}

TEST_F(LinearBltTest, ReadBackComesFromTheShadowNotTheFrameBuffer) {
  Start(VbeRecord(0x118, 1024, 768, 32, 4096));
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> out(16, {1, 2, 3, 4});
  ASSERT_EQ(Blt(out.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, 4, 4), EFI_SUCCESS);
  for (const auto& pixel : out) EXPECT_EQ(pixel.Blue | pixel.Green | pixel.Red | pixel.Reserved, 0);
  EXPECT_EQ(controller_.Log().TotalCalls(), 0u);

  // Another agent writes the frame buffer behind the driver's back.
  std::fill_n(controller_.VideoMemory().begin(), 4096 * 2, 0x77);
  ASSERT_EQ(Blt(out.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, 4, 4), EFI_SUCCESS);
  EXPECT_EQ(out[0].Blue, 0);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL black{};
  ASSERT_EQ(Blt(&black, EfiBltVideoFill, 0, 0, 0, 0, 1024, 10), EFI_SUCCESS);
  EXPECT_EQ(FrameBuffer()[0], 0x77) << "a partial fill skips pixels the shadow already holds";
  ASSERT_EQ(Blt(&black, EfiBltVideoFill, 0, 0, 0, 0, 1024, 768), EFI_SUCCESS);
  EXPECT_EQ(FrameBuffer()[0], 0x00) << "a whole-screen fill rewrites them";
}

TEST_F(LinearBltTest, RefusalsRestoreTheTplAndTouchNothing) {
  // Before the first SetMode: no mode, no shadow.
  device_ = MakeDevice(platform_.legacyBios().Protocol(), {VbeRecord(0x118, 1024, 768, 32, 4096)});
  device_->PciIo = controller_.PciIo();
  device_->GraphicsOutput.Blt = LinearBlt;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL white{0xFF, 0xFF, 0xFF, 0};
  EXPECT_EQ(Blt(&white, EfiBltVideoFill, 0, 0, 0, 0, 1, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform_.tpl().Current(), TPL_APPLICATION);

  Start(VbeRecord(0x118, 1024, 768, 32, 4096));
  const UINTN huge = ~UINTN(0);
  struct Case {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer;
    uint32_t op;
    UINTN sx, sy, dx, dy, w, h;
    UINTN delta = 0;
  };
  // Any 32-bit operation value a caller passes is refused, not only 4.
  for (const Case& c :
       {Case{&white, 4, 0, 0, 0, 0, 1, 1}, Case{&white, 8, 0, 0, 0, 0, 1, 1},
        Case{&white, 0xFFFFFFFF, 0, 0, 0, 0, 1, 1}, Case{&white, 0, 0, 0, 0, 0, 0, 1},
        Case{&white, 0, 0, 0, 0, 0, 1, 0}, Case{&white, 0, 0, 0, 1024, 0, 1, 1}, Case{&white, 0, 0, 0, 0, 767, 1, 2},
        Case{&white, 2, 0, 0, 1, huge, 1, 2}, Case{&white, 1, 1000, 0, 0, 0, 25, 1},
        Case{nullptr, 3, 0, 768, 0, 0, 1, 1}, Case{nullptr, 0, 0, 0, 0, 0, 1, 1}, Case{nullptr, 1, 0, 0, 0, 0, 1, 1},
        Case{nullptr, 2, 0, 0, 0, 0, 1, 1},
        // The caller's side of the rectangle must fit the
        // address space: y x Delta, x x 4 and the buffer's
        // address plus the extent, without wrap-around.
        Case{&white, 2, 0, kFar, 0, 0, 1, 1, 16}, Case{&white, 1, 0, 0, 0, kFar, 1, 1, 16},
        Case{&white, 2, kFar, 0, 0, 0, 1, 1}, Case{&white, 1, 0, 0, kFar, 0, 1, 1},
        Case{&white, 1, 0, 0, 0, kPastTheTop, 1, 1, 16}, Case{&white, 2, 0, 0, 0, 0, 1, 2, huge}}) {
    EXPECT_EQ(Blt(c.buffer, BltOperationFrom(c.op), c.sx, c.sy, c.dx, c.dy, c.w, c.h, c.delta), EFI_INVALID_PARAMETER)
        << "op " << c.op << " sx " << c.sx << " sy " << c.sy << " dx " << c.dx << " dy " << c.dy;
    EXPECT_EQ(platform_.tpl().Current(), TPL_APPLICATION);
  }
  EXPECT_EQ(controller_.Log().TotalCalls(), 0u);
  EXPECT_EQ(Blt(&white, EfiBltVideoFill, 0, 0, 1023, 767, 1, 1), EFI_SUCCESS);
  // A fill reads one pixel, whatever its source coordinates and Delta; a
  // screen-to-screen copy uses no buffer at all.
  EXPECT_EQ(Blt(&white, EfiBltVideoFill, huge, kFar, 0, 0, 2, 2, huge), EFI_SUCCESS);
  EXPECT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 0, 1, 1, 2, 2, huge), EFI_SUCCESS);
}

// A frame-buffer write that fails makes the Blt say so, after it has done
// everything else: the shadow holds the new picture, the other writes are
// made as they would have been, and the result is EFI_DEVICE_ERROR.
TEST_F(LinearBltTest, AFailedFrameBufferWriteIsADeviceError) {
  struct Case {
    const char* what;
    uint32_t bits;
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION op;
    UINTN w, h;
  };
  for (const Case& c :
       {Case{"partial fill", 32, EfiBltVideoFill, 5, 3}, Case{"whole-screen fill", 32, EfiBltVideoFill, 16, 8},
        Case{"24-bit fill", 24, EfiBltVideoFill, 5, 3}, Case{"buffer to video", 32, EfiBltBufferToVideo, 5, 3},
        Case{"24-bit buffer to video", 24, EfiBltBufferToVideo, 5, 3},
        Case{"video to video", 32, EfiBltVideoToVideo, 5, 3},
        Case{"24-bit video to video", 24, EfiBltVideoToVideo, 5, 3}}) {
    SCOPED_TRACE(c.what);
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> picture(16 * 8);
    for (size_t i = 0; i < picture.size(); i++) picture[i] = {uint8_t(1 + i), uint8_t(2 * i), 0x40, 0};
    auto draw = [&](bool failSecondWrite) {
      Start(VbeRecord(0x118, 16, 8, c.bits, 16 * c.bits / 8));
      // Something to copy, away from the rectangle at (0, 0).
      EXPECT_EQ(Blt(picture.data(), EfiBltBufferToVideo, 0, 0, 8, 4, 8, 4), EFI_SUCCESS);
      controller_.Log().Clear();
      if (failSecondWrite) {
        controller_.Log().InjectFault({.op = sim::PciOp::MemWrite, .nth = 2, .action = sim::FaultAction::Fail});
      }
      EFI_STATUS status = Blt(picture.data(), c.op, 8, 4, 0, 0, c.w, c.h);
      controller_.Log().ClearFaults();
      return status;
    };
    EXPECT_EQ(draw(false), EFI_SUCCESS);
    const auto writes = Accesses();
    const auto shadow = Shadow();
    EXPECT_EQ(draw(true), EFI_DEVICE_ERROR);
    EXPECT_EQ(Accesses(), writes) << "the same writes, the failed one included";
    EXPECT_EQ(Shadow(), shadow);
    EXPECT_EQ(controller_.Log().Counter(sim::PciOp::MemWrite).errors, 1u);
  }
  // A write that the firmware reports as done is done, as far as the Blt
  // can know.
  Start(VbeRecord(0x118, 16, 8, 32, 64));
  controller_.Log().InjectFault({.op = sim::PciOp::MemWrite, .nth = 1, .action = sim::FaultAction::Drop});
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL white{0xFF, 0xFF, 0xFF, 0};
  EXPECT_EQ(Blt(&white, EfiBltVideoFill, 0, 0, 0, 0, 2, 2), EFI_SUCCESS);
}

// Delta is the byte distance between the caller's rows, a multiple of 4
// or not, and smaller than a row when the rows overlap.
TEST_F(LinearBltTest, DeltaCountsBytes) {
  Start(VbeRecord(0x118, 64, 48, 32, 256));
  for (UINTN delta : {UINTN(6), UINTN(2), UINTN(13), UINTN(8)}) {
    constexpr UINTN kWidth = 2, kHeight = 3;
    std::vector<uint8_t> in(64);
    for (size_t i = 0; i < in.size(); i++) in[i] = uint8_t(0x11 + 7 * i);
    auto* pixels = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(in.data());
    ASSERT_EQ(Blt(pixels, EfiBltBufferToVideo, 1, 1, 3, 4, kWidth, kHeight, delta), EFI_SUCCESS);
    const auto screen = FrameBuffer();
    for (size_t r = 0; r < kHeight; r++) {
      for (size_t x = 0; x < kWidth; x++) {
        const size_t from = (1 + r) * delta + (1 + x) * 4, to = (4 + r) * 256 + (3 + x) * 4;
        for (size_t b = 0; b < 3; b++) {
          EXPECT_EQ(screen[to + b], in[from + b]) << "Delta " << delta << " row " << r << " x " << x;
        }
        EXPECT_EQ(screen[to + 3], 0) << "Reserved is not a colour field";
      }
    }
    // Read back to the same place with the same Delta: the bytes of each
    // pixel come back (Reserved 0), later rows written over earlier ones
    // where they overlap, and nothing else is touched.
    std::vector<uint8_t> out(64, 0xEE), expected(64, 0xEE);
    for (size_t r = 0; r < kHeight; r++) {
      for (size_t x = 0; x < kWidth; x++) {
        const size_t at = (1 + r) * delta + (1 + x) * 4;
        std::copy_n(in.begin() + at, 3, expected.begin() + at);
        expected[at + 3] = 0;
      }
    }
    ASSERT_EQ(Blt(reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(out.data()), EfiBltVideoToBltBuffer, 3, 4, 1, 1,
                  kWidth, kHeight, delta),
              EFI_SUCCESS);
    EXPECT_EQ(out, expected) << "Delta " << delta;
  }
}

// A field narrower than 8 bits takes the top bits of the colour, as a
// consumer that scales by the mask does, and reads back widened: its bits
// repeated into the low ones. So grey stays grey and a ramp never wraps.
TEST_F(LinearBltTest, NarrowFieldsTakeTheTopBitsOfTheColour) {
  struct Case {
    uint8_t greenMask;
    uint8_t green, field, readBack;
  };
  for (const Case& c : {Case{0x7F, 0x80, 0x40, 0x81}, Case{0x7F, 0xFF, 0x7F, 0xFF}, Case{0x7F, 0x7F, 0x3F, 0x7E},
                        Case{0x7F, 0x01, 0x00, 0x00}, Case{0x1F, 0x80, 0x10, 0x84}, Case{0x1F, 0xFF, 0x1F, 0xFF},
                        Case{0x07, 0xA0, 0x05, 0xB6}, Case{0x01, 0x80, 0x01, 0xFF}, Case{0x01, 0x7F, 0x00, 0x00},
                        Case{0xFF, 0x80, 0x80, 0x80}}) {
    // Red at 0, green at 8, blue at 16, as on the RGB card.
    Start(Layout(VbeRecord(0x143, 8, 2, 32, 32), 0, 0xFF, 8, c.greenMask, 16, 0xFF));
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour{0x80, c.green, 0x80, 0};
    ASSERT_EQ(Blt(&colour, EfiBltVideoFill, 0, 0, 0, 0, 1, 1), EFI_SUCCESS);
    const auto screen = FrameBuffer();
    EXPECT_THAT(std::vector<uint8_t>(screen.begin(), screen.begin() + 4),
                ElementsAreArray<uint8_t>({0x80, c.field, 0x80, 0x00}))
        << "green " << int(c.green) << " in " << std::popcount(c.greenMask) << " bits";
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL back{};
    ASSERT_EQ(Blt(&back, EfiBltVideoToBltBuffer, 0, 0, 0, 0, 1, 1), EFI_SUCCESS);
    EXPECT_EQ(back.Green, c.readBack) << "green " << int(c.green) << " in " << std::popcount(c.greenMask) << " bits";
    EXPECT_EQ(back.Red, 0x80);
  }
}

// A plain model of the screen: one 32-bit value per pixel. Colours go in
// and come out as a GOP consumer that writes the frame buffer itself puts
// them: a field of `size` bits (its mask's bit count) at `position` holds
// the component's top `size` bits, component >> (8 - size) << position,
// and reads back as those bits repeated from the top until 8 are filled.
struct Model {
  VIDEO_MODE_RECORD mode;
  std::vector<uint32_t> pixels;

  explicit Model(const VIDEO_MODE_RECORD& m) : mode(m), pixels(size_t(m.HorizontalResolution) * m.VerticalResolution) {}
  static uint32_t Put(uint8_t component, uint8_t mask, uint8_t position) {
    const int size = std::popcount(mask);
    if (size == 0 || position >= 32) return 0;
    return uint32_t(component >> (8 - size)) << position;
  }
  static uint8_t Get(uint32_t value, uint8_t mask, uint8_t position) {
    const int size = std::popcount(mask);
    if (size == 0 || position >= 32) return 0;
    const uint32_t field = (value >> position) & mask;
    uint8_t wide = 0;
    for (int bit = 0; bit < 8; bit++) {  // field bits size-1 ... 0, then again from size-1
      if ((field >> (size - 1 - bit % size)) & 1) wide |= uint8_t(0x80 >> bit);
    }
    return wide;
  }
  uint32_t Pack(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p) const {
    uint32_t value = Put(p.Red, mode.RedMask, mode.RedPosition) | Put(p.Green, mode.GreenMask, mode.GreenPosition) |
                     Put(p.Blue, mode.BlueMask, mode.BluePosition);
    return mode.BitsPerPixel == 24 ? value & 0xFFFFFF : value;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Unpack(uint32_t value) const {
    return {Get(value, mode.BlueMask, mode.BluePosition), Get(value, mode.GreenMask, mode.GreenPosition),
            Get(value, mode.RedMask, mode.RedPosition), 0};
  }
  uint32_t& At(size_t x, size_t y) { return pixels[y * mode.HorizontalResolution + x]; }
  std::vector<uint8_t> Bytes() const {
    const uint32_t b = mode.BitsPerPixel / 8;
    std::vector<uint8_t> bytes(size_t(mode.BytesPerScanLine) * mode.VerticalResolution, 0);
    for (size_t y = 0; y < mode.VerticalResolution; y++)
      for (size_t x = 0; x < mode.HorizontalResolution; x++)
        for (uint32_t i = 0; i < b; i++)
          bytes[y * mode.BytesPerScanLine + x * b + i] = uint8_t(pixels[y * mode.HorizontalResolution + x] >> (8 * i));
    return bytes;
  }
};

TEST_F(LinearBltTest, RandomOperationsMatchAPerPixelModel) {
  const std::vector<VIDEO_MODE_RECORD> modes = {
      VbeRecord(0x200, 67, 41, 32, 67 * 4),                                      // BGR
      Layout(VbeRecord(0x201, 50, 30, 32, 256), 0, 0xFF, 8, 0xFF, 16, 0xFF),     // RGB, wider pitch
      Layout(VbeRecord(0x202, 45, 33, 32, 180), 16, 0xFF, 8, 0x7F, 0, 0xFF),     // 7-bit green
      Layout(VbeRecord(0x203, 40, 20, 32, 160), 40, 0xFF, 8, 0x3F, 33, 0x1F),    // fields shifted out
      Layout(VbeRecord(0x207, 30, 20, 32, 120), 11, 0x1F, 5, 0x3F, 0, 0x1F),     // 5-6-5 in 32 bits
      Layout(VbeRecord(0x208, 29, 17, 24, 29 * 3), 0, 0x01, 3, 0x07, 12, 0x0F),  // 1, 3 and 4 bits, 24-bit
      VbeRecord(0x204, 53, 37, 24, 53 * 3 + 5),                                  // 24-bit, padded pitch
      VbeRecord(0x205, 41, 23, 24, 41 * 3 + 2),                                  // 24-bit, odd pitch
      VbeRecord(0x206, 31, 19, 32, 31 * 4 + 2),                                  // 32-bit, pitch 2 mod 4
  };
  std::mt19937 random(20261222);
  auto uniform = [&](size_t n) { return size_t(random() % n); };
  for (const auto& mode : modes) {
    Start(mode);
    Model model(mode);
    const size_t W = mode.HorizontalResolution, H = mode.VerticalResolution;
    for (int step = 0; step < 1500; step++) {
      const size_t w = 1 + uniform(W), h = 1 + uniform(H);
      const size_t dx = uniform(W - w + 1), dy = uniform(H - h + 1);
      const size_t sx = uniform(W - w + 1), sy = uniform(H - h + 1);
      const int op = int(uniform(4));
      // The caller's rows are `pitch` bytes apart, a multiple of 4 or not.
      const size_t pitch = w * 4 + uniform(12);
      std::vector<uint8_t> bytes(pitch * (h + 1) + 4);
      for (auto& byte : bytes) byte = uint8_t(random());
      // Small palettes make unchanged pixels and runs likely.
      if (uniform(2) == 0) {
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
          const uint8_t pixel[4] = {uint8_t(random() % 2 * 0xFF), 0, 0x40, 0};
          std::memcpy(&bytes[at], pixel, 4);
        }
      }
      auto* buffer = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(bytes.data());
      const UINTN delta = pitch == w * 4 && uniform(2) ? 0 : pitch;
      auto pixelAt = [&](size_t x, size_t y) {
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel;
        std::memcpy(&pixel, &bytes[y * pitch + x * 4], 4);
        return pixel;
      };
      switch (op) {
        case 0:
          ASSERT_EQ(Blt(buffer, EfiBltVideoFill, 0, 0, dx, dy, w, h), EFI_SUCCESS);
          for (size_t y = 0; y < h; y++)
            for (size_t x = 0; x < w; x++) model.At(dx + x, dy + y) = model.Pack(pixelAt(0, 0));
          break;
        case 1: {
          auto expected = bytes;
          ASSERT_EQ(Blt(buffer, EfiBltVideoToBltBuffer, sx, sy, 0, 1, w, h, pitch), EFI_SUCCESS);
          for (size_t y = 0; y < h; y++) {
            for (size_t x = 0; x < w; x++) {
              const EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel = model.Unpack(model.At(sx + x, sy + y));
              std::memcpy(&expected[(1 + y) * pitch + x * 4], &pixel, 4);
            }
          }
          ASSERT_EQ(expected, bytes) << "read-back step " << step;
          break;
        }
        case 2:
          ASSERT_EQ(Blt(buffer, EfiBltBufferToVideo, 0, 1, dx, dy, w, h, delta), EFI_SUCCESS);
          for (size_t y = 0; y < h; y++)
            for (size_t x = 0; x < w; x++) model.At(dx + x, dy + y) = model.Pack(pixelAt(x, 1 + y));
          break;
        default: {
          ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, sx, sy, dx, dy, w, h), EFI_SUCCESS);
          Model before = model;
          for (size_t y = 0; y < h; y++)
            for (size_t x = 0; x < w; x++) model.At(dx + x, dy + y) = before.At(sx + x, sy + y);
          break;
        }
      }
      const auto expected = model.Bytes();
      ASSERT_EQ(FrameBuffer(), expected) << "mode " << std::hex << mode.ModeNumber << std::dec << " step " << step
                                         << " op " << op;
      ASSERT_EQ(Shadow(), expected) << "mode " << std::hex << mode.ModeNumber << " step " << step;
    }
  }
}

TEST_F(LinearBltTest, OverlappingCopiesShiftWithoutSmearing) {
  for (uint32_t bits : {32u, 24u}) {
    Start(VbeRecord(0x118, 64, 48, bits, 64 * bits / 8));
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> picture(64 * 48);
    for (size_t i = 0; i < picture.size(); i++) picture[i] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i * 7), 0};
    ASSERT_EQ(Blt(picture.data(), EfiBltBufferToVideo, 0, 0, 0, 0, 64, 48), EFI_SUCCESS);
    // One pixel right within a line, then scroll up by 3 and down by 5.
    ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 10, 1, 10, 63, 1), EFI_SUCCESS);
    ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 3, 0, 0, 64, 45), EFI_SUCCESS);
    ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 0, 0, 5, 64, 43), EFI_SUCCESS);
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> out(64 * 48);
    ASSERT_EQ(Blt(out.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, 64, 48), EFI_SUCCESS);
    auto original = [&](size_t x, size_t y) { return picture[y * 64 + x]; };
    // Screen row 5 + r holds what row r held after the scroll up: row r + 3.
    for (size_t r = 0; r < 43; r++) {
      for (size_t x = 0; x < 64; x++) {
        size_t y = r + 3;
        auto want = (y == 10) ? original(x == 0 ? 0 : x - 1, 10) : original(x, y);
        auto got = out[(5 + r) * 64 + x];
        ASSERT_TRUE(got.Blue == want.Blue && got.Green == want.Green && got.Red == want.Red)
            << bits << "-bit row " << 5 + r << " x " << x;
      }
    }
  }
}

TEST_F(LinearBltTest, BltFromANotificationDuringSetModeSeesOneMode) {
  const std::vector<VIDEO_MODE_RECORD> modes = {VbeRecord(0x112, 640, 480, 32, 2560),
                                                VbeRecord(0x118, 1024, 768, 32, 4096)};
  device_ = MakeDevice(platform_.legacyBios().Protocol(), modes);
  device_->PciIo = controller_.PciIo();
  device_->GraphicsOutput.Blt = LinearBlt;
  auto* gop = &device_->GraphicsOutput;
  ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
  int drawn = 0;
  auto draw = [&] {
    // The whole screen as Mode describes it, read back and filled.
    const auto* info = gop->Mode->Info;
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> screen(size_t(info->HorizontalResolution) * info->VerticalResolution);
    EXPECT_EQ(gop->Blt(gop, screen.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, info->HorizontalResolution,
                       info->VerticalResolution, 0),
              EFI_SUCCESS);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL grey{0x80, 0x80, 0x80, 0};
    EXPECT_EQ(
        gop->Blt(gop, &grey, EfiBltVideoFill, 0, 0, 0, 0, info->HorizontalResolution, info->VerticalResolution, 0),
        EFI_SUCCESS);
    drawn++;
  };
  for (uint64_t nth : {1u, 2u}) platform_.tpl().ScheduleAt(sim::InterruptPoint::Allocation, nth, TPL_NOTIFY, draw);
  platform_.tpl().ScheduleAt(sim::InterruptPoint::Int86, 1, TPL_NOTIFY, draw);
  ASSERT_EQ(gop->SetMode(gop, 1), EFI_SUCCESS);
  EXPECT_EQ(drawn, 3);
  draw();
}

// The block-at-a-time change runs against a pixel-by-pixel reference
// (blt_reference.h): on random rectangles and change patterns, in every
// pixel layout and on pitches of every alignment, the same frame-buffer
// writes in the same order, the same shadow and the same frame buffer.
// driver_integer_only_tests runs it again on the integer-only build.
TEST_F(LinearBltTest, BlocksMakeTheWritesOfAPixelByPixelBlt) {
  const std::vector<VIDEO_MODE_RECORD> modes = {
      VbeRecord(0x200, 70, 24, 32, 70 * 4),                                          // BGR, tight rows
      VbeRecord(0x201, 53, 20, 32, 53 * 4 + 12),                                     // BGR, padded
      VbeRecord(0x202, 45, 20, 32, 45 * 4 + 2),                                      // every other row 2 mod 4
      VbeRecord(0x203, 37, 20, 32, 37 * 4 + 1),                                      // rows on every alignment
      Layout(VbeRecord(0x204, 66, 20, 32, 66 * 4), 0, 0xFF, 8, 0xFF, 16, 0xFF),      // RGB
      Layout(VbeRecord(0x205, 41, 20, 32, 41 * 4 + 3), 0, 0xFF, 8, 0xFF, 16, 0xFF),  // RGB, odd pitch
      Layout(VbeRecord(0x206, 50, 20, 32, 50 * 4), 16, 0xFF, 8, 0x7F, 0, 0xFF),      // 7-bit green
      Layout(VbeRecord(0x207, 48, 20, 32, 48 * 4 + 8), 11, 0x1F, 5, 0x3F, 0, 0x1F),  // 5-6-5 in 32 bits
      Layout(VbeRecord(0x208, 40, 20, 32, 40 * 4), 40, 0xFF, 8, 0x3F, 26, 0xFF),     // fields cut off at bit 32
      VbeRecord(0x209, 43, 20, 24, 43 * 3 + 1),                                      // 24-bit: whole rows
      Layout(VbeRecord(0x20A, 35, 20, 24, 35 * 3), 0, 0x01, 3, 0x07, 12, 0x0F),      // 24-bit, narrow fields
  };
  BltCalls calls(20270117);
  for (const VIDEO_MODE_RECORD& mode : modes) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << mode.ModeNumber);
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Start(mode);
    ReferenceBlt reference(mode);
    for (int step = 0; step < 1200; step++) {
      BltCall call = calls.Next(reference);
      SCOPED_TRACE(testing::Message() << "step " << step << ": " << call);
      controller_.Log().Clear();
      ASSERT_EQ(gop->Blt(gop, call.Pixels(), call.op, call.sx, call.sy, call.dx, call.dy, call.w, call.h, call.delta),
                EFI_SUCCESS);
      BltCalls::Apply(reference, call);
      ASSERT_EQ(WritesOf(controller_.Log().Entries()), reference.Writes());
      ASSERT_EQ(Shadow(), reference.Shadow());
      ASSERT_EQ(FrameBuffer(), reference.FrameBuffer());
    }
  }
}

}  // namespace
}  // namespace test
