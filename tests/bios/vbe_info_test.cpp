// Function 4F00h: the controller information block, its strings and its
// mode list, where each kind of BIOS puts them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "bios_machine.h"
#include "hw/vbe_blocks.h"

namespace sim::test {
namespace {

// Each test boots a machine from a profile, has a request placed in the low buffer and the BIOS
// called, then reads the answer back from memory. The order matters: Boot creates the BIOS that
// Ask calls, and Block copies whatever the buffer holds at that moment. The buffer starts out
// filled with kFill, which lets UntouchedFrom show where the BIOS stopped writing. Strings and
// mode lists are followed through the far pointers in the block, so the same checks serve tables
// in the buffer and in ROM.
class ControllerInfo : public BiosMachine {
 protected:
  // Calls 4F00h with the low buffer, signature `request` ("VBE2" or
  // anything else), and returns AX.
  uint16_t Ask(const char* request) {
    // Copies four bytes and no terminating zero, so request must have at least four to read.
    std::memcpy(BufferBytes(), request, 4);
    return Int10WithBuffer(Regs(0x4F00)).X.AX;
  }
  VBE_INFO_BLOCK Block() {
    VBE_INFO_BLOCK block;
    std::memcpy(&block, BufferBytes(), sizeof block);
    return block;
  }
  // Bytes of the buffer from `offset` that the BIOS left as the test filled them.
  size_t UntouchedFrom(size_t offset) {
    size_t n = 0;
    // The bound is tested first, so the scan stops at the end of the page. After a 512-byte answer
    // the count from 512 is 4096 - 512 = 3584.
    while (offset + n < 4096 && BufferBytes()[offset + n] == kFill) {
      ++n;
    }
    return n;
  }
  std::vector<uint16_t> ListedModes(const CardProfile& card) {
    std::vector<uint16_t> modes;
    for (const ModeProfile& mode : card.modes) {
      modes.push_back(mode.number);
    }
    return modes;
  }
  uint64_t CallerLinear(size_t offset) { return Buffer() + offset; }
};

TEST_F(ControllerInfo, Vbe2RequestGetsTheWholeBlockWithTablesInOemData) {
  CardProfile card = Shipped("default.json");
  Boot(card);
  // AL = 4Fh says the function is supported and AH = 0 that it succeeded; the refusals further
  // down return AH = 1.
  ASSERT_EQ(Ask("VBE2"), 0x004F);
  VBE_INFO_BLOCK block = Block();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.VbeSignature), 4), "VESA");
  EXPECT_EQ(uint16_t{block.VbeVersion}, 0x0300);
  EXPECT_EQ(uint16_t{block.TotalMemory}, 256);  // 16 MiB in 64 KiB units
  EXPECT_EQ(uint16_t{block.OemSoftwareRev}, 0x0300);
  EXPECT_EQ(UntouchedFrom(0), 0u);
  EXPECT_EQ(UntouchedFrom(512), 4096u - 512);  // not a byte past the block

  // Pointers are ES:DI-relative and land inside OemData.
  for (uint32_t pointer : std::array<uint32_t, 5>{block.OemStringPtr, block.OemVendorNamePtr, block.OemProductNamePtr,
                                                  block.OemProductRevPtr, block.VideoModePtr}) {
    EXPECT_GE(LinearOf(pointer), CallerLinear(0x100));
    EXPECT_LT(LinearOf(pointer), CallerLinear(0x200));
    // The pointer keeps a 64 KiB-aligned segment and puts the rest in the offset. For a buffer at
    // 0x87000, offset 0x100 of the block is 0x8000:0x7100.
    EXPECT_EQ(pointer >> 16, (Buffer() >> 4) & 0xF000);
  }
  EXPECT_EQ(StringAt(block.OemStringPtr), card.vbe.oemString);
  EXPECT_EQ(StringAt(block.OemVendorNamePtr), card.vbe.vendorName);
  EXPECT_EQ(StringAt(block.OemProductNamePtr), card.vbe.productName);
  EXPECT_EQ(StringAt(block.OemProductRevPtr), card.vbe.productRevision);
  std::vector<uint16_t> expected = ListedModes(card);
  expected.push_back(0xFFFF);
  EXPECT_EQ(WordsAt(LinearOf(block.VideoModePtr), expected.size()), expected);
}

// A caller that does not ask for VBE2 may have provided only 256 bytes, so tables placed at 0x100
// or beyond would overwrite its memory.
TEST_F(ControllerInfo, WithoutVbe2OnlyTheFirst256BytesAreWrittenAndTablesLiveInTheRom) {
  CardProfile card = Shipped("default.json");
  Boot(card);
  ASSERT_EQ(Ask("\0\0\0\0"), 0x004F);
  VBE_INFO_BLOCK block = Block();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.VbeSignature), 4), "VESA");
  EXPECT_EQ(UntouchedFrom(256), 4096u - 256);
  for (uint32_t pointer : std::array<uint32_t, 2>{block.OemStringPtr, block.VideoModePtr}) {
    EXPECT_GE(LinearOf(pointer), BuiltinVideoBios::kRomDataBase);
    EXPECT_LT(LinearOf(pointer), BuiltinVideoBios::kRomDataBase + BuiltinVideoBios::kRomDataBytes);
  }
  EXPECT_EQ(StringAt(block.OemStringPtr), card.vbe.oemString);
  std::vector<uint16_t> expected = ListedModes(card);
  expected.push_back(0xFFFF);
  EXPECT_EQ(WordsAt(LinearOf(block.VideoModePtr), expected.size()), expected);
}

