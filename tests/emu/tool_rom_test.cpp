// legacy-video with --bios naming a real video ROM: the ROM's code runs on
// the simulated controller, which carries the ROM's own IDs unless
// --pci-id gives others. What the commands print and the pictures they
// write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "sim/hw/image.h"
#include "tests/tool/tool_runner.h"

namespace emu_test {
namespace {

using nlohmann::json;
using tool_test::RunTool;
using tool_test::ScratchDir;
using tool_test::ToolResult;

// Runs the legacy-video commands modes, run and probe through RunTool and judges them from
// outside: exit status, standard output, standard error and the PNG files they write. Checks on
// values read the --json report, while checks on wording and layout run the same commands without
// it. Tests that draw pass a scratch directory as --out, take the picture names from the report's
// "drawn" entries and read the files back through sim::ReadPng. ExpectTestCard then samples a few
// pixels, placed by the picture's size, so that one helper serves modes of different resolutions.
const std::string kStdvga = std::string(EMU_SEABIOS_DIR) + "/vgabios-stdvga.bin";

TEST(ToolWithRom, ModesAreTheRomsLinearTrueColourModesWithTheEdid) {
  ToolResult result = RunTool({"modes", "--bios", kStdvga, "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  json report = result.Json();
  EXPECT_EQ(report["backend"], "vbe");
  EXPECT_THAT(report["card"]["name"].get<std::string>(), testing::HasSubstr("vgabios-stdvga.bin"));
  const json& modes = report["gopModes"];
  // Without a lower bound an empty list would pass the loop below unchecked.
  ASSERT_GT(modes.size(), 10u);
  std::set<int> depths;
  for (const json& mode : modes) {
    SCOPED_TRACE(mode.dump());
    const int bpp = mode["bitsPerPixel"].get<int>();
    depths.insert(bpp);
    EXPECT_TRUE(bpp == 24 || bpp == 32);
    EXPECT_NE(mode["frameBufferBase"].get<uint64_t>(), 0u);
    // The pixel format is pinned only for 32 bits a pixel; 24-bit modes pass with whatever format
    // they report.
    if (bpp == 32) {
      EXPECT_EQ(mode["pixelFormat"], "PixelBlueGreenRedReserved8BitPerColor");
    }
  }
  // The loop accepts a list holding just one of the two depths; comparing the whole set demands
  // that both occur.
  EXPECT_EQ(depths, (std::set<int>{24, 32}));
  EXPECT_EQ(report["edidDiscovered"]["size"], 128);
  // Sixteen hex digits are the first eight bytes, the fixed header that opens an EDID base block.
  EXPECT_EQ(report["edidDiscovered"]["bytes"].get<std::string>().substr(0, 16), "00ffffffffffff00");
  // Comparing with an empty array also fails when the key is absent, since a missing key reads as
  // null.
  EXPECT_EQ(report["violations"], json::array());
}

// SeaBIOS's qxl ROM answers the EDID read with success and writes nothing:
// 128 zero bytes are no EDID (no base-block header), so the child publishes
// none, while the DDC record still says the read succeeded.
TEST(ToolWithRom, QxlPublishesNoEdidForABlockTheRomNeverWrote) {
  ToolResult result = RunTool({"modes", "--bios", std::string(EMU_SEABIOS_DIR) + "/vgabios-qxl.bin", "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  json report = result.Json();
  EXPECT_EQ(report["backend"], "vbe");
  EXPECT_EQ(report["edidDiscovered"]["size"], 0);
  EXPECT_EQ(report["edidActive"]["size"], 0);
  EXPECT_EQ(report["ddcRecord"]["edidReadOk"], true);
  // The record keeps the length of the block that was read, 128, although the published EDID above
  // has size 0.
  EXPECT_EQ(report["ddcRecord"]["size"], 128);
  EXPECT_EQ(report["violations"], json::array());

  ToolResult text = RunTool({"modes", "--bios", std::string(EMU_SEABIOS_DIR) + "/vgabios-qxl.bin"});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  EXPECT_THAT(text.out, testing::HasSubstr("EDID discovered: none"));
  // Version and revision are bytes of the block, so 128 zero bytes decoded as an EDID would print
  // as 0.0.
  EXPECT_THAT(text.out, testing::Not(testing::HasSubstr("EDID 0.0")));
}

// The test card's bars and grid, where the tool draws them.
void ExpectTestCard(const sim::Image& image) {
  // A failed ASSERT here returns from this helper only; the calling test goes on with its next
  // statement.
  ASSERT_FALSE(image.Empty());
  const uint32_t w = image.Width();
  const uint32_t h = image.Height();
  // Odd sixteenths of the width are the centres of eight equal columns: at 1024x768 the three
  // samples fall at x = 64, 192 and 960, all on row 144.
  EXPECT_EQ(image.Pixel(w / 16, h * 3 / 16), (sim::Rgb{0xFF, 0xFF, 0xFF})) << "first bar";
  EXPECT_EQ(image.Pixel(w * 3 / 16, h * 3 / 16), (sim::Rgb{0xFF, 0xFF, 0x00})) << "second bar";
  EXPECT_EQ(image.Pixel(w * 15 / 16, h * 3 / 16), (sim::Rgb{})) << "last bar";
  // For 768 lines this is row 392, midway between the multiples of 16 at 384 and 400, so a
  // horizontal line on such a multiple can't be mistaken for the left one.
  EXPECT_EQ(image.Pixel(0, h / 2 + 8), (sim::Rgb{0x80, 0x80, 0x80})) << "left grid line";
  EXPECT_EQ(image.Pixel(1, h / 2 + 8), (sim::Rgb{})) << "one pixel wide";
  EXPECT_EQ(image.Pixel(16, h / 2 + 16), (sim::Rgb{0x00, 0x00, 0xAA})) << "console panel";
}

TEST(ToolWithRom, RunDrawsTheTestCardInEveryModeAndLeavesTheRomsTextMode) {
  ScratchDir scratch;
  const std::filesystem::path out = scratch / "pictures";
  ToolResult result = RunTool({"run", "--bios", kStdvga, "--mode", "all", "--out", out.string(), "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  json report = result.Json();
  const json& drawn = report["drawn"];
  // One picture for each reported mode; this has to hold before "index" is used to look modes up
  // below.
  ASSERT_EQ(drawn.size(), report["gopModes"].size());
  for (const json& each : drawn) {
    SCOPED_TRACE(each["mode"].get<std::string>());
    EXPECT_EQ(each["setMode"]["status"], "EFI_SUCCESS");
    // The entry's own index finds its mode, so the check doesn't rely on both lists having the
    // same order.
    const json& mode = report["gopModes"][each["index"].get<size_t>()];
    std::string error;
    std::optional<sim::Image> picture = sim::ReadPng(out / each["picture"].get<std::string>(), &error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ(picture->Width(), mode["width"]);
    EXPECT_EQ(picture->Height(), mode["height"]);
    ExpectTestCard(*picture);
  }
  std::optional<sim::Image> text = sim::ReadPng(out / "text-after-disconnect.png");
  ASSERT_TRUE(text);
  // 80 columns of 9 pixels and 25 rows of 16 lines: the VGA text screen, not the last graphics
  // mode drawn.
  EXPECT_EQ(text->Width(), 720u);
  EXPECT_EQ(text->Height(), 400u);
  EXPECT_EQ(report["violations"], json::array());
}

TEST(ToolWithRom, ProbeShowsTheRomsOwnAnswers) {
  // Here probe takes the ROM as a plain argument; the call listing test below passes it with
  // --bios.
  ToolResult result = RunTool({"probe", kStdvga, "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  json report = result.Json();
  EXPECT_EQ(report["controllerInfo"]["signature"], "VESA");
  EXPECT_EQ(report["controllerInfo"]["productName"], "SeaBIOS VBE Adapter");
  // Strictly greater: the ROM's list must hold modes that don't qualify, so the filter has
  // something to drop.
  EXPECT_GT(report["modeList"]["entries"].get<int>(), report["qualifyingModes"].get<int>());
  EXPECT_EQ(report["driver"]["started"], true);
}

// Every test ROM that initialises drives its three linear modes through
// the driver: run draws the test card in its 1024x768 mode.
TEST(ToolWithRom, EachTestRomDrawsTheTestCardInItsLinearMode) {
  ScratchDir scratch;
  // Each name serves as trace label, as scratch subdirectory, which keeps the ROMs' pictures
  // apart, and as the ROM's file name.
  for (const char* name : {"unreal", "pm32", "refresh", "pit2", "pit0", "ticks", "int15", "rdtsc"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path out = scratch / name;
    ToolResult result = RunTool({"run", "--bios", std::string(LEGACY_VIDEO_TEST_ROM_DIR) + "/" + name + ".rom",
                                 "--mode", "1024x768", "--out", out.string(), "--json"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    json report = result.Json();
    EXPECT_EQ(report["backend"], "vbe");
    EXPECT_EQ(report["gopModes"].size(), 3u);
    // The report still lists all three modes, but naming one resolution draws one picture.
    ASSERT_EQ(report["drawn"].size(), 1u);
    std::optional<sim::Image> picture = sim::ReadPng(out / report["drawn"][0]["picture"].get<std::string>());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Width(), 1024u);
    ExpectTestCard(*picture);
    EXPECT_EQ(report["violations"], json::array());
  }
}

// A ROM's calls in order, each with its cost on the virtual clock, the
// real time and the PC services it used: the test ROM that waits 200 ms in
// INT 15h takes them on the virtual clock.
TEST(ToolWithRom, ProbeListsEveryCallOfTheRomWithItsTimesAndWhatItUsed) {
  ToolResult result = RunTool({"probe", "--bios", std::string(LEGACY_VIDEO_TEST_ROM_DIR) + "/int15.rom"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.out,
              testing::HasSubstr("  OEM string        \"LV-TEST int15: waited 200000 us, CF=0, at least 3 ticks\""));
  EXPECT_THAT(result.out, testing::ContainsRegex("\nROM calls: [0-9]+ calls \\(emulated time on the virtual clock, "
                                                 "10,000,000 instructions a second"));
  // The emulated time is exact: 414 instructions at 10,000,000 a second take 0.0414 ms, and the
  // 200 ms wait brings it to 200.041. Real time depends on the host, so any number matches. A
  // change to the ROM's initialisation code that alters its instruction count has to be followed
  // here.
  EXPECT_THAT(result.out, testing::ContainsRegex("\n  initialisation: 414 instructions, 200\\.041 ms emulated, "
                                                 "[0-9.]+ ms real; tick count read 2 times, "
                                                 "INT 15h AH=86h 1 time \\(200 ms\\)\n"));
  EXPECT_THAT(result.out, testing::ContainsRegex("\n  INT 10h AX=4F01h: [0-9]+ instructions, "));
}

struct RefusedRom {
  const char* what;
  std::vector<std::string> args;
  // Part of the single line expected on standard error.
  const char* reason;
};

TEST(ToolWithRom, ARomTheCsmRefusesStopsTheCommandWithTheReason) {
  // The device ID given matches the ROM's and only the vendor differs, so the refusal shows that
  // one matching half isn't enough.
  const RefusedRom cases[] = {
      {"another controller's IDs", {"modes", "--bios", kStdvga, "--pci-id", "10de:1111"}, "made for 0x1234:0x1111"},
      {"no PCI data structure",
       {"modes", "--bios", std::string(EMU_SEABIOS_DIR) + "/vgabios-isavga.bin"},
       "no PCIR signature"},
  };
  for (const RefusedRom& each : cases) {
    SCOPED_TRACE(each.what);
    ToolResult result = RunTool(each.args);
    EXPECT_EQ(result.exitStatus, 1);
    // Must hold before the first line is indexed; it also keeps the refusal to one line, with no
    // further errors after it.
    ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
    EXPECT_THAT(result.ErrLines()[0], testing::HasSubstr(each.reason));
    // Nothing may reach standard output, not even the start of a mode list.
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace emu_test
