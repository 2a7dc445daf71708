// legacy-video run and modes on the default card: the JSON they print, the
// pictures they write (the test card where it must be), --vbe off, mode
// selection with progress, and replacing an earlier output.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "sim/hw/image.h"
#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// The test card as docs/usage.md describes it.
constexpr sim::Rgb kWhite{0xFF, 0xFF, 0xFF};
constexpr sim::Rgb kBlack{0x00, 0x00, 0x00};
constexpr sim::Rgb kGrid{0x80, 0x80, 0x80};
constexpr sim::Rgb kPanel{0x00, 0x00, 0xAA};
constexpr sim::Rgb kTitle{0xFF, 0xFF, 0x55};
// On the 16-colour planar mode the grid's grey is VGA light grey.
constexpr sim::Rgb kVgaGrid{0xAA, 0xAA, 0xAA};
// At 32 pixels apart, the lines leave gaps that the probes at offset 8 fall into, so such a probe
// can meet a line of one direction only.
constexpr uint32_t kGridStep = 32;
constexpr uint32_t kPanelMargin = 16;
constexpr uint32_t kCellHeight = 16;
constexpr uint32_t kMaxRows = 8;
constexpr uint64_t kVgaWindow = 0xA0000;
constexpr uint16_t kVgaMode12h = 0x12;

// The fields each entry of gopModes must carry. All but pixelFormat must be numbers in the report,
// and the comparison of run with modes goes through the same list.
const char* const kModeFields[] = {"index",        "biosMode",          "width",          "height",    "bitsPerPixel",
                                   "pixelFormat",  "pixelsPerScanLine", "redMask",        "greenMask", "blueMask",
                                   "reservedMask", "frameBufferBase",   "frameBufferSize"};

// Rebuilds a picture's file name from the report's own fields: index 0, 640 by 480 at 4 bits gives
// mode-00-640x480x4.png. Four ints of at most 11 characters and the fixed text need 57 bytes with
// the terminator, so nothing is cut off at 64.
std::string PictureName(const json& mode) {
  char name[64];
  std::snprintf(name, sizeof name, "mode-%02d-%dx%dx%d.png", mode["index"].get<int>(), mode["width"].get<int>(),
                mode["height"].get<int>(), mode["bitsPerPixel"].get<int>());
  return name;
}

// A picture that cannot be read is a non-fatal failure naming the path and the reader's error. The
// caller then gets a default Image and goes on with its other checks.
sim::Image Picture(const std::filesystem::path& path) {
  std::string error;
  std::optional<sim::Image> image = sim::ReadPng(path, &error);
  EXPECT_TRUE(image.has_value()) << path << ": " << error;
  return image.value_or(sim::Image());
}

// True as soon as one pixel of the colour is found in rows top to bottom - 1, over the full width
// of the image. An empty range gives false, and the caller keeps bottom within the image's height.
bool RowsHold(const sim::Image& image, uint32_t top, uint32_t bottom, sim::Rgb colour) {
  for (uint32_t y = top; y < bottom; ++y) {
    for (uint32_t x = 0; x < image.Width(); ++x) {
      if (image.Pixel(x, y) == colour) {
        return true;
      }
    }
  }
  return false;
}

