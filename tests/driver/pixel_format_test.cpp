// The VBE back-end's pixel-format table: every row keeps to what the probe
// and the Blt take from it, can be reached, and packs as its fields say, so
// that a row added to the table is checked here without a test of its own
// for these rules.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "linear/pixel_formats.h"
#include "linear/pixel_layout.h"

namespace test {
namespace {

std::vector<const PIXEL_FORMAT*> Rows() {
  std::vector<const PIXEL_FORMAT*> rows;
  for (UINTN i = 0; i < mPixelFormatCount; ++i) rows.push_back(&mPixelFormats[i]);
  return rows;
}

std::string Name(const PIXEL_FORMAT& row) {
  char text[64];
  if (row.AnyFields) {
    std::snprintf(text, sizeof text, "%u-bit, any fields", unsigned(row.BitsPerPixel));
  } else {
    std::snprintf(text, sizeof text, "%u-bit, red %u:%u green %u:%u blue %u:%u", unsigned(row.BitsPerPixel),
                  unsigned(row.Red.Size), unsigned(row.Red.Position), unsigned(row.Green.Size),
                  unsigned(row.Green.Position), unsigned(row.Blue.Size), unsigned(row.Blue.Position));
  }
  return text;
}

VIDEO_MODE_RECORD RecordWith(uint32_t bits, PIXEL_FORMAT_FIELD red, PIXEL_FORMAT_FIELD green, PIXEL_FORMAT_FIELD blue) {
  VIDEO_MODE_RECORD record{};
  record.BitsPerPixel = bits;
  record.RedPosition = red.Position;
  record.RedMask = PixelFieldMask(red.Size);
  record.GreenPosition = green.Position;
  record.GreenMask = PixelFieldMask(green.Size);
  record.BluePosition = blue.Position;
  record.BlueMask = PixelFieldMask(blue.Size);
  return record;
}

// Field layouts that no particular row claims, for the rows of any fields.
const std::vector<std::vector<PIXEL_FORMAT_FIELD>> kOtherLayouts = {
    {{16, 7}, {8, 8}, {0, 8}}, {{0, 5}, {5, 6}, {11, 5}}, {{10, 5}, {5, 5}, {0, 5}}, {{2, 8}, {12, 8}, {22, 2}}};

TEST(PixelFormats, EveryRowKeepsToWhatTheProbeAndTheBltTakeFromIt) {
  std::set<std::pair<uint32_t, uint32_t>> depthBytes;
  for (const PIXEL_FORMAT* row : Rows()) {
    SCOPED_TRACE(Name(*row));
    // The Blt packs a pixel into 32 bits, the shadow holds whole bytes.
    EXPECT_GE(row->BytesPerPixel * 8u, row->BitsPerPixel);
    EXPECT_LT((row->BytesPerPixel - 1) * 8u, row->BitsPerPixel);
    EXPECT_LE(row->BytesPerPixel, 4u);
    depthBytes.insert({row->BitsPerPixel, row->BytesPerPixel});
    // A consumer is told of a frame buffer it may write, and of none it may
    // not.
    EXPECT_EQ(row->DirectWrite != FALSE, row->GopFormat != PixelBltOnly);
    if (row->AnyFields) {
      EXPECT_EQ(row->Packing, PixelPackFields) << "only a fixed layout has a fast path";
      EXPECT_EQ(row->GopFormat, PixelBitMask) << "any layout is told by its masks";
      continue;
    }
    for (const PIXEL_FORMAT_FIELD& field : {row->Red, row->Green, row->Blue}) {
      EXPECT_GE(field.Size, 1u);
      EXPECT_LE(field.Size, 8u);
      EXPECT_LE(field.Position + field.Size, row->BitsPerPixel);
    }
    // GOP's own formats are 32-bit pixels of 8-bit fields, red first or
    // blue first.
    if (row->GopFormat == PixelRedGreenBlueReserved8BitPerColor ||
        row->GopFormat == PixelBlueGreenRedReserved8BitPerColor) {
      const bool redFirst = row->GopFormat == PixelRedGreenBlueReserved8BitPerColor;
      EXPECT_EQ(row->BitsPerPixel, 32u);
      EXPECT_EQ(row->Red.Position, redFirst ? 0u : 16u);
      EXPECT_EQ(row->Green.Position, 8u);
      EXPECT_EQ(row->Blue.Position, redFirst ? 16u : 0u);
      EXPECT_EQ(row->Red.Size + row->Green.Size + row->Blue.Size, 24u);
    }
    // The first row that matches its own fields is the row itself: no row
    // before it hides it.
    VIDEO_MODE_RECORD record = RecordWith(row->BitsPerPixel, row->Red, row->Green, row->Blue);
    EXPECT_EQ(PixelFormatOf(&record), row);
  }
  // The rows of one depth agree on its bytes per pixel, and every depth has
  // a row of any fields.
  for (const auto& [depth, bytes] : depthBytes) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(PixelFormatOfDepth(depth)->BytesPerPixel, bytes);
    for (const std::vector<PIXEL_FORMAT_FIELD>& fields : kOtherLayouts) {
      if (fields[2].Position + fields[2].Size > depth) continue;
      VIDEO_MODE_RECORD record = RecordWith(depth, fields[0], fields[1], fields[2]);
      ASSERT_NE(PixelFormatOf(&record), nullptr);
      EXPECT_EQ(PixelFormatOf(&record)->BytesPerPixel, bytes);
    }
  }
  VIDEO_MODE_RECORD vga = RecordWith(8, {0, 0}, {0, 0}, {0, 0});
  EXPECT_EQ(PixelFormatOf(&vga), nullptr) << "the VGA mode's 8 bits are no row's";
  EXPECT_EQ(PixelFormatOfDepth(16), nullptr);
}

TEST(PixelFormats, EachFastPathPacksAndUnpacksAsItsFieldsSay) {
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixels[] = {
      {0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x12, 0x34, 0x56, 0x78},
      {0x80, 0x01, 0xFE, 0x00}, {0x0F, 0xF0, 0x55, 0xAA}, {0xC3, 0x3C, 0x99, 0x66},
  };
  for (const PIXEL_FORMAT* row : Rows()) {
    if (row->AnyFields) continue;
    SCOPED_TRACE(Name(*row));
    VIDEO_MODE_RECORD record = RecordWith(row->BitsPerPixel, row->Red, row->Green, row->Blue);
    PIXEL_LAYOUT fast;
    ASSERT_TRUE(GetPixelLayout(&record, &fast));
    EXPECT_EQ(fast.Packing, row->Packing);
    PIXEL_LAYOUT byFields = fast;
    byFields.Packing = PixelPackFields;
    const uint32_t valueMask = row->BitsPerPixel >= 32 ? 0xFFFFFFFFu : (1u << row->BitsPerPixel) - 1;
    for (const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& pixel : pixels) {
      const uint32_t value = PackPixel(&fast, &pixel);
      EXPECT_EQ(value, PackPixel(&byFields, &pixel) & valueMask);
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL back{}, expected{};
      UnpackPixel(&fast, value, &back);
      UnpackPixel(&byFields, value, &expected);
      EXPECT_EQ((std::array{back.Blue, back.Green, back.Red, back.Reserved}),
                (std::array{expected.Blue, expected.Green, expected.Red, expected.Reserved}));
    }
  }
}

}  // namespace
}  // namespace test
