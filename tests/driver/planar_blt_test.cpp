// The planar Blt on the simulated VGA in mode 12h: the exact register and
// memory accesses of each operation, the planes they leave, and the picture.
#include <gmock/gmock.h>

#include <algorithm>
#include <random>

#include "device/device_context.h"
#include "modes/mode_services.h"
#include "tests/driver/hardware_fixture.h"
#include "vga/vga.h"

namespace test {
namespace {

using ::testing::ElementsAreArray;

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
// Buffer-side coordinates whose byte offset wraps, and one whose offset
// runs past the top of the address space from any heap address.
constexpr UINTN kFar = UINTN(1) << 62;
constexpr UINTN kPastTheTop = UINTN(0x0FFFFFFFFFFF0000);

class PlanarBltTest : public HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    device_ = StartVgaDevice();
    gop_ = &device_->GraphicsOutput;
    controller_.Log().Clear();
    controller_.Log().SetCaptureData(true);
  }
  void TearDown() override {
    FreeDeviceContext(device_);
    HardwareTest::TearDown();
  }

  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy,
                 UINTN dx, UINTN dy, UINTN w, UINTN h, UINTN delta = 0) {
    return gop_->Blt(gop_, buffer, op, sx, sy, dx, dy, w, h, delta);
  }
  // The colour index the hardware holds at a pixel: its bit in each plane.
  uint8_t HardwareColour(uint32_t x, uint32_t y) const {
    uint8_t colour = 0;
    for (unsigned plane = 0; plane < 4; plane++) {
      if (controller_.Vga().Plane(plane, y * 80 + x / 8) & (0x80 >> (x % 8))) colour |= 1 << plane;
    }
    return colour;
  }

  LEGACY_VIDEO_DEVICE* device_ = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop_ = nullptr;
};

EFI_GRAPHICS_OUTPUT_BLT_PIXEL Bgr(uint8_t b, uint8_t g, uint8_t r) { return {b, g, r, 0}; }

std::string Reg(unsigned index, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof(text), "Io.Write16 3CE %04X", index | (value << 8));
  return text;
}
std::string Mem(const char* op, uint64_t address, uint64_t count) {
  char text[48];
  std::snprintf(text, sizeof(text), "%s %llX x%llu", op, static_cast<unsigned long long>(address),
                static_cast<unsigned long long>(count));
  return text;
}
std::vector<std::string> Latched(uint64_t address) {
  return {Mem("Mem.Read8", address, 1), Mem("Mem.Write8", address, 1)};
}

TEST_F(PlanarBltTest, WholeScreenFillIsOneFillWritePerRowWithoutReads) {
  auto white = Bgr(0xFF, 0xFF, 0xFF);
  ASSERT_EQ(Blt(&white, EfiBltVideoFill, 0, 0, 0, 0, kWidth, kHeight), EFI_SUCCESS);
  std::vector<std::string> expected = {Reg(5, 2), Reg(3, 0), Reg(8, 0xFF)};
  for (uint32_t row = 0; row < kHeight; row++) expected.push_back(Mem("Mem.WriteFill8", 0xA0000 + row * 80, 80));
  EXPECT_THAT(Accesses(), ElementsAreArray(expected));
  EXPECT_EQ(controller_.Log().Counter(sim::PciOp::MemRead).calls, 0u);
  EXPECT_EQ(HardwareColour(0, 0), 15);
  EXPECT_EQ(HardwareColour(639, 479), 15);
}

