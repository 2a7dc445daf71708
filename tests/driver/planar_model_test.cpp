// The planar Blt against a plain per-pixel model of mode 12h: thousands of
// random operations, all four planes compared after each; and the picture
// the monitor shows.
#include <gtest/gtest.h>

#include <random>

#include <unistd.h>

#include "device/device_context.h"
#include "tests/driver/hardware_fixture.h"
#include "vga/vga.h"

namespace test {
namespace {

constexpr size_t kWidth = 640;
constexpr size_t kHeight = 480;

class PlanarModelTest : public HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    device_ = StartVgaDevice();
    gop_ = &device_->GraphicsOutput;
    controller_.Log().SetDetailed(false);
  }
  void TearDown() override {
    FreeDeviceContext(device_);
    HardwareTest::TearDown();
  }
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy,
                 UINTN dx, UINTN dy, UINTN w, UINTN h, UINTN delta = 0) {
    return gop_->Blt(gop_, buffer, op, sx, sy, dx, dy, w, h, delta);
  }
  // Video memory holds the four planes interleaved, byte by byte: offset o
  // of plane p at 4 x o + p. Keeps `planes` in step with the model's
  // colours in the rows [y0, y1).
  static void UpdatePlanes(const std::vector<uint8_t>& colours, std::vector<uint8_t>& planes, size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; y++) {
      for (size_t column = 0; column < 80; column++) {
        uint8_t bytes[4] = {};
        for (size_t bit = 0; bit < 8; bit++) {
          const uint8_t colour = colours[y * kWidth + column * 8 + bit];
          for (unsigned p = 0; p < 4; p++)
            if (colour >> p & 1) bytes[p] |= uint8_t(0x80 >> bit);
        }
        std::memcpy(&planes[(y * 80 + column) * 4], bytes, 4);
      }
    }
  }
  bool PlanesEqual(const std::vector<uint8_t>& planes) const {
    return std::memcmp(controller_.VideoMemory().data(), planes.data(), planes.size()) == 0;
  }

  LEGACY_VIDEO_DEVICE* device_ = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop_ = nullptr;
};

// The colour rule and the palette, written out independently of the driver.
uint8_t ModelColour(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p) {
  uint8_t index = uint8_t((p.Blue >> 7) | ((p.Green >> 7) << 1) | ((p.Red >> 7) << 2));
  return unsigned(p.Blue) + p.Green + p.Red > 384 ? index + 8 : index;
}
// A BLT pixel that converts to `index` (there is none for 8).
EFI_GRAPHICS_OUTPUT_BLT_PIXEL PixelFor(uint8_t index) {
  const bool bright = index & 8;
  auto component = [&](bool set) { return uint8_t(set ? (bright ? 0xFF : 0x80) : (bright ? 0x7F : 0)); };
  return {component(index & 1), component(index & 2), component(index & 4), 0};
}

EFI_GRAPHICS_OUTPUT_BLT_PIXEL ModelPalette(uint8_t index) {
  static const uint8_t dark = 0x98;
  if (index < 8)
    return {uint8_t(index & 1 ? dark : 0), uint8_t(index & 2 ? dark : 0), uint8_t(index & 4 ? dark : 0), 0};
  auto bright = [](bool on) { return uint8_t(on ? 0xFF : 0x10); };
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel{bright(index & 1), bright(index & 2), bright(index & 4), 0};
  if (index == 13) pixel.Blue = 0xF0;
  return pixel;
}