// The bars, the grid lines one pixel wide, and the console panel after its
// scroll: the title, first written to row 1, is in row 0 and nowhere else.
void ExpectTestCard(const sim::Image& image, sim::Rgb grid) {
  // A fatal failure here leaves this helper only; the test that called it goes on.
  ASSERT_FALSE(image.Empty());
  uint32_t w = image.Width();
  uint32_t h = image.Height();
  // Multiplied before it is divided, so that whole numbers lose little: a height of 480 gives row
  // 90, and a width of 640 puts the two probes at x = 40 and x = 600.
  uint32_t barY = h * 3 / 16;
  EXPECT_EQ(image.Pixel(w / 16, barY), kWhite) << "first bar";
  EXPECT_EQ(image.Pixel(w * 15 / 16, barY), kBlack) << "last bar";

  // The grid fills the lower half. For 480 rows it starts at 240, and row 248 lies between the
  // horizontal lines at 240 and 272, so only a vertical line can colour the probes there.
  uint32_t gridTop = h / 2;
  EXPECT_EQ(image.Pixel(0, gridTop + 8), grid) << "left grid line";
  EXPECT_EQ(image.Pixel(1, gridTop + 8), kBlack) << "one pixel wide";
  EXPECT_EQ(image.Pixel(8, gridTop + kGridStep), grid) << "second horizontal line";
  EXPECT_EQ(image.Pixel(8, gridTop + kGridStep + 1), kBlack);
  // The last column and row need lines of their own: at 640 by 480, column 639 and row 479 (239
  // below the grid's top) are no multiples of 32.
  EXPECT_EQ(image.Pixel(w - 1, gridTop + 8), grid) << "right edge";
  EXPECT_EQ(image.Pixel(8, h - 1), grid) << "bottom edge";

  uint32_t panelTop = gridTop + kPanelMargin;
  // As many whole text rows as fit between the margins, at most eight: for 480 rows (480 - 240 -
  // 32) / 16 is 13, so 8. The arithmetic is unsigned, so the lower half must be at least two
  // margins high.
  uint32_t rows = std::min((h - gridTop - 2 * kPanelMargin) / kCellHeight, kMaxRows);
  // With a single row, row 0 would also be the last one, and the checks of the scroll below could
  // not tell them apart.
  ASSERT_GE(rows, 2u);
  EXPECT_EQ(image.Pixel(kPanelMargin, panelTop), kPanel) << "panel corner";
  EXPECT_TRUE(RowsHold(image, panelTop, panelTop + kCellHeight, kTitle)) << "the title scrolled into row 0";
  EXPECT_FALSE(RowsHold(image, panelTop + kCellHeight, panelTop + rows * kCellHeight, kTitle))
      << "the title is left in no other row";
  // With 480 rows and 8 text rows the panel starts at 256 and its last row covers 368 to 383.
  uint32_t lastRow = panelTop + (rows - 1) * kCellHeight;
  EXPECT_TRUE(RowsHold(image, lastRow, lastRow + kCellHeight, kWhite)) << "the line written after the scroll";
}

class RunTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so no test sees another's output, and the
  // folder goes when the fixture is destroyed.
  ScratchDir scratch_;
};

// Without --mode, run draws two modes: index 0 and the one with the most pixels. The test works
// out the second from the report's own list, then holds the drawn entries, the output folder and
// the pictures against it.
TEST_F(RunTest, DefaultCardDrawsModeZeroAndTheLargestMode) {
  std::filesystem::path out = scratch_ / "pictures";
  ToolResult result = RunTool({"run", "--out", out.string(), "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "") << "two modes: no progress lines";
  json report = result.Json();

  EXPECT_EQ(report["backend"], "vbe");
  const json& modes = report["gopModes"];
  // More than two modes, so that drawing two of them is a real choice and not simply the whole
  // list.
  ASSERT_GT(modes.size(), 2u);
  size_t largest = 0;
  for (size_t i = 0; i < modes.size(); ++i) {
    for (const char* field : kModeFields) {
      ASSERT_TRUE(modes[i].contains(field)) << field;
      if (std::string(field) != "pixelFormat") {
        EXPECT_TRUE(modes[i][field].is_number()) << "mode " << i << " " << field;
      }
    }
    // The index equals the position in the list, which is what lets the tests look up a drawn mode
    // with modes[index].
    EXPECT_EQ(modes[i]["index"], i);
    auto pixels = [](const json& m) { return m["width"].get<uint64_t>() * m["height"].get<uint64_t>(); };
    // Pairs compare by pixels first and by depth only on a tie: 1024x768 at 32 bits beats 1024x768
    // at 16. Of two equal keys the earlier mode stays, as the comparison is strict.
    auto key = [&](const json& m) { return std::pair(pixels(m), m["bitsPerPixel"].get<int>()); };
    if (key(modes[i]) > key(modes[largest])) {
      largest = i;
    }
  }

  const json& drawn = report["drawn"];
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0]["index"], 0);
  EXPECT_EQ(drawn[1]["index"], largest);
  std::vector<std::string> expected{PictureName(modes[0]), PictureName(modes[largest]), "text-after-disconnect.png",
                                    "edid.bin"};
  // A directory is listed in no set order, so both lists are sorted before they are compared.
  // Equal lists also mean that no further file was written.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(scratch_.Names(), std::vector<std::string>{"pictures"}) << "no temporary folder is left";

  for (const json& each : drawn) {
    const json& mode = modes[each["index"].get<size_t>()];
    EXPECT_EQ(each["picture"], PictureName(mode));
    sim::Image image = Picture(out / PictureName(mode));
    EXPECT_EQ(image.Width(), mode["width"]);
    EXPECT_EQ(image.Height(), mode["height"]);
    ExpectTestCard(image, kGrid);
    // Every drawing step reached the card: calls, and bytes.
    for (const json& step : each["steps"]) {
      EXPECT_GT(step["pciCalls"].get<uint64_t>(), 0u) << step["step"];
      EXPECT_GT(step["pciBytes"].get<uint64_t>(), 0u) << step["step"];
      EXPECT_EQ(step["bltErrors"], 0) << step["step"];
    }
  }

  EXPECT_EQ(report["edidActive"]["size"], 128);
  // Sixteen hex digits are eight bytes, the fixed header that every EDID block starts with.
  EXPECT_EQ(report["edidActive"]["bytes"].get<std::string>().substr(0, 16), "00ffffffffffff00");
  EXPECT_EQ(report["edidDiscovered"], report["edidActive"]);
  EXPECT_EQ(report["ddcRecord"]["edidReadOk"], true);
  EXPECT_EQ(report["ddcRecord"]["size"], 128);
  EXPECT_GT(report["romRecord"]["romSize"].get<uint64_t>(), 0u);
  // Fatal when empty, since the loop below would otherwise pass without checking a single code.
  ASSERT_FALSE(report["statusCodes"].empty());
  for (const json& code : report["statusCodes"]) {
    EXPECT_TRUE(code["type"].is_number() && code["value"].is_number()) << code;
  }
  EXPECT_EQ(report["violations"], json::array());

  sim::Image text = Picture(out / "text-after-disconnect.png");
  // VGA text mode has 80 by 25 characters in cells of 9 by 16 pixels, which makes 720 by 400; rows
  // 0 to 15 are the first line of text.
  EXPECT_EQ(text.Width(), 720u);
  EXPECT_EQ(text.Height(), 400u);
  EXPECT_TRUE(RowsHold(text, 0, 16, kWhite)) << "the first text row shows characters";
}