TEST_F(PlanarBltTest, FillGroupsFollowTheByteColumns) {
  struct Case {
    UINTN x, width;
    std::vector<std::string> expected;  // for a 2-row fill at y = 1
  };
  const uint64_t row1 = 0xA0000 + 80, row2 = 0xA0000 + 160;
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const std::vector<Case> cases = {
      // 8 pixels at x = 16: one whole byte column, still latched, mask 0xFF.
      {16, 8, join({{Reg(5, 2), Reg(3, 0), Reg(8, 0xFF)}, Latched(row1 + 2), Latched(row2 + 2)})},
      // 3 pixels at x = 5: one column, mask 0x07.
      {5, 3, join({{Reg(5, 2), Reg(3, 0), Reg(8, 0x07)}, Latched(row1), Latched(row2)})},
      // 10 pixels at x = 3: left edge 0x1F, right edge 0xF8, no middle run.
      {3, 10,
       join({{Reg(5, 2), Reg(3, 0), Reg(8, 0x1F)},
             Latched(row1),
             Latched(row2),
             {Reg(8, 0xF8)},
             Latched(row1 + 1),
             Latched(row2 + 1)})},
      // 1 pixel at x = 639: the last bit of the row.
      {639, 1, join({{Reg(5, 2), Reg(3, 0), Reg(8, 0x01)}, Latched(row1 + 79), Latched(row2 + 79)})},
      // x = 4 to 35: left edge, a middle run of 3 bytes, right edge 0xF0.
      {4, 32,
       join({{Reg(5, 2), Reg(3, 0), Reg(8, 0x0F)},
             Latched(row1),
             Latched(row2),
             {Reg(8, 0xFF)},
             {Mem("Mem.WriteFill8", row1 + 1, 3), Mem("Mem.WriteFill8", row2 + 1, 3)},
             {Reg(8, 0xF0)},
             Latched(row1 + 4),
             Latched(row2 + 4)})},
  };
  auto red = Bgr(0x7F, 0x7F, 0xFF);  // bright red: colour 12
  for (const auto& c : cases) {
    controller_.Log().Clear();
    ASSERT_EQ(Blt(&red, EfiBltVideoFill, 0, 0, c.x, 1, c.width, 2), EFI_SUCCESS);
    EXPECT_THAT(Accesses(), ElementsAreArray(c.expected)) << "x " << c.x << " width " << c.width;
    EXPECT_EQ(HardwareColour(c.x, 1), 12);
    EXPECT_EQ(HardwareColour(c.x + c.width - 1, 2), 12);
    if (c.x > 0) {
      EXPECT_EQ(HardwareColour(c.x - 1, 1), 0) << "pixel left of the fill";
    }
    if (c.x + c.width < kWidth) {
      EXPECT_EQ(HardwareColour(c.x + c.width, 1), 0) << "pixel right of the fill";
    }
    auto black = Bgr(0, 0, 0);
    ASSERT_EQ(Blt(&black, EfiBltVideoFill, 0, 0, 0, 0, kWidth, kHeight), EFI_SUCCESS);
  }
}

TEST_F(PlanarBltTest, BufferToVideoRowTakesEightPasses) {
  // 10 pixels at x = 6: passes 0 and 1 write two pixels, the others one.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> row(10, Bgr(0xFF, 0x60, 0x60));  // colour 9
  ASSERT_EQ(Blt(row.data(), EfiBltBufferToVideo, 0, 0, 6, 0, 10, 1), EFI_SUCCESS);
  std::vector<std::string> expected = {Reg(5, 2), Reg(3, 0)};
  const uint8_t masks[8] = {0x02, 0x01, 0x80, 0x40, 0x20, 0x10, 0x08, 0x04};
  const uint64_t starts[8] = {0, 0, 1, 1, 1, 1, 1, 1};
  for (unsigned pass = 0; pass < 8; pass++) {
    expected.push_back(Reg(8, masks[pass]));
    for (unsigned i = pass; i < 10; i += 8) {
      auto write = Latched(0xA0000 + starts[pass] + (i - pass) / 8);
      expected.insert(expected.end(), write.begin(), write.end());
    }
  }
  EXPECT_THAT(Accesses(), ElementsAreArray(expected));
  for (uint32_t x = 6; x < 16; x++) EXPECT_EQ(HardwareColour(x, 0), 9) << x;
  EXPECT_EQ(HardwareColour(5, 0), 0);
  EXPECT_EQ(HardwareColour(16, 0), 0);
}

