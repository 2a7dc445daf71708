// run, modes and probe on every shipped profile, and the probe's view of
// the video BIOS: the verdicts by the driver's rule, each skipping reason,
// the unterminated mode list, the decoded EDID.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "sim/hw/image.h"
#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A missing, empty or malformed file makes the parser throw, so the calling test fails at that
// point instead of going on with a null value.
json ReadJson(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

class ShippedProfileTest : public ::testing::TestWithParam<fs::path> {};

// The three commands are run on one profile. The mode table that modes publishes is the reference
// for the probe's verdicts, while the pictures of run are measured against the table in run's own
// report.
TEST_P(ShippedProfileTest, ModesProbeAndRunAgree) {
  const std::string profile = GetParam().string();

  ToolResult modes = RunTool({"modes", "--bios", profile, "--json"});
  ASSERT_EQ(modes.exitStatus, 0) << modes.err;
  EXPECT_EQ(modes.err, "");
  json published = modes.Json();
  // An empty table has to stop the test here: the loop over the verdicts looks modes up in it by
  // index.
  ASSERT_FALSE(published["gopModes"].empty());
  EXPECT_EQ(published["violations"], json::array());

  ToolResult probe = RunTool({"probe", profile, "--json"});
  ASSERT_EQ(probe.exitStatus, 0) << probe.err;
  json bios = probe.Json();
  EXPECT_EQ(bios["driver"]["started"], true);
  EXPECT_EQ(bios["verdictsMatchDriver"], true);
  EXPECT_EQ(bios["backend"], published["backend"]);
  // The verdicts name the published modes by number, with their BIOS mode.
  size_t verdicts = 0;
  for (const json& mode : bios["biosModes"]) {
    // A verdict holds either an index in gopMode or a text in skipped, so a null index without a
    // reason is a failure. Skipped modes are left out of the count checked after the loop.
    if (mode["verdict"]["gopMode"].is_null()) {
      EXPECT_TRUE(mode["verdict"]["skipped"].is_string()) << mode["number"];
      continue;
    }
    // The verdict's number is used as an index into the table from the other command, so both
    // commands must number the modes alike. An index past the end makes at() throw, which fails
    // the test.
    const json& gop = published["gopModes"].at(mode["verdict"]["gopMode"].get<size_t>());
    EXPECT_EQ(gop["biosMode"], mode["number"]);
    EXPECT_EQ(gop["width"], mode["modeInfo"]["xResolution"]);
    EXPECT_EQ(gop["height"], mode["modeInfo"]["yResolution"]);
    ++verdicts;
  }
  // With the VBE back end the published modes and the verdicts that offer one must be equal in
  // number. Two different BIOS modes cannot share an index to make up the count, because the
  // biosMode check above would fail for one of them. With another back end no BIOS mode may be
  // offered, hence 0.
  EXPECT_EQ(verdicts, published["backend"] == "vbe" ? published["gopModes"].size() : 0u);

  ScratchDir scratch;
  ToolResult run = RunTool({"run", "--bios", profile, "--out", (scratch / "out").string(), "--json"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  json drawn = run.Json();
  ASSERT_FALSE(drawn["drawn"].empty());
  for (const json& each : drawn["drawn"]) {
    // The index refers to the full gopModes list, not to the position in drawn, so a run that
    // draws only some modes can still be looked up correctly.
    const json& mode = drawn["gopModes"].at(each["index"].get<size_t>());
    // The assertion comes before the conversion to a string, which throws on null. The name is
    // relative to the output folder.
    ASSERT_TRUE(each["picture"].is_string()) << each;
    std::optional<sim::Image> image = sim::ReadPng(scratch / "out" / each["picture"].get<std::string>());
    ASSERT_TRUE(image.has_value()) << each["picture"];
    EXPECT_EQ(image->Width(), mode["width"]);
    EXPECT_EQ(image->Height(), mode["height"]);
  }
  EXPECT_TRUE(fs::exists(scratch / "out" / "text-after-disconnect.png"));
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so no-ddc becomes
// no_ddc. Names must also be unique: two profiles whose stems differ only in a dash against an
// underscore would clash.
INSTANTIATE_TEST_SUITE_P(Shipped, ShippedProfileTest, ::testing::ValuesIn(ShippedProfiles()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           std::string name = info.param.stem().string();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The card whose 800x600x32 mode has a 7-bit green field: the test card's
// greys are grey on its monitor, and the green ramp climbs from black to
// full green without wrapping, as a consumer scaling by the mask draws it.
TEST(SevenBitGreen, TheTestCardShowsGreyAsGrey) {
  ScratchDir scratch;
  ToolResult run = RunTool({"run", "--bios", (ProfileDir() / "rgb32-7bit-green.json").string(), "--mode", "800x600x32",
                            "--out", (scratch / "out").string(), "--json"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  json drawn = run.Json();
  ASSERT_EQ(drawn["drawn"].size(), 1u);
  // Only one mode is drawn, but its index still counts within the whole published table, so entry
  // 0 of drawn need not be entry 0 of gopModes.
  const json& mode = drawn["gopModes"].at(drawn["drawn"][0]["index"].get<size_t>());
  // 7F00h covers bits 8 to 14, seven bits with a largest value of 127. Without this check the
  // picture could come from a mode with a full green field and the test would prove nothing.
  ASSERT_EQ(mode["greenMask"], 0x7F00) << "the mode with the narrow field";
  std::optional<sim::Image> image = sim::ReadPng(scratch / "out" / drawn["drawn"][0]["picture"].get<std::string>());
  ASSERT_TRUE(image.has_value());
  auto show = [](sim::Rgb pixel) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", pixel.r, pixel.g, pixel.b);
    return std::string(text);
  };
  // Seven bits give 128 levels, so neighbouring greens are about 255 / 127, or 2, apart on the
  // 8-bit scale. The nearest one can therefore be about 1 away from the wanted level, which is why
  // an exact match is not asked for.
  auto grey = [](sim::Rgb pixel, int level) {
    return std::abs(pixel.r - level) <= 1 && std::abs(pixel.g - level) <= 1 && std::abs(pixel.b - level) <= 1;
  };
  const uint32_t width = image->Width(), height = image->Height();
  // The rows follow the test card's layout in integer arithmetic and must change with it. For a
  // height of 600, bars is 225 and rampHeight is 300 - 225 = 75; the grid line is then sampled at
  // row 308.
  const uint32_t bars = height * 3 / 8, rampHeight = height / 2 - bars;
  EXPECT_TRUE(grey(image->Pixel(0, height / 2 + 8), 0x80)) << "grid line " << show(image->Pixel(0, height / 2 + 8));
  // The ramps are quarters of rampHeight, grey in the first and green in the third, and an extra
  // eighth lands in the middle of a quarter, away from its edges. At a height of 600 this gives
  // greyRow 225 + 9 = 234 and greenRow 225 + 37 + 9 = 271.
  const uint32_t greyRow = bars + rampHeight / 8, greenRow = bars + 2 * rampHeight / 4 + rampHeight / 8;
  // Starting at -1 lets the first column be black, level 0, and still pass the check that green
  // never falls.
  int lastGreen = -1;
  for (uint32_t x = 0; x < width; x++) {
    // The expected level runs from 0 in the first column to exactly 255 in the last, rounded down
    // between them: at width 800, column 400 gives 102000 / 799 = 127.
    const int level = int(x * 255 / (width - 1));
    EXPECT_TRUE(grey(image->Pixel(x, greyRow), level))
        << "grey ramp at x " << x << ": " << show(image->Pixel(x, greyRow));
    const sim::Rgb green = image->Pixel(x, greenRow);
    EXPECT_LE(std::abs(green.g - level), 1) << "green ramp at x " << x << ": " << show(green);
    // Equal neighbours are allowed, since 800 columns share at most 128 green levels. A drop means
    // that the value wrapped.
    EXPECT_GE(green.g, lastGreen) << "green ramp at x " << x;
    lastGreen = green.g;
  }
}

// A shipped profile with a BIOS mode (13h) added to its list, or with 4F01h
// failing: the two reasons that no shipped card shows; or edited further.
fs::path DerivedProfile(const ScratchDir& scratch, const std::string& base, bool addBiosMode, bool failModeInfo,
                        const std::function<void(json&)>& edit = {}) {
  // The changes are made to a parsed copy, so the shipped file stays as it is. The flags are
  // applied first and edit last, so edit also sees what they added.
  json profile = ReadJson(ProfileDir() / base);
  if (addBiosMode) {
    // VESA mode numbers start at 100h, so 013h is the property under test. The mode is also 8 bits
    // deep, a reason for skipping in its own right, yet the case that uses it expects the number
    // to be named. A row is 320 pixels of one byte, hence the pitch of 320.
    profile["modes"].push_back({{"number", "0x013"},
                                {"width", 320},
                                {"height", 200},
                                {"bitsPerPixel", 8},
                                {"attributes", "0x1B"},
                                {"memoryModel", "packedPixel"},
                                {"banked", {{"bytesPerScanLine", 320}}}});
  }
  // This replaces a list the profile may already have, and it makes the function fail for the
  // whole card rather than for one mode.
  if (failModeInfo) {
    profile["quirks"]["failingFunctions"] = {"modeInfo"};
  }
  // The default is an empty function, which would throw if it were called.
  if (edit) {
    edit(profile);
  }
  fs::path path = scratch / ("derived-" + base);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool is given the path. A second call with the same folder and base overwrites the first
  // file.
  std::ofstream(path) << profile.dump();
  return path;
}

// The profile's entry for a mode number.
json& ModeOf(json& profile, const std::string& number) {
  // The returned reference points into the caller's profile, so assigning through it edits that
  // profile; adding modes afterwards may invalidate it. Numbers are compared as text, so the
  // argument must be spelt as in the file, such as "0x142".
  for (json& mode : profile["modes"]) {
    if (mode["number"] == number) return mode;
  }
  // A number that is not there ends the test, so an edit cannot silently go nowhere.
  throw std::runtime_error("no mode " + number);
}

// One card, one of its modes and the text that its skipping reason must contain. Values are given
// by position, so a case with an edit has to write both flags before it, while a case on an
// unchanged shipped profile stops after the reason.
struct SkipCase {
  // It becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::string profile;
  uint16_t mode;
  std::string reason;
  bool addBiosMode = false;
  bool failModeInfo = false;
  std::function<void(json&)> edit = {};
};

// GoogleTest finds this function by argument lookup and uses it to show the parameter; without it
// a failure would print the raw bytes of the structure.
void PrintTo(const SkipCase& c, std::ostream* out) { *out << c.name; }

class SkipReasonTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipReasonTest, ProbeNamesTheDriversReason) {
  const SkipCase& c = GetParam();
  ScratchDir scratch;
  // A shipped profile is probed in place unless the case changes something; only then is a copy
  // written to the scratch folder.
  fs::path profile = c.addBiosMode || c.failModeInfo || c.edit
                         ? DerivedProfile(scratch, c.profile, c.addBiosMode, c.failModeInfo, c.edit)
                         : ProfileDir() / c.profile;
  ToolResult result = RunTool({"probe", profile.string(), "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  json probe = result.Json();
  EXPECT_EQ(probe["verdictsMatchDriver"], true);
  for (const json& mode : probe["biosModes"]) {
    if (mode["number"] == c.mode) {
      EXPECT_TRUE(mode["verdict"]["gopMode"].is_null());
      ASSERT_TRUE(mode["verdict"]["skipped"].is_string());
      EXPECT_NE(mode["verdict"]["skipped"].get<std::string>().find(c.reason), std::string::npos)
          << mode["verdict"]["skipped"];
      // The first entry with the number settles the case. Reaching the end of the loop means that
      // the mode was never listed, which must fail rather than pass without a check.
      return;
    }
  }
  ADD_FAILURE() << "mode " << c.mode << " is not in the probe's list";
}

// The reasons show a colour field as size:position, so 8:32 would end at bit 40 of a 32-bit pixel.
// Frame buffers are shown as pitch x rows: 4096 x 768 bytes is 3 MiB, so one at E0F00000h would
// run up to E1200000h.
INSTANTIATE_TEST_SUITE_P(
    DriversRule, SkipReasonTest,
    ::testing::Values(SkipCase{"PitchBelowRow", "hostile.json", 0x150, "pitch 2048 below"},
                      SkipCase{"ZeroResolution", "hostile.json", 0x151, "zero resolution"},
                      SkipCase{"ZeroWidth", "hostile.json", 0x152, "zero resolution"},
                      SkipCase{"HugePitchBelowRow", "hostile.json", 0x156, "pitch 65535 below"},
                      SkipCase{"EightBits", "no-usable-mode.json", 0x101, "8 bits per pixel"},
                      SkipCase{"NoLinearFrameBuffer", "no-usable-mode.json", 0x118, "no linear frame buffer"},
                      SkipCase{"NoFrameBufferAddress", "no-usable-mode.json", 0x144, "PhysBasePtr 0"},
                      SkipCase{"NotVesaNumber", "no-ddc.json", 0x013, "not a VESA mode number", true, false},
                      SkipCase{"ModeInfoFails", "no-ddc.json", 0x112, "4F01h failed", false, true},
                      // Modes a consumer could not draw: black or cut colours,
                      // a frame buffer where the controller decodes nothing.
                      SkipCase{"ColourFieldsPastThePixel", "hostile.json", 0x154,
                               "red field 8:32 reaches past the 32-bit pixel"},
                      SkipCase{"MaskSizesWiderThanThePixel", "hostile.json", 0x155,
                               "red field 255:255 reaches past the 32-bit pixel"},
                      SkipCase{"EmptyColourField", "default.json", 0x142, "green field 0:8 is empty", false, false,
                               [](json& p) {
                                 // The pair is size, then position: no bits at bit 8, which the
                                 // reason shows as 0:8.
                                 ModeOf(p, "0x142")["banked"]["green"] = {0, 8};
                               }},
                      SkipCase{"FrameBufferOutsideTheBars", "hostile.json", 0x157,
                               "frame buffer FFFFFFF0h + 4096 x 768 bytes lies in none of the controller's memory "
                               "BARs"},
                      // PhysBasePtr names the low half of the BAR above 4 GiB,
                      // but too near its end; or the low half of no BAR.
                      SkipCase{"FrameBufferPastTheEndOfTheBarAbove4G", "bar-above-4g.json", 0x146,
                               "frame buffer E0F00000h + 4096 x 768 bytes lies in none of the controller's memory "
                               "BARs, nor at the same offset in one above 4 GiB"},
                      SkipCase{"LowHalfOfNoBar", "bar-above-4g.json", 0x147,
                               "frame buffer D0000000h + 4096 x 768 bytes lies in none"}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

// How a mode is offered, where not plainly: from a BAR above 4 GiB of
// which PhysBasePtr gave the low half, or from BARs read in configuration
// space because GetBarAttributes describes none. The driver offers the
// same modes as the verdicts.
TEST(Probe, SaysWhereTheFrameBufferCameFrom) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string note;
    std::string source;
  };
  // 8E0000000h is 8 x 4 GiB + E0000000h, so its low 32 bits are what a 32-bit PhysBasePtr can
  // hold. The second case names no profile and so probes the built-in card.
  const Case cases[] = {
      {"a BAR above 4 GiB",
       {"probe", (ProfileDir() / "bar-above-4g.json").string()},
       "frame buffer at 8E0000000h above 4 GiB: PhysBasePtr E0000000h is the low half of BAR0",
       "getBarAttributes"},
      {"no BAR described",
       {"probe", "--bar-attributes", "off"},
       "frame buffer in BAR0, the BARs as configuration space gives them: GetBarAttributes describes none",
       "configurationSpace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--json");
    ToolResult result = RunTool(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    json probe = result.Json();
    EXPECT_EQ(probe["verdictsMatchDriver"], true);
    // An empty list would let the loop over the BARs pass without checking a single source.
    ASSERT_FALSE(probe["memoryBars"].empty());
    for (const json& bar : probe["memoryBars"]) EXPECT_EQ(bar["source"], c.source);
    size_t offered = 0;
    for (const json& mode : probe["biosModes"]) {
      if (mode["verdict"]["gopMode"].is_null()) continue;
      ++offered;
      EXPECT_EQ(mode["verdict"]["note"], c.note) << mode["number"];
    }
    EXPECT_EQ(offered, probe["gopModes"].size());
    // The notes are checked only on offered modes, so this makes sure that there were several of
    // them to check.
    EXPECT_GT(offered, 1u);
  }
  ToolResult text = RunTool({"probe", "--bar-attributes", "off"});
  EXPECT_NE(text.out.find("Memory BARs (configuration space: GetBarAttributes describes none"), std::string::npos)
      << text.out;
}

TEST(Probe, FollowsAnUnterminatedListToTheEndOfRealModeMemory) {
  ToolResult result = RunTool({"probe", (ProfileDir() / "hostile.json").string(), "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  json probe = result.Json();
  json profile = ReadJson(ProfileDir() / "hostile.json");
  EXPECT_EQ(probe["modeList"]["terminated"], false);
  // The profile's own list gives the expected count: the walk must report its modes and no stray
  // entries from the memory behind them.
  EXPECT_EQ(probe["modeList"]["entries"], profile["modes"].size());
}

TEST(Probe, DecodesTheMonitorsEdidAndTheVbeIdentity) {
  ToolResult result = RunTool({"probe", (ProfileDir() / "default.json").string(), "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  json probe = result.Json();
  json profile = ReadJson(ProfileDir() / "default.json");
  const json& monitor = profile["edid"];
  const json& edid = probe["vbeDdc"]["edid"]["decoded"];
  EXPECT_EQ(edid["manufacturer"], monitor["manufacturer"]);
  // The profile writes the code as hexadecimal text and the probe reports a number; base 16
  // accepts the text with or without a 0x prefix.
  EXPECT_EQ(edid["productCode"], std::stoul(monitor["productCode"].get<std::string>(), nullptr, 16));
  EXPECT_EQ(edid["serial"], monitor["serial"]);
  EXPECT_EQ(edid["week"], monitor["week"]);
  EXPECT_EQ(edid["year"], monitor["year"]);
  EXPECT_EQ(edid["preferred"]["width"], monitor["preferred"]["width"]);
  EXPECT_EQ(edid["preferred"]["height"], monitor["preferred"]["height"]);
  // An EDID timing holds a pixel clock in steps of 10 kHz and no refresh rate, so the rate has to
  // be worked out from it and need not equal the profile's figure exactly.
  EXPECT_NEAR(edid["preferred"]["refreshHz"].get<double>(), monitor["preferred"]["refresh"].get<double>(), 0.5);
  EXPECT_EQ(edid["monitorName"], monitor["monitorName"]);
  EXPECT_EQ(probe["vbeDdc"]["edid"]["checksumOk"], true);

  const json& info = probe["controllerInfo"];
  EXPECT_EQ(info["signature"], "VESA");
  EXPECT_EQ(info["version"], std::stoul(profile["vbe"]["version"].get<std::string>(), nullptr, 16));
  EXPECT_EQ(info["oemString"], profile["vbe"]["oemString"]);
  EXPECT_EQ(info["productName"], profile["vbe"]["productName"]);
  // The value is widened to 64 bits before the shift from MiB to bytes, so 4096 MiB or more would
  // not overflow: 16 MiB becomes 16777216.
  EXPECT_EQ(info["memoryBytes"], profile["memoryMiB"].get<uint64_t>() << 20);
  EXPECT_EQ(probe["biosModes"].size(), profile["modes"].size());
}

// A card whose VBE the driver cannot use is still a successful probe: the exit status is 0, the
// back end is vga, and the BIOS modes are listed with none of them offered.
TEST(Probe, SaysWhenTheDriverCannotTakeTheVbeBackEnd) {
  ToolResult result = RunTool({"probe", (ProfileDir() / "vbe12.json").string(), "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  json probe = result.Json();
  EXPECT_EQ(probe["controllerInfo"]["usableByDriver"], false);
  EXPECT_EQ(probe["backend"], "vga");
  for (const json& mode : probe["biosModes"]) {
    EXPECT_TRUE(mode["verdict"]["gopMode"].is_null()) << mode["number"];
  }
}

// A 24-bit mode whose pitch is no whole number of pixels (800 x 3 = 2400
// bytes of pixels in rows of 2432, as a BIOS that aligns pitches to 64
// bytes has it): a consumer stepping PixelsPerScanLine (810) pixels per row
// would drift 2 bytes a row, so the mode is offered through Blt only.
TEST(Probe, AModeWhosePitchIsNoWholeNumberOfPixelsIsOfferedThroughBltOnly) {
  ScratchDir scratch;
  // Only the pitch changes; width and depth stay, so the mode is still a valid one with 32 spare
  // bytes at the end of each row.
  fs::path profile = DerivedProfile(scratch, "default.json", false, false,
                                    [](json& p) { ModeOf(p, "0x115")["banked"]["bytesPerScanLine"] = 2432; });
  ToolResult probed = RunTool({"probe", profile.string(), "--json"});
  ASSERT_EQ(probed.exitStatus, 0) << probed.err;
  json probe = probed.Json();
  EXPECT_EQ(probe["verdictsMatchDriver"], true);
  // The index is kept from the JSON report because the text report and the modes command are
  // checked for the same mode further down.
  std::optional<size_t> gopMode;
  for (const json& mode : probe["biosModes"]) {
    if (mode["number"] == 0x115) {
      ASSERT_FALSE(mode["verdict"]["gopMode"].is_null()) << mode["verdict"];
      gopMode = mode["verdict"]["gopMode"].get<size_t>();
      EXPECT_EQ(mode["verdict"]["note"], "PixelBltOnly: pitch 2432 is no whole number of 24-bit pixels");
    } else {
      // The other modes must have no note, which shows that the restriction follows the pitch of
      // this mode and is not applied to the whole card.
      EXPECT_TRUE(mode["verdict"]["note"].is_null()) << mode["number"];
    }
  }
  ASSERT_TRUE(gopMode.has_value());
  ToolResult text = RunTool({"probe", profile.string()});
  // The searched text stops after the pitch, so the rest of the note's wording is checked only in
  // the JSON above.
  EXPECT_NE(text.out.find("GOP mode " + std::to_string(*gopMode) + " (PixelBltOnly: pitch 2432"), std::string::npos)
      << text.out;

  ToolResult modes = RunTool({"modes", "--bios", profile.string(), "--json"});
  ASSERT_EQ(modes.exitStatus, 0) << modes.err;
  const json table = modes.Json();
  const json& published = table["gopModes"].at(*gopMode);
  EXPECT_EQ(published["width"], 800);
  EXPECT_EQ(published["pixelFormat"], "PixelBltOnly");
  // 2432 x 8 / 24 is 810.67. The 810 whole pixels take 2430 bytes, 2 short of the real row, so
  // this number alone cannot be used to step through the frame buffer.
  EXPECT_EQ(published["pixelsPerScanLine"], 810) << "pitch x 8 / 24, rounded down";
}

}  // namespace
}  // namespace tool_test