TEST_F(RunTest, GivesTheSameModesAsTheModesCommand) {
  ToolResult run = RunTool({"run", "--json"});
  ToolResult modes = RunTool({"modes", "--json"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  ASSERT_EQ(modes.exitStatus, 0) << modes.err;
  // Copies, not references: Json() returns a temporary, and a reference into it would dangle after
  // this statement.
  json drawnModes = run.Json()["gopModes"];
  json listed = modes.Json()["gopModes"];
  // Fatal on a difference, because the loop uses the indices of one list in both.
  ASSERT_EQ(drawnModes.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    for (const char* field : kModeFields) {
      EXPECT_EQ(drawnModes[i][field], listed[i][field]) << "mode " << i << " " << field;
    }
  }
  EXPECT_FALSE(modes.Json().contains("drawn"));
}

TEST_F(RunTest, VbeOffGivesTheSinglePlanarMode) {
  for (const char* command : {"modes", "run"}) {
    SCOPED_TRACE(command);
    std::filesystem::path out = scratch_ / command;
    std::vector<std::string> args{command, "--vbe", "off", "--json"};
    // Only run is given --out, as only run draws pictures.
    if (std::string(command) == "run") {
      args.insert(args.end(), {"--out", out.string()});
    }
    ToolResult result = RunTool(args);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // A second run without --json, for the line that the text report prints about the same choice.
    EXPECT_NE(RunTool({command, "--vbe", "off"}).out.find("Back-end: vga, 1 GOP mode\n"), std::string::npos);
    json report = result.Json();
    EXPECT_EQ(report["backend"], "vga");
    ASSERT_EQ(report["gopModes"].size(), 1u);
    const json& mode = report["gopModes"][0];
    EXPECT_EQ(mode["width"], 640);
    EXPECT_EQ(mode["height"], 480);
    EXPECT_EQ(mode["pixelFormat"], "PixelBltOnly");
    EXPECT_EQ(mode["frameBufferBase"], kVgaWindow);
    EXPECT_EQ(mode["biosMode"], kVgaMode12h);
    if (std::string(command) == "run") {
      sim::Image image = Picture(out / "mode-00-640x480x4.png");
      EXPECT_EQ(image.Width(), 640u);
      EXPECT_EQ(image.Height(), 480u);
      ExpectTestCard(image, kVgaGrid);
    }
  }
}

TEST_F(RunTest, ModeOptionChoosesByGeometryAndAllShowsProgress) {
  ToolResult one = RunTool({"run", "--mode", "1024x768x32", "--json"});
  ASSERT_EQ(one.exitStatus, 0) << one.err;
  json report = one.Json();
  ASSERT_EQ(report["drawn"].size(), 1u);
  // The drawn entry gives just an index; the geometry to check is in the mode list at that
  // position.
  const json& mode = report["gopModes"][report["drawn"][0]["index"].get<size_t>()];
  EXPECT_EQ(mode["width"], 1024);
  EXPECT_EQ(mode["height"], 768);
  EXPECT_EQ(mode["bitsPerPixel"], 32);

  // Mode values take either case, as the hex numbers do (0X118, 118H).
  ToolResult upper = RunTool({"run", "--mode", "1024X768X32", "--json"});
  ASSERT_EQ(upper.exitStatus, 0) << upper.err;
  EXPECT_EQ(upper.Json()["drawn"][0]["index"], report["drawn"][0]["index"]);

  std::filesystem::path out = scratch_ / "all";
  ToolResult all = RunTool({"run", "--mode", "ALL", "--out", out.string(), "--json"});
  ASSERT_EQ(all.exitStatus, 0) << all.err;
  json everything = all.Json();
  // The number of modes depends on the card, so the expected counts are taken from the report
  // itself.
  size_t count = everything["gopModes"].size();
  EXPECT_EQ(everything["drawn"].size(), count);
  std::vector<std::string> progress = all.ErrLines();
  ASSERT_EQ(progress.size(), count);
  // rfind with position 0 matches only at the start of the line. With 12 modes the first line has
  // to begin with "[1/12] mode 00 ".
  EXPECT_EQ(progress.front().rfind("[1/" + std::to_string(count) + "] mode 00 ", 0), 0u) << progress.front();
  size_t pictures = std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator());
  EXPECT_EQ(pictures, count + 2) << "every mode, the text screen and edid.bin";
  for (const json& each : everything["gopModes"]) {
    EXPECT_TRUE(std::filesystem::exists(out / PictureName(each))) << PictureName(each);
  }
}

// --mode by BIOS mode number, and a sequence of mode switches: the modes
// in the order given, repeats included, each picture of its own.
TEST_F(RunTest, ModeOptionTakesBiosModesAndRunsASequenceInOrder) {
  json modes = RunTool({"modes", "--json"}).Json()["gopModes"];
  // Finds the index of the first mode with this BIOS number. Without a match it gives -1, which is
  // no position in the list, so the comparison below fails instead of passing by accident.
  auto withBiosMode = [&modes](int bios) {
    for (const json& mode : modes) {
      if (mode["biosMode"] == bios) {
        return mode["index"].get<int>();
      }
    }
    return -1;
  };
  for (const char* value : {"0x118", "118h", "0X118", "118H"}) {
    ToolResult result = RunTool({"run", "--mode", value, "--json"});
    ASSERT_EQ(result.exitStatus, 0) << value << ": " << result.err;
    json drawn = result.Json()["drawn"];
    ASSERT_EQ(drawn.size(), 1u) << value;
    EXPECT_EQ(drawn[0]["index"], withBiosMode(0x118)) << value;
  }

  std::filesystem::path out = scratch_ / "sequence";
  ToolResult result = RunTool({"run", "--mode", "5", "--mode", "1", "--mode", "5", "--out", out.string(), "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  json report = result.Json();
  std::vector<int> order;
  std::vector<std::string> pictures;
  for (const json& each : report["drawn"]) {
    order.push_back(each["index"].get<int>());
    pictures.push_back(each["picture"].get<std::string>());
    EXPECT_EQ(each["setMode"]["status"], "EFI_SUCCESS");
  }
  // Three entries for three options: the repeated 5 is neither merged with the first nor moved
  // next to it.
  EXPECT_EQ(order, (std::vector<int>{5, 1, 5}));
  const std::string five = PictureName(report["gopModes"][5]);
  // The last four characters are ".png"; the repeat's number goes in front of them, so
  // mode-05-….png becomes mode-05-…-2.png and the first picture is kept.
  const std::string again = five.substr(0, five.size() - 4) + "-2.png";
  EXPECT_EQ(pictures, (std::vector<std::string>{five, PictureName(report["gopModes"][1]), again}));
  sim::Image second = Picture(out / again);
  EXPECT_EQ(second.Width(), report["gopModes"][5]["width"]);
  ExpectTestCard(second, kGrid);

  // A run whose output holds a repeat's picture is this tool's, and is
  // replaced.
  ASSERT_EQ(RunTool({"run", "--mode", "0", "--out", out.string()}).exitStatus, 0);
}

TEST_F(RunTest, ReplacesItsOwnEarlierOutputOnly) {
  std::filesystem::path out = scratch_ / "pictures";
  // The first run leaves pictures of modes 0 and 1. The second draws mode 2 alone, so either older
  // picture still present afterwards would show that the folder was added to and not replaced.
  ASSERT_EQ(RunTool({"run", "--mode", "0", "--mode", "1", "--out", out.string()}).exitStatus, 0);
  ToolResult again = RunTool({"run", "--mode", "2", "--out", out.string(), "--json"});
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  json mode = again.Json()["gopModes"][2];
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{PictureName(mode), "text-after-disconnect.png", "edid.bin"}));
  // The folder next to the output must hold nothing else, such as a temporary or set-aside copy
  // from the replacement.
  EXPECT_EQ(scratch_.Names(), std::vector<std::string>{"pictures"});
}

}  // namespace
}  // namespace tool_test