TEST_F(PlanarBltTest, ReadBackIsFiveRegisterWritesAndFourReadsPerRow) {
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> out(20 * 3);
  ASSERT_EQ(Blt(out.data(), EfiBltVideoToBltBuffer, 12, 7, 0, 0, 20, 3), EFI_SUCCESS);
  std::vector<std::string> expected = {Reg(5, 0)};
  for (unsigned plane = 0; plane < 4; plane++) {
    expected.push_back(Reg(4, plane));
    for (unsigned row = 0; row < 3; row++) expected.push_back(Mem("Mem.Read8", 0xA0000 + (7 + row) * 80 + 1, 3));
  }
  EXPECT_THAT(Accesses(), ElementsAreArray(expected));
}

TEST_F(PlanarBltTest, AlignedCopyIsOneCopyMemPerRowInWriteMode1) {
  auto blue = Bgr(0xFF, 0x60, 0x60);  // colour 9
  ASSERT_EQ(Blt(&blue, EfiBltVideoFill, 0, 0, 16, 0, 16, 16), EFI_SUCCESS);
  controller_.Log().Clear();
  // 16 rows, 8 rows down: bottom to top.
  ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, 16, 0, 16, 8, 16, 16), EFI_SUCCESS);
  std::vector<std::string> expected = {Reg(5, 1)};
  for (int row = 15; row >= 0; row--) {
    char text[64];
    std::snprintf(text, sizeof(text), "CopyMem8 %X<-%X x2", 0xA0000 + (8 + row) * 80 + 2, 0xA0000 + row * 80 + 2);
    expected.push_back(text);
  }
  EXPECT_THAT(Accesses(), ElementsAreArray(expected));
  for (uint32_t y = 0; y < 24; y++) EXPECT_EQ(HardwareColour(20, y), 9) << y;
  EXPECT_EQ(HardwareColour(20, 24), 0);
}

TEST_F(PlanarBltTest, ColoursRoundTripAsTheFourBitPaletteAllows) {
  const uint8_t expectedAfterRoundTrip[16] = {0, 1, 2, 3, 4, 5, 6, 15, 0, 1, 2, 11, 4, 13, 14, 15};
  // Colours 0 to 15 put into the planes directly (8 cannot come from a BLT
  // pixel), read back, and written again.
  for (uint8_t colour = 0; colour < 16; colour++) {
    for (unsigned plane = 0; plane < 4; plane++) {
      uint8_t byte = controller_.Vga().Plane(plane, colour / 8);
      uint8_t bit = uint8_t(0x80 >> (colour % 8));
      controller_.Vga().SetPlane(plane, colour / 8, (colour >> plane) & 1 ? byte | bit : byte & ~bit);
    }
  }
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> back(16);
  ASSERT_EQ(Blt(back.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, 16, 1), EFI_SUCCESS);
  ASSERT_EQ(Blt(back.data(), EfiBltBufferToVideo, 0, 0, 0, 1, 16, 1), EFI_SUCCESS);
  for (uint8_t colour = 0; colour < 16; colour++) {
    EXPECT_EQ(HardwareColour(colour, 1), expectedAfterRoundTrip[colour]) << "colour " << int(colour);
  }
  // A screen-to-screen copy moves the indices themselves, colour 7 included.
  ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 0, 3, 2, 16, 1), EFI_SUCCESS);
  for (uint8_t colour = 0; colour < 16; colour++) EXPECT_EQ(HardwareColour(3 + colour, 2), colour);
}

TEST_F(PlanarBltTest, BltToVgaColorThresholds) {
  struct Case {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel;
    uint8_t colour;
  };
  for (const Case& c :
       {Case{Bgr(0x80, 0x80, 0x80), 7}, Case{Bgr(0x80, 0x80, 0x81), 15}, Case{Bgr(0x7F, 0x7F, 0x7F), 0},
        Case{Bgr(0xFF, 0x60, 0x60), 9}, Case{Bgr(0xFF, 0xFF, 0xFF), 15}, Case{Bgr(0x98, 0x98, 0x98), 15}}) {
    EXPECT_EQ(BltToVgaColor(&c.pixel), c.colour)
        << int(c.pixel.Blue) << "," << int(c.pixel.Green) << "," << int(c.pixel.Red);
  }
}