TEST_F(ControllerInfo, Vbe12CardIgnoresTheVbe2RequestAndHasNoVbe2Fields) {
  CardProfile card = Shipped("vbe12.json");
  Boot(card);
  ASSERT_EQ(Ask("VBE2"), 0x004F);
  VBE_INFO_BLOCK block = Block();
  EXPECT_EQ(uint16_t{block.VbeVersion}, 0x0102);
  EXPECT_EQ(uint16_t{block.TotalMemory}, 16);
  EXPECT_EQ(UntouchedFrom(256), 4096u - 256);
  // These zeros must have been written by the BIOS: a field it skipped would still hold the 0xCC
  // fill.
  EXPECT_EQ(uint16_t{block.OemSoftwareRev}, 0);
  EXPECT_EQ(uint32_t{block.OemVendorNamePtr}, 0u);
  EXPECT_EQ(uint32_t{block.OemProductNamePtr}, 0u);
  EXPECT_EQ(uint32_t{block.OemProductRevPtr}, 0u);
  EXPECT_EQ(StringAt(block.OemStringPtr), "Simulated VBE 1.2 BIOS");
  EXPECT_GE(LinearOf(block.VideoModePtr), BuiltinVideoBios::kRomDataBase);
}

struct PlacementCase {
  const char* modeList;
  // A function, because the buffer's address is known only when the test runs.
  uint64_t (*expectedList)(uint64_t caller);  // linear address of the list
};

class ModeListPlacementTest : public ControllerInfo, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(ModeListPlacementTest, ListSitsWhereTheQuirkPutsIt) {
  CardProfile card =
      ShippedWith("default.json", [](nlohmann::json& j) { j["quirks"]["modeList"] = GetParam().modeList; });
  Boot(card);
  ASSERT_EQ(Ask("VBE2"), 0x004F);
  VBE_INFO_BLOCK block = Block();
  EXPECT_EQ(LinearOf(block.VideoModePtr), GetParam().expectedList(Buffer()));
  std::vector<uint16_t> expected = ListedModes(card);
  expected.push_back(0xFFFF);
  EXPECT_EQ(WordsAt(LinearOf(block.VideoModePtr), expected.size()), expected);
  EXPECT_EQ(StringAt(block.OemStringPtr), card.vbe.oemString);
}

INSTANTIATE_TEST_SUITE_P(
    Quirks, ModeListPlacementTest,
    ::testing::Values(PlacementCase{"oemData", [](uint64_t caller) { return caller + 0x100; }},
                      PlacementCase{"reserved", [](uint64_t caller) { return caller + 0x22; }},
                      PlacementCase{"rom", [](uint64_t) { return BuiltinVideoBios::kRomDataBase; }}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.modeList); });

TEST_F(ControllerInfo, HostileListHasNoTerminatorAndRunsToTheEndOfTheFirstMiB) {
  CardProfile card = Shipped("hostile.json");
  Boot(card);
  ASSERT_EQ(Ask("VBE2"), 0x004F);
  uint64_t list = LinearOf(Block().VideoModePtr);
  size_t entries = card.modes.size();
  // The last entry ends exactly where real-mode memory does, which leaves no room for a
  // terminator; a reader that searches for 0xFFFF would run past the end.
  EXPECT_EQ(list + 2 * entries, BuiltinVideoBios::kRealModeEnd);
  std::vector<uint16_t> words = WordsAt(list, entries);
  EXPECT_EQ(words, ListedModes(card));
  EXPECT_EQ(std::count(words.begin(), words.end(), 0xFFFF), 0);
}

TEST_F(ControllerInfo, RefusesWhenTheQuirkSaysSoOrTheBufferIsOutOfReach) {
  Boot(ShippedWith("default.json", [](nlohmann::json& j) { j["quirks"]["failingFunctions"] = {"controllerInfo"}; }));
  EXPECT_EQ(Ask("VBE2"), 0x014F);
  // The first four bytes hold the signature Ask wrote itself, so the check that a refused call
  // leaves the buffer alone starts after them.
  EXPECT_EQ(UntouchedFrom(4), 4096u - 4);

  Boot(Shipped("default.json"));
  EFI_IA32_REGISTER_SET regs = Regs(0x4F00);
  regs.X.ES = 0x0000;  // below the memory a BIOS call may use here
  regs.X.DI = 0x0500;
  EXPECT_EQ(Int10(regs).X.AX, 0x014F);
  // This segment starts 0xFF00 below the buffer, so offset 0xFF80 lands on the buffer + 0x80. The
  // shift loses nothing because the buffer is a page. Only 0x80 bytes remain before the offset
  // passes 0xFFFF.
  regs.X.ES = static_cast<uint16_t>((Buffer() - 0xFF00) >> 4);
  regs.X.DI = 0xFF80;  // the buffer + 80h, but 512 bytes from here would wrap the segment
  std::memcpy(BufferBytes() + 0x80, "VBE2", 4);
  EXPECT_EQ(Int10(regs).X.AX, 0x014F);
}

}  // namespace
}  // namespace sim::test
