// The VGA memory pipeline driven through PCI I/O at 0xA0000: write modes
// 0-3 with set/reset, rotation, logical functions, bit mask and map mask;
// read modes 0/1 with colour compare and don't care; the latches; and the
// chain-4 / odd-even / planar addressing.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "pci_bus.h"

namespace {

using Planes = std::array<uint8_t, 4>;

constexpr uint64_t kWindow = 0xA0000;
constexpr uint32_t kSourceOffset = 0x10;  // read first: its bytes end up in the latches
constexpr uint32_t kDestOffset = 0x20;    // written next
constexpr Planes kSource = {0x0F, 0xF0, 0x55, 0xAA};
// Differs in each plane and from kSource, so a plane left untouched is told apart from one that
// received the latches.
constexpr Planes kDestBefore = {0x11, 0x22, 0x33, 0x44};

// Logical function codes as the graphics controller takes them; the test shifts them into bits 3-4
// of register 3.
enum Fn : uint8_t { kReplace = 0, kAnd = 1, kOr = 2, kXor = 3 };

// The defaults describe plain write mode 0 and read mode 0 with every bit and plane enabled, so a
// row names just what it changes. Rows use designated initialisers, which must follow the order of
// the members here.
struct ModeCase {
  const char* name;
  uint8_t writeMode = 0;
  uint8_t readMode = 0;
  uint8_t rotate = 0;
  Fn function = kReplace;
  uint8_t setReset = 0;
  uint8_t enableSetReset = 0;
  uint8_t bitMask = 0xFF;
  uint8_t mapMask = 0x0F;
  uint8_t readMap = 0;
  uint8_t colorCompare = 0;
  uint8_t colorDontCare = 0x0F;
  std::optional<uint8_t> cpu = std::nullopt;  // the byte written at kDestOffset; none: a read-only case
  // The default is the prior content, so a read-only row also checks that the destination was not
  // touched.
  Planes after = kDestBefore;                 // planes at kDestOffset afterwards
  uint8_t readResult = 0;                     // what the read of kSourceOffset returned
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// Pixel colours of kSource, bit 7 to bit 0: A 6 A 6 9 5 9 5.
const ModeCase kCases[] = {
    {.name = "wm0_replace", .cpu = 0x3C, .after = {0x3C, 0x3C, 0x3C, 0x3C}, .readResult = 0x0F},
    {.name = "wm0_bit_mask_keeps_latched_bits",
     .bitMask = 0xF0,
     .cpu = 0x00,
     .after = {0x0F, 0x00, 0x05, 0x0A},
     .readResult = 0x0F},
    {.name = "wm0_map_mask_keeps_other_planes",
     .mapMask = 0x05,
     .cpu = 0xFF,
     .after = {0xFF, 0x22, 0xFF, 0x44},
     .readResult = 0x0F},
    {.name = "wm0_set_reset_on_enabled_planes",
     .setReset = 0x03,
     .enableSetReset = 0x05,
     .cpu = 0x81,
     .after = {0xFF, 0x81, 0x00, 0x81},
     .readResult = 0x0F},
    {.name = "wm0_rotate_4", .rotate = 4, .cpu = 0x12, .after = {0x21, 0x21, 0x21, 0x21}, .readResult = 0x0F},
    {.name = "wm0_rotate_1_and",
     .rotate = 1,
     .function = kAnd,
     .cpu = 0x03,
     .after = {0x01, 0x80, 0x01, 0x80},
     .readResult = 0x0F},
    {.name = "wm0_or", .function = kOr, .cpu = 0x11, .after = {0x1F, 0xF1, 0x55, 0xBB}, .readResult = 0x0F},
    {.name = "wm0_xor_under_bit_mask",
     .function = kXor,
     .bitMask = 0x0F,
     .cpu = 0xFF,
     .after = {0x00, 0xFF, 0x5A, 0xA5},
     .readResult = 0x0F},
    {.name = "wm0_set_reset_not_rotated",
     .rotate = 3,
     .setReset = 0x0F,
     .enableSetReset = 0x0F,
     .bitMask = 0x81,
     .cpu = 0x00,
     .after = {0x8F, 0xF1, 0xD5, 0xAB},
     .readResult = 0x0F},
    {.name = "wm1_copies_latches_ignoring_bit_mask",
     .writeMode = 1,
     .bitMask = 0x00,
     .cpu = 0x5A,
     .after = kSource,
     .readResult = 0x0F},
    {.name = "wm1_under_map_mask",
     .writeMode = 1,
     .mapMask = 0x09,
     .cpu = 0x00,
     .after = {0x0F, 0x22, 0x33, 0xAA},
     .readResult = 0x0F},
    {.name = "wm2_colour_under_bit_mask",
     .writeMode = 2,
     .bitMask = 0x3C,
     .cpu = 0x05,
     .after = {0x3F, 0xC0, 0x7D, 0x82},
     .readResult = 0x0F},
    {.name = "wm2_xor_not_rotated",
     .writeMode = 2,
     .rotate = 3,
     .function = kXor,
     .cpu = 0x01,
     .after = {0xF0, 0xF0, 0x55, 0xAA},
     .readResult = 0x0F},
    {.name = "wm3_rotated_data_masks_set_reset",
     .writeMode = 3,
     .rotate = 2,
     .setReset = 0x05,
     .cpu = 0x0F,
     .after = {0xCF, 0x30, 0xD7, 0x28},
     .readResult = 0x0F},
    {.name = "wm3_ignores_enable_set_reset",
     .writeMode = 3,
     .setReset = 0x0A,
     .enableSetReset = 0x00,
     .bitMask = 0xF0,
     .cpu = 0xFF,
     .after = {0x0F, 0xF0, 0x05, 0xFA},
     .readResult = 0x0F},
    {.name = "wm3_with_or",
     .writeMode = 3,
     .function = kOr,
     .setReset = 0x02,
     .cpu = 0xFF,
     .after = {0x0F, 0xFF, 0x55, 0xAA},
     .readResult = 0x0F},
    {.name = "rm0_read_map_2", .readMap = 2, .readResult = 0x55},
    {.name = "rm0_read_map_3", .readMap = 3, .readResult = 0xAA},
    {.name = "rm1_compare_5", .readMode = 1, .colorCompare = 0x05, .readResult = 0x05},
    {.name = "rm1_compare_A", .readMode = 1, .colorCompare = 0x0A, .readResult = 0xA0},
    {.name = "rm1_dont_care_planes_2_3",
     .readMode = 1,
     .colorCompare = 0x01,
     .colorDontCare = 0x03,
     .readResult = 0x0F},
    {.name = "rm1_nothing_cared_for_matches_all",
     .readMode = 1,
     .colorCompare = 0x0F,
     .colorDontCare = 0x00,
     .readResult = 0xFF},
};

// Each row runs on its own controller, so no register or latch value carries over from the row
// before.
class VgaMemory : public ::testing::TestWithParam<ModeCase> {
 protected:
  sim::VgaController controller;
  hwtest::PciBus bus{controller.PciIo()};
};

// Seeds the planes, programs the row's registers, then does one read and, if the row has a CPU
// byte, one write. The order is essential: the read at kSourceOffset fills the latches the write
// then combines with.
TEST_P(VgaMemory, PlanesLatchesAndReadResult) {
  const ModeCase& c = GetParam();
  bus.Out8(0x3C2, 0x63);  // RAM enabled
  bus.Seq(4, 0x06);       // planar: odd/even off, chain 4 off
  bus.Gc(6, 0x05);        // graphics, 64 KiB at A0000
  sim::VgaCore& vga = controller.Vga();
  for (unsigned p = 0; p < 4; ++p) {
    // SetPlane goes straight to memory, so neither the map mask nor the write mode can alter the
    // starting content.
    vga.SetPlane(p, kSourceOffset, kSource[p]);
    vga.SetPlane(p, kDestOffset, kDestBefore[p]);
  }
  bus.Seq(2, c.mapMask);
  bus.Gc(0, c.setReset);
  bus.Gc(1, c.enableSetReset);
  bus.Gc(2, c.colorCompare);
  // Rotate count in bits 0-2, function in bits 3-4. Rotate 1 with AND gives 0x09: the byte 0x03
  // becomes 0x81, and ANDed with the latches 0x0F and 0xF0 gives 0x01 and 0x80.
  bus.Gc(3, static_cast<uint8_t>(c.rotate | (c.function << 3)));
  bus.Gc(4, c.readMap);
  // Write mode in bits 0-1, read mode in bit 3.
  bus.Gc(5, static_cast<uint8_t>(c.writeMode | (c.readMode << 3)));
  bus.Gc(7, c.colorDontCare);
  bus.Gc(8, c.bitMask);

  // In read mode 1 a result bit is set where the pixel's colour matches in the planes cared for.
  // The latched pixels are A 6 A 6 9 5 9 5, so comparing with 5 sets bits 2 and 0, giving 0x05.
  EXPECT_EQ(bus.Read8(kWindow + kSourceOffset), c.readResult);
  EXPECT_EQ(vga.Latches(), kSource) << "every read loads all four latches";
  // Example for write mode 3: 0x0F rotated by 2 is 0xC3 and acts as the bit mask. Plane 0, with
  // set/reset 1, takes ones there and keeps latch bits elsewhere: 0xC3 | (0x0F & 0x3C) = 0xCF.
  // Plane 1, with set/reset 0, keeps just 0xF0 & 0x3C = 0x30.
  if (c.cpu) bus.Write8(kWindow + kDestOffset, *c.cpu);
  Planes after{};
  // Read through Plane rather than the bus, since a bus read would reload the latches that are
  // checked last.
  for (unsigned p = 0; p < 4; ++p) after[p] = vga.Plane(p, kDestOffset);
  EXPECT_EQ(after, c.after);
  EXPECT_EQ(vga.Latches(), kSource) << "writes leave the latches alone";
}

INSTANTIATE_TEST_SUITE_P(Table, VgaMemory, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a CPU byte lands under each addressing scheme.
struct AddressCase {
  const char* name;
  uint8_t memoryMode;  // sequencer 4
  uint8_t gcMode;      // graphics controller 5 (host odd/even)
  uint8_t gcMisc;      // graphics controller 6 (memory map)
  uint8_t mapMask;
  uint64_t address;
  Planes planesWritten;  // 1 where the byte landed at `offset`
  uint32_t offset;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

// Chain 4 takes the plane from the low two address bits: offset 5 is plane 1 at 4, and map mask
// 0x0D, which lacks plane 1, blocks it. Odd/even uses bit 0: 0xB8005 selects planes 1 and 3 at
// offset 4, and mask 0x03 leaves plane 1. In the 128 KiB map, 0xB0021 is window offset 0x10021,
// which wraps at 64 KiB to 0x21.
const AddressCase kAddressCases[] = {
    {"chain4_low_bits_pick_plane", 0x0E, 0x40, 0x05, 0x0F, 0xA0005, {0, 1, 0, 0}, 0x0004},
    {"chain4_under_map_mask", 0x0E, 0x40, 0x05, 0x0D, 0xA0005, {0, 0, 0, 0}, 0x0004},
    {"odd_even_even_address_planes_0_2", 0x02, 0x10, 0x0E, 0x0F, 0xB8004, {1, 0, 1, 0}, 0x0004},
    {"odd_even_odd_address_planes_1_3", 0x02, 0x10, 0x0E, 0x03, 0xB8005, {0, 1, 0, 0}, 0x0004},
    {"planar_map_mask_plane_2", 0x06, 0x00, 0x05, 0x04, 0xA0021, {0, 0, 1, 0}, 0x0021},
    {"map_128k_wraps_planes", 0x06, 0x00, 0x01, 0x01, 0xB0021, {1, 0, 0, 0}, 0x0021},
};

class VgaAddressing : public ::testing::TestWithParam<AddressCase> {
 protected:
  sim::VgaController controller;
  hwtest::PciBus bus{controller.PciIo()};
};

// Writes one byte with the row's addressing registers and looks for it in the four planes at the
// expected offset.
TEST_P(VgaAddressing, ByteLandsInPlanes) {
  const AddressCase& c = GetParam();
  bus.Out8(0x3C2, 0x63);
  bus.Seq(4, c.memoryMode);
  bus.Seq(2, c.mapMask);
  bus.Gc(5, c.gcMode);
  bus.Gc(6, c.gcMisc);
  bus.Gc(8, 0xFF);  // all bits from the CPU (the bit mask is 0 at reset)
  // 0x5A is nonzero, so it stands out against the zeroed memory of a fresh controller.
  bus.Write8(c.address, 0x5A);
  Planes landed{};
  for (unsigned p = 0; p < 4; ++p) landed[p] = controller.Vga().Plane(p, c.offset) == 0x5A ? 1 : 0;
  EXPECT_EQ(landed, c.planesWritten);
  // Nothing went anywhere else.
  size_t written = 0;
  // Counts the nonzero bytes across plane memory. The total must equal the planes that matched, so
  // a stray copy at another offset or in another plane fails the test.
  for (uint8_t b : controller.VideoMemory().first(sim::VgaCore::kPlaneMemory)) written += b != 0;
  EXPECT_EQ(written, static_cast<size_t>(landed[0] + landed[1] + landed[2] + landed[3]));
}

INSTANTIATE_TEST_SUITE_P(Table, VgaAddressing, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In text mode even addresses reach plane 0, the characters, and odd ones plane 1, the attributes.
// Both bytes sit at plane offset 0, because address bit 0 picks the plane and is dropped from the
// offset.
TEST(VgaMemoryWindow, OddEvenReadsPickPlaneByAddressAndMemoryMapLimitsTheWindow) {
  sim::VgaController controller;
  hwtest::PciBus bus{controller.PciIo()};
  bus.SetMode(hwtest::kMode03);
  bus.Write8(0xB8000, 'H');
  bus.Write8(0xB8001, 0x1F);
  EXPECT_EQ(controller.Vga().Plane(0, 0), 'H');
  EXPECT_EQ(controller.Vga().Plane(1, 0), 0x1F);
  EXPECT_EQ(bus.Read8(0xB8000), 'H');
  EXPECT_EQ(bus.Read8(0xB8001), 0x1F);
  // Mode 3 maps only B8000-BFFFF: A0000 is not the card's.
  EXPECT_EQ(bus.Read8(0xA0000), 0xFF);
  // A zero here would erase the 'H' if the window were decoded, so the unchanged plane shows the
  // write was dropped.
  bus.Write8(0xA0000, 0x00);
  EXPECT_EQ(controller.Vga().Plane(0, 0), 'H');
}

TEST(VgaMemoryWindow, RamDisabledInMiscOutputIgnoresTheWindow) {
  sim::VgaController controller;
  hwtest::PciBus bus{controller.PciIo()};
  bus.SetMode(hwtest::kMode12);
  // Differs from mode 12h's 0xE3 in bit 1, the RAM enable, so nothing else about the mode changes.
  // The write is then ignored, and the read gives 0xFF as from an empty bus.
  bus.Out8(0x3C2, 0xE1);  // RAM enable clear
  bus.Write8(0xA0000, 0x12);
  EXPECT_EQ(controller.Vga().Plane(0, 0), 0x00);
  EXPECT_EQ(bus.Read8(0xA0000), 0xFF);
}

}  // namespace