// An access that fails makes the Blt say so once it has done all it can:
// every other access is made as it would have been, the caller's buffer
// and PlaneBuffer are filled as usual, and the result is EFI_DEVICE_ERROR.
TEST_F(PlanarBltTest, AFailedAccessIsADeviceError) {
  struct Case {
    const char* what;
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION op;
    UINTN sx, dx, w;
    sim::PciOp failing;
  };
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(20 * 3, Bgr(0xFF, 0x60, 0x60));
  controller_.Log().SetCaptureData(false);  // a failed call carries no data: compare the calls alone
  for (const Case& c : {Case{"fill: a register write", EfiBltVideoFill, 0, 3, 20, sim::PciOp::IoWrite},
                        Case{"fill: a fill write", EfiBltVideoFill, 0, 3, 20, sim::PciOp::MemWrite},
                        Case{"fill: a latch read", EfiBltVideoFill, 0, 3, 20, sim::PciOp::MemRead},
                        Case{"buffer to video: a byte write", EfiBltBufferToVideo, 0, 3, 20, sim::PciOp::MemWrite},
                        Case{"read-back: a plane read", EfiBltVideoToBltBuffer, 3, 0, 20, sim::PciOp::MemRead},
                        Case{"aligned copy: a row copy", EfiBltVideoToVideo, 16, 32, 16, sim::PciOp::CopyMem},
                        Case{"unaligned copy: a plane read", EfiBltVideoToVideo, 3, 40, 20, sim::PciOp::MemRead}}) {
    SCOPED_TRACE(c.what);
    auto draw = [&](bool failOne) {
      auto white = Bgr(0xFF, 0xFF, 0xFF);
      EXPECT_EQ(Blt(&white, EfiBltVideoFill, 0, 0, 0, 0, kWidth, kHeight), EFI_SUCCESS);
      std::fill(buffer.begin(), buffer.end(), Bgr(0xFF, 0x60, 0x60));
      EXPECT_EQ(Blt(buffer.data(), EfiBltBufferToVideo, 0, 0, 3, 10, 20, 3), EFI_SUCCESS);
      controller_.Log().Clear();
      if (failOne) controller_.Log().InjectFault({.op = c.failing, .nth = 2, .action = sim::FaultAction::Fail});
      // Rows 10 to 12 of the screen; the caller's buffer from its top.
      const UINTN sy = c.op == EfiBltBufferToVideo ? 0 : 10, dy = c.op == EfiBltVideoToBltBuffer ? 0 : 10;
      EFI_STATUS status = Blt(buffer.data(), c.op, c.sx, sy, c.dx, dy, c.w, 3);
      controller_.Log().ClearFaults();
      return status;
    };
    EXPECT_EQ(draw(false), EFI_SUCCESS);
    const auto accesses = Accesses();
    const auto pixels = buffer;
    EXPECT_EQ(draw(true), EFI_DEVICE_ERROR);
    EXPECT_EQ(Accesses(), accesses) << "the same accesses, the failed one included";
    EXPECT_EQ(0, std::memcmp(buffer.data(), pixels.data(), buffer.size() * sizeof(buffer[0])));
    EXPECT_EQ(controller_.Log().Counter(c.failing).errors, 1u);
  }
}