TEST_F(PlanarModelTest, RandomOperationsMatchAPerPixelModel) {
  std::vector<uint8_t> model(kWidth * kHeight, 0);
  std::vector<uint8_t> planes(4 * 38400, 0);
  std::mt19937 random(4242);
  auto uniform = [&](size_t n) { return size_t(random() % n); };
  auto anyPixel = [&]() -> EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
    return {uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())};
  };
  for (int step = 0; step < 3000; step++) {
    // Mostly small rectangles, now and then a big one.
    const size_t maxW = uniform(10) == 0 ? kWidth : 48, maxH = uniform(10) == 0 ? kHeight : 24;
    const size_t w = 1 + uniform(maxW), h = 1 + uniform(maxH);
    const size_t dx = uniform(kWidth - w + 1), dy = uniform(kHeight - h + 1);
    size_t sx = uniform(kWidth - w + 1), sy = uniform(kHeight - h + 1);
    const int op = int(uniform(4));
    if (op == 3 && uniform(3) == 0) {  // overlapping, often byte-aligned
      sx = std::min(kWidth - w, dx + uniform(9));
      sy = std::min(kHeight - h, dy + uniform(3));
      if (uniform(2)) sx &= ~size_t(7);
    }
    const size_t pitch = w + uniform(4);
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(pitch * (h + 1));
    for (auto& p : buffer) p = anyPixel();
    switch (op) {
      case 0:
        ASSERT_EQ(Blt(buffer.data(), EfiBltVideoFill, 0, 0, dx, dy, w, h), EFI_SUCCESS);
        for (size_t y = 0; y < h; y++)
          for (size_t x = 0; x < w; x++) model[(dy + y) * kWidth + dx + x] = ModelColour(buffer[0]);
        break;
      case 1: {
        auto expected = buffer;
        ASSERT_EQ(Blt(buffer.data(), EfiBltVideoToBltBuffer, sx, sy, 0, 1, w, h, pitch * 4), EFI_SUCCESS);
        for (size_t y = 0; y < h; y++)
          for (size_t x = 0; x < w; x++)
            expected[(1 + y) * pitch + x] = ModelPalette(model[(sy + y) * kWidth + sx + x]);
        for (size_t i = 0; i < buffer.size(); i++) {
          ASSERT_EQ(std::memcmp(&buffer[i], &expected[i], 4), 0) << "step " << step << " pixel " << i;
        }
        break;
      }
      case 2:
        ASSERT_EQ(Blt(buffer.data(), EfiBltBufferToVideo, 0, 1, dx, dy, w, h, pitch * 4), EFI_SUCCESS);
        for (size_t y = 0; y < h; y++)
          for (size_t x = 0; x < w; x++) model[(dy + y) * kWidth + dx + x] = ModelColour(buffer[(1 + y) * pitch + x]);
        break;
      default: {
        ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, sx, sy, dx, dy, w, h), EFI_SUCCESS);
        const auto before = model;
        for (size_t y = 0; y < h; y++)
          for (size_t x = 0; x < w; x++) model[(dy + y) * kWidth + dx + x] = before[(sy + y) * kWidth + sx + x];
        break;
      }
    }
    UpdatePlanes(model, planes, op == 1 ? 0 : dy, op == 1 ? 0 : dy + h);
    ASSERT_TRUE(PlanesEqual(planes)) << "step " << step << " op " << op << " (" << sx << "," << sy << ")->(" << dx
                                     << "," << dy << ") " << w << "x" << h;
  }
}

TEST_F(PlanarModelTest, TestCardAsTheMonitorShowsIt) {
  // Eight bars of the dark colours on top, the bright ones below.
  for (uint8_t colour = 0; colour < 16; colour++) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel = PixelFor(colour);  // colour 8 comes out black
    ASSERT_EQ(Blt(&pixel, EfiBltVideoFill, 0, 0, (colour % 8) * 80, (colour / 8) * 240, 80, 240), EFI_SUCCESS);
  }
  const auto image = controller_.Render();
  ASSERT_EQ(image.Width(), 640u);
  ASSERT_EQ(image.Height(), 480u);
  std::string error;
  ASSERT_TRUE(
      controller_.WritePng(::testing::TempDir() + "/mode12h-test-card-" + std::to_string(::getpid()) + ".png", &error))
      << error;
  // The BIOS's mode 12h palette: black, then EGA blue at 2/3 intensity,
  // white at the full 6-bit level.
  EXPECT_EQ(image.Pixel(40, 100), (sim::Rgb{0, 0, 0}));
  EXPECT_GT(image.Pixel(120, 100).b, 0x80);
  EXPECT_EQ(image.Pixel(120, 100).r, 0);
  EXPECT_EQ(image.Pixel(600, 400), (sim::Rgb{0xFF, 0xFF, 0xFF}));
  EXPECT_GT(image.Pixel(360, 400).r, 0xF0);  // bright red bar (colour 12)
  EXPECT_LT(image.Pixel(360, 400).g, 0x80);
}

}  // namespace
}  // namespace test
