// The linear Blt of the driver as built (the host library, LegacyVideo.efi
// and LegacyVideoIntegerOnly.efi, whichever the suite runs on) against a
// pixel-by-pixel reference: on a card whose modes have every kind of pixel
// layout the probe offers (and the card's registers can scan out), random drawing calls make the same frame-buffer
// writes in the same order and leave the same picture.
#include <gmock/gmock.h>

#include "hw/vbe_blocks.h"
#include "sim/bios/profile_loader.h"
#include "tests/driver/blt_reference.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using test::BltCall;
using test::BltCalls;
using test::ReferenceBlt;

struct LayoutCase {
  uint16_t width, height;
  uint8_t bits;
  uint16_t pitch;
  sim::PixelField red, green, blue;
};

constexpr sim::PixelField kBlue8{8, 0}, kGreen8{8, 8}, kRed8{8, 16};
const LayoutCase kLayouts[] = {
    {70, 24, 32, 70 * 4, kRed8, kGreen8, kBlue8},       // BGR
    {53, 21, 32, 53 * 4 + 12, kRed8, kGreen8, kBlue8},  // BGR, padded
    {66, 23, 32, 66 * 4, kBlue8, kGreen8, kRed8},       // RGB
    {50, 25, 32, 50 * 4, kRed8, {7, 8}, kBlue8},        // 7-bit green
    {48, 26, 32, 48 * 4 + 8, {5, 11}, {6, 5}, {5, 0}},  // 5-6-5 in 32 bits
    {41, 27, 24, 41 * 3 + 3, kRed8, kGreen8, kBlue8},   // 24-bit: whole rows, every other one 2 mod 4
    {35, 28, 24, 35 * 3, {1, 0}, {3, 3}, {4, 12}},      // 24-bit, narrow fields
};

sim::CardProfile CardWithEveryLayout() {
  sim::CardProfile card = sim::DefaultProfile();
  card.modes.clear();
  uint16_t number = 0x160;
  for (const LayoutCase& layout : kLayouts) {
    sim::ModeProfile mode;
    mode.number = number++;
    mode.width = layout.width;
    mode.height = layout.height;
    mode.bitsPerPixel = layout.bits;
    mode.attributes = 0x9B;
    mode.memoryModel = VBE_MEMORY_MODEL_DIRECT_COLOUR;
    mode.banked = {layout.pitch, layout.red, layout.green, layout.blue, {}};
    mode.linear = mode.banked;
    mode.physBasePtr = sim::DefaultProfile().modes.front().physBasePtr;
    card.modes.push_back(mode);
  }
  return card;
}

VIDEO_MODE_RECORD RecordOf(const LayoutCase& layout, uint64_t frameBuffer) {
  VIDEO_MODE_RECORD record{};
  record.BytesPerScanLine = layout.pitch;
  record.FrameBufferBase = frameBuffer;
  record.HorizontalResolution = layout.width;
  record.VerticalResolution = layout.height;
  record.BitsPerPixel = layout.bits;
  auto mask = [](sim::PixelField field) { return uint8_t((1u << field.size) - 1); };
  record.RedPosition = layout.red.position;
  record.RedMask = mask(layout.red);
  record.GreenPosition = layout.green.position;
  record.GreenMask = mask(layout.green);
  record.BluePosition = layout.blue.position;
  record.BlueMask = mask(layout.blue);
  return record;
}

class BltReferenceTest : public E2eTest {};

TEST_F(BltReferenceTest, EveryLayoutDrawsAsPixelByPixel) {
  Boot({.displays = {{.card = CardWithEveryLayout()}}});
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
  sim::VgaController& display = machine().Display(0);
  ASSERT_EQ(gop->Mode->MaxMode, std::size(kLayouts));
  BltCalls calls(20270118);
  for (uint32_t number = 0; number < gop->Mode->MaxMode; number++) {
    ASSERT_EQ(gop->SetMode(gop, number), EFI_SUCCESS);
    const auto* layout = std::find_if(std::begin(kLayouts), std::end(kLayouts), [&](const LayoutCase& l) {
      return l.width == gop->Mode->Info->HorizontalResolution;
    });
    ASSERT_NE(layout, std::end(kLayouts));
    SCOPED_TRACE(testing::Message() << "mode " << layout->width << "x" << layout->height << "x" << int(layout->bits));
    ReferenceBlt reference(RecordOf(*layout, gop->Mode->FrameBufferBase));
    const size_t bytes = reference.FrameBuffer().size();
    std::fill_n(display.VideoMemory().begin(), bytes, 0);  // as the zero-filled shadow has it
    for (int step = 0; step < 600; step++) {
      BltCall call = calls.Next(reference);
      SCOPED_TRACE(testing::Message() << "step " << step << ": " << call);
      display.Log().Clear();
      ASSERT_EQ(gop->Blt(gop, call.Pixels(), call.op, call.sx, call.sy, call.dx, call.dy, call.w, call.h, call.delta),
                EFI_SUCCESS);
      BltCalls::Apply(reference, call);
      ASSERT_EQ(test::WritesOf(display.Log().Entries()), reference.Writes());
      ASSERT_TRUE(
          std::equal(reference.FrameBuffer().begin(), reference.FrameBuffer().end(), display.VideoMemory().begin()));
    }
    // What the shadow holds comes back.
    const size_t w = layout->width, h = layout->height;
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> screen(w * h);
    ASSERT_EQ(gop->Blt(gop, screen.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, w, h, 0), EFI_SUCCESS);
    for (size_t i = 0; i < screen.size(); i++) {
      ASSERT_EQ(reference.Pack(screen[i]), reference.Value(i % w, i / w)) << "pixel " << i;
    }
  }
}

}  // namespace
}  // namespace e2e
