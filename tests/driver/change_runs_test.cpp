// The linear Blt's block-at-a-time change runs against a pixel-by-pixel
// reference (blt_reference.h): on random rectangles and change patterns,
// in every pixel layout and on pitches of every alignment, the same
// frame-buffer writes in the same order, the same shadow and the same frame
// buffer. The test runs in the host build with vector registers and again
// in the integer-only one (driver_integer_only_tests).
#include <gmock/gmock.h>

#include "driver/child_device.h"
#include "linear/linear_blt.h"
#include "tests/driver/blt_reference.h"
#include "tests/driver/hardware_fixture.h"

namespace test {
namespace {

VIDEO_MODE_RECORD Fields(VIDEO_MODE_RECORD record, uint8_t rp, uint8_t rm, uint8_t gp, uint8_t gm, uint8_t bp,
                         uint8_t bm) {
  record.RedPosition = rp;
  record.RedMask = rm;
  record.GreenPosition = gp;
  record.GreenMask = gm;
  record.BluePosition = bp;
  record.BlueMask = bm;
  return record;
}

class ChangeRunsTest : public HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    bios_.On(0x4F02, [](EFI_IA32_REGISTER_SET& regs) { regs.X.AX = 0x004F; });
    controller_.ForbidFrameBufferReads(true);
  }
  void TearDown() override {
    if (device_ != nullptr) FreeDeviceContext(device_);
    HardwareTest::TearDown();
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Start(const VIDEO_MODE_RECORD& record) {
    if (device_ != nullptr) FreeDeviceContext(device_);
    device_ = MakeDevice(platform_.legacyBios().Protocol(), {record});
    device_->PciIo = controller_.PciIo();
    device_->GraphicsOutput.Blt = LinearBlt;
    EXPECT_EQ(device_->GraphicsOutput.SetMode(&device_->GraphicsOutput, 0), EFI_SUCCESS);
    std::fill(controller_.VideoMemory().begin(), controller_.VideoMemory().end(), 0);
    return &device_->GraphicsOutput;
  }
  std::vector<uint8_t> FrameBuffer(size_t bytes) const {
    auto memory = controller_.VideoMemory();
    return {memory.begin(), memory.begin() + bytes};
  }
  std::vector<uint8_t> Shadow(size_t bytes) const { return {device_->ShadowBuffer, device_->ShadowBuffer + bytes}; }

  LEGACY_VIDEO_DEVICE* device_ = nullptr;
};

TEST_F(ChangeRunsTest, BlocksMakeTheWritesOfAPixelByPixelBlt) {
  const std::vector<VIDEO_MODE_RECORD> modes = {
      VbeRecord(0x200, 70, 24, 32, 70 * 4),                                          // BGR, tight rows
      VbeRecord(0x201, 53, 20, 32, 53 * 4 + 12),                                     // BGR, padded
      VbeRecord(0x202, 45, 20, 32, 45 * 4 + 2),                                      // every other row 2 mod 4
      VbeRecord(0x203, 37, 20, 32, 37 * 4 + 1),                                      // rows on every alignment
      Fields(VbeRecord(0x204, 66, 20, 32, 66 * 4), 0, 0xFF, 8, 0xFF, 16, 0xFF),      // RGB
      Fields(VbeRecord(0x205, 41, 20, 32, 41 * 4 + 3), 0, 0xFF, 8, 0xFF, 16, 0xFF),  // RGB, odd pitch
      Fields(VbeRecord(0x206, 50, 20, 32, 50 * 4), 16, 0xFF, 8, 0x7F, 0, 0xFF),      // 7-bit green
      Fields(VbeRecord(0x207, 48, 20, 32, 48 * 4 + 8), 11, 0x1F, 5, 0x3F, 0, 0x1F),  // 5-6-5 in 32 bits
      Fields(VbeRecord(0x208, 40, 20, 32, 40 * 4), 40, 0xFF, 8, 0x3F, 26, 0xFF),     // fields cut off at bit 32
      VbeRecord(0x209, 43, 20, 24, 43 * 3 + 1),                                      // 24-bit: whole rows
      Fields(VbeRecord(0x20A, 35, 20, 24, 35 * 3), 0, 0x01, 3, 0x07, 12, 0x0F),      // 24-bit, narrow fields
  };
  BltCalls calls(20270117);
  for (const VIDEO_MODE_RECORD& mode : modes) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << mode.ModeNumber);
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Start(mode);
    ReferenceBlt reference(mode);
    const size_t bytes = reference.Shadow().size();
    for (int step = 0; step < 1200; step++) {
      BltCall call = calls.Next(reference);
      SCOPED_TRACE(testing::Message() << "step " << step << ": " << call);
      controller_.Log().Clear();
      ASSERT_EQ(gop->Blt(gop, call.Pixels(), call.op, call.sx, call.sy, call.dx, call.dy, call.w, call.h, call.delta),
                EFI_SUCCESS);
      BltCalls::Apply(reference, call);
      ASSERT_EQ(WritesOf(controller_.Log().Entries()), reference.Writes());
      ASSERT_EQ(Shadow(bytes), reference.Shadow());
      ASSERT_EQ(FrameBuffer(bytes), reference.FrameBuffer());
    }
  }
}

}  // namespace
}  // namespace test