// Delta is the byte distance between the caller's rows: with 6, row 1
// starts at byte 6, in both directions.
TEST_F(PlanarBltTest, DeltaCountsBytes) {
  const uint8_t in[10] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0};  // white, then blue at byte 6
  ASSERT_EQ(Blt(reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(const_cast<uint8_t*>(in)), EfiBltBufferToVideo, 0, 0,
                9, 3, 1, 2, 6),
            EFI_SUCCESS);
  EXPECT_EQ(HardwareColour(9, 3), 15);
  EXPECT_EQ(HardwareColour(9, 4), 1);
  uint8_t out[11];
  std::fill(std::begin(out), std::end(out), 0xEE);
  ASSERT_EQ(Blt(reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(out + 1), EfiBltVideoToBltBuffer, 9, 3, 0, 0, 1, 2, 6),
            EFI_SUCCESS);
  const uint8_t expected[11] = {0xEE, 0xFF, 0xFF, 0xFF, 0, 0xEE, 0xEE, 0x98, 0, 0, 0};  // palette 15 and 1
  EXPECT_THAT(out, ElementsAreArray(expected));
}

TEST_F(PlanarBltTest, BadArgumentsTouchNoHardware) {
  auto white = Bgr(0xFF, 0xFF, 0xFF);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(41 * 2);
  struct Case {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer;
    uint32_t op;
    UINTN sx, sy, dx, dy, w, h;
    UINTN delta = 0;
  };
  const UINTN huge = ~UINTN(0);
  for (const Case& c :
       {Case{&white, 4, 0, 0, 0, 0, 1, 1}, Case{&white, 8, 0, 0, 0, 0, 1, 1},
        Case{&white, 0xFFFFFFFF, 0, 0, 0, 0, 1, 1}, Case{&white, 0, 0, 0, 0, 0, 0, 1},
        Case{&white, 0, 0, 0, 0, 0, 1, 0}, Case{&white, 0, 0, 0, 600, 0, 41, 1}, Case{&white, 0, 0, 0, 0, 479, 1, 2},
        Case{&white, 0, 0, 0, huge, 0, 2, 1}, Case{buffer.data(), 1, 600, 0, 0, 0, 41, 1},
        Case{nullptr, 3, 600, 0, 0, 0, 41, 1}, Case{nullptr, 0, 0, 0, 0, 0, 1, 1}, Case{nullptr, 2, 0, 0, 0, 0, 1, 1},
        Case{nullptr, 1, 0, 0, 0, 0, 1, 1},
        // The caller's side must fit the address space.
        Case{&white, 2, 0, kFar, 0, 0, 1, 1, 16}, Case{&white, 1, 0, 0, 0, kFar, 1, 1, 16},
        Case{&white, 2, kFar, 0, 0, 0, 1, 1}, Case{&white, 1, 0, 0, kFar, 0, 1, 1},
        Case{&white, 1, 0, 0, 0, kPastTheTop, 1, 1, 16}, Case{&white, 2, 0, 0, 0, 0, 1, 2, huge}}) {
    EXPECT_EQ(Blt(c.buffer, BltOperationFrom(c.op), c.sx, c.sy, c.dx, c.dy, c.w, c.h, c.delta), EFI_INVALID_PARAMETER)
        << "op " << c.op << " sx " << c.sx << " sy " << c.sy << " dx " << c.dx << " dy " << c.dy << " w " << c.w
        << " h " << c.h;
  }
  EXPECT_EQ(gop_->Blt(nullptr, &white, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(controller_.Log().TotalCalls(), 0u);
  EXPECT_EQ(platform_.tpl().Current(), TPL_APPLICATION);
  // Edges: exactly to the right and bottom border is fine; source coordinates
  // of a read-back are not checked against the destination.
  EXPECT_EQ(Blt(&white, EfiBltVideoFill, 0, 0, 600, 479, 40, 1), EFI_SUCCESS);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> wide(1001);
  EXPECT_EQ(Blt(wide.data(), EfiBltVideoToBltBuffer, 0, 0, 1000, 0, 1, 1, 1001 * 4), EFI_SUCCESS);
  // A fill reads one pixel whatever its source coordinates and Delta; a
  // screen-to-screen copy uses no buffer.
  EXPECT_EQ(Blt(&white, EfiBltVideoFill, huge, kFar, 0, 0, 2, 2, huge), EFI_SUCCESS);
  EXPECT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 0, 1, 1, 2, 2, huge), EFI_SUCCESS);
}

}  // namespace
}  // namespace test
