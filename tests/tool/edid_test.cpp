// EDID in and out of the tool. --edid-out FILE (and edid.bin in --out DIR)
// is the EDID the driver's child publishes, raw, so that Debian's
// edid-decode reads it, and reads in it what the tool's own decoding says;
// with no EDID published nothing is written and the report says why.
// --monitor FILE puts a given monitor behind the controller's DDC, for a
// profile's built-in BIOS and for a real ROM alike; a dump that is no
// EDID is refused. The probe decodes only what has the EDID header, and
// the DDC record is reported for what it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>

#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSeabios = EMU_SEABIOS_DIR;

// The facts edid-decode prints for a base block, in the tool's terms.
struct Decoded {
  // A fact that edid-decode does not print leaves its member empty or 0, which then differs from
  // the tool's value unless the tool reports the same.
  std::string manufacturer;
  uint64_t model = 0;
  uint64_t serial = 0;
  std::string madeIn;
  std::string imageSize;
  // Both lists hold entries such as "640x480@60", in the order edid-decode prints them.
  std::vector<std::string> established;
  std::vector<std::string> standard;
  std::string ranges;
  std::string name;
};

// Reads edid-decode's text line by line: single facts by their label, timings by the heading they
// stand under.
Decoded EdidDecode(const fs::path& file) {
  ToolResult result = RunProgram(EDID_DECODE, {file.string()});
  // An EXPECT because the function returns a value; gtest's ASSERT macros need a function that
  // returns void.
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  Decoded decoded;
  std::smatch m;
  std::istringstream lines(result.out);
  // The timing lists: a heading, then one line per timing.
  std::vector<std::string>* list = nullptr;
  // An indented label up to a colon, then the geometry and the rate. The two groups are what the
  // list entries are made from.
  const std::regex timing(R"(^\s+[^:]+:\s+(\d+x\d+)\s+([\d.]+) Hz)");
  for (std::string line; std::getline(lines, line);) {
    // The match object is shared by all these searches and points into "line", so each fact is
    // copied out before the next search or the next line.
    if (std::regex_search(line, m, std::regex(R"(Manufacturer: (\S+))"))) decoded.manufacturer = m[1];
    if (std::regex_search(line, m, std::regex(R"(Model: (\d+))"))) decoded.model = std::stoull(m[1]);
    if (std::regex_search(line, m, std::regex(R"(Serial Number: (\d+))"))) decoded.serial = std::stoull(m[1]);
    if (std::regex_search(line, m, std::regex(R"(Made in: (.*))"))) decoded.madeIn = m[1];
    if (std::regex_search(line, m, std::regex(R"(Maximum image size: (.*))"))) decoded.imageSize = m[1];
    if (std::regex_search(line, m, std::regex(R"(Monitor ranges \(\w+\): (.*))"))) decoded.ranges = m[1];
    if (std::regex_search(line, m, std::regex(R"(Display Product Name: '(.*)')"))) decoded.name = m[1];
    if (line.find("Established Timings") != std::string::npos) {
      list = &decoded.established;
      // Without this the heading itself would reach the test below, fail to match as a timing and
      // close the list it has just opened.
      continue;
    }
    if (line.find("Standard Timings:") != std::string::npos) {
      list = &decoded.standard;
      continue;
    }
    if (list != nullptr && std::regex_search(line, m, timing)) {
      // The rate is rounded to whole hertz, as the tool's lists have it: 59.94 becomes 60.
      list->push_back(m[1].str() + "@" + std::to_string(std::lround(std::stod(m[2]))));
    } else {
      // The first line that is no timing closes the list. Detailed timings later in the output
      // have the same shape and would otherwise be added to the standard ones.
      list = nullptr;
    }
  }
  return decoded;
}

// Rebuilds edid-decode's wording from the tool's numbers and compares text. Everything here is an
// EXPECT, so one run shows each fact that differs.
void ExpectSameFacts(const json& tool, const Decoded& decoded) {
  EXPECT_EQ(tool["manufacturer"], decoded.manufacturer);
  EXPECT_EQ(tool["productCode"], decoded.model) << "the product code in decimal, as edid-decode's Model";
  EXPECT_EQ(tool["serial"], decoded.serial);
  EXPECT_EQ("week " + std::to_string(tool["week"].get<int>()) + " of " + std::to_string(tool["year"].get<int>()),
            decoded.madeIn);
  // For the built-in monitor this gives "51 cm x 29 cm".
  EXPECT_EQ(std::to_string(tool["screenWidthCm"].get<int>()) + " cm x " +
                std::to_string(tool["screenHeightCm"].get<int>()) + " cm",
            decoded.imageSize);
  // The order counts as well as the content, since whole vectors are compared.
  EXPECT_EQ(tool["establishedTimings"].get<std::vector<std::string>>(), decoded.established);
  std::vector<std::string> standard;
  for (const json& each : tool["standardTimings"]) {
    standard.push_back(std::to_string(each["width"].get<int>()) + "x" + std::to_string(each["height"].get<int>()) +
                       "@" + std::to_string(each["refreshHz"].get<int>()));
  }
  EXPECT_EQ(standard, decoded.standard);
  const json& r = tool["rangeLimits"];
  char ranges[128];
  // Must match edid-decode's line character for character; the built-in monitor gives "50-75 Hz V,
  // 30-67 kHz H, max dotclock 140 MHz".
  std::snprintf(ranges, sizeof ranges, "%d-%d Hz V, %d-%d kHz H, max dotclock %d MHz", r["minVerticalHz"].get<int>(),
                r["maxVerticalHz"].get<int>(), r["minHorizontalKHz"].get<int>(), r["maxHorizontalKHz"].get<int>(),
                r["maxPixelClockMHz"].get<int>());
  EXPECT_EQ(ranges, decoded.ranges);
  EXPECT_EQ(tool["monitorName"], decoded.name);
}

class EdidOutTest : public ::testing::TestWithParam<fs::path> {};

TEST_P(EdidOutTest, IsThePublishedEdidRawAndEdidDecodeReadsWhatTheToolSays) {
  ScratchDir scratch;
  fs::path file = scratch / "monitor.bin";
  fs::path out = scratch / "out";
  // One mode is enough, as the EDID does not depend on the mode shown. Giving --edid-out and --out
  // together checks both files in one run.
  ToolResult result = RunTool({"run", "--bios", GetParam().string(), "--mode", "0", "--edid-out", file.string(),
                               "--out", out.string(), "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  json report = result.Json();
  const json& active = report["edidActive"];
  // A shipped card may publish no EDID. Then neither file may exist and the report must say null,
  // and there is nothing left to decode.
  if (active["size"] == 0) {
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(out / "edid.bin"));
    EXPECT_TRUE(report["edidOut"].is_null());
    return;
  }
  // The report carries the bytes as hex text, so this also checks that the file holds the raw
  // bytes and not that text.
  EXPECT_EQ(ReadBytes(file), FromHex(active["bytes"]));
  EXPECT_EQ(ReadBytes(out / "edid.bin"), FromHex(active["bytes"]));
  // The order is fixed: the file named by --edid-out first, then the one in the --out folder.
  EXPECT_EQ(report["edidOut"]["files"], json::array({file.string(), (out / "edid.bin").string()}));
  ExpectSameFacts(active["decoded"], EdidDecode(file));
}

INSTANTIATE_TEST_SUITE_P(Shipped, EdidOutTest, ::testing::ValuesIn(ShippedProfiles()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           std::string name = info.param.stem().string();
                           // gtest takes letters, digits and underscores in a test name, so
                           // "no-ddc" becomes no_ddc.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Declared ahead because the test of refused inputs uses it before its definition.
std::vector<uint8_t> OwnMonitor(bool withExtension);

// A script that reads FILE after the command reads nothing stale: with no
// EDID published, edidOut is null and the note says FILE is as it was.
TEST(EdidOut, WithNoEdidPublishedNothingIsWrittenAndTheReportSaysWhy) {
  ScratchDir scratch;
  fs::path kept = scratch / "kept.bin";
  // Recognizable content that is no EDID: if the tool so much as opened the file for writing, the
  // comparison after the run would fail.
  const std::string earlier = "an earlier dump";
  WriteText(kept, earlier);
  const std::string profile = (ProfileDir() / "no-ddc.json").string();
  ToolResult text = RunTool({"modes", "--bios", profile, "--edid-out", kept.string()});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  EXPECT_NE(text.out.find("Note: no EDID written; " + kept.string() +
                          " left as it was: the child publishes no EDID: the EDID read failed (4F15h BL=01h "
                          "answered AX = 014Fh)"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(ReadBytes(kept), std::vector<uint8_t>(earlier.begin(), earlier.end()));

  // The second reason for having no EDID, this time with two places to write it. One note has to
  // cover both: the file left alone and the edid.bin not made.
  ToolResult vbeOff =
      RunTool({"run", "--vbe", "off", "--out", (scratch / "out").string(), "--edid-out", kept.string(), "--json"});
  ASSERT_EQ(vbeOff.exitStatus, 0) << vbeOff.err;
  json report = vbeOff.Json();
  EXPECT_TRUE(report["edidOut"].is_null());
  ASSERT_EQ(report["notes"].size(), 1u) << report["notes"];
  EXPECT_EQ(report["notes"][0].get<std::string>().rfind("no EDID written; " + kept.string() +
                                                            " left as it was, no "
                                                            "edid.bin in " +
                                                            (scratch / "out").string() + ": ",
                                                        0),
            0u)
      << report["notes"][0];
  EXPECT_NE(report["notes"][0].get<std::string>().find("VBE is off in setup"), std::string::npos);
  EXPECT_FALSE(fs::exists(scratch / "out" / "edid.bin"));
  // Shows that the run itself went through to its end, so the absent edid.bin is not the result of
  // an early stop.
  EXPECT_TRUE(fs::exists(scratch / "out" / "text-after-disconnect.png"));
  EXPECT_EQ(ReadBytes(kept), std::vector<uint8_t>(earlier.begin(), earlier.end()));
  EXPECT_EQ(scratch.Names(), (std::vector<std::string>{"kept.bin", "out"}));
}

// --edid-out naming one of the command's inputs (the same file, by device
// and inode) is refused before anything runs, and the input is untouched.
TEST(EdidOut, OneOfTheCommandsInputsIsRefused) {
  ScratchDir scratch;
  const fs::path profile = scratch / "card.json";
  fs::copy_file(ProfileDir() / "default.json", profile);
  const fs::path monitor = scratch / "monitor.bin";
  WriteBytes(monitor, OwnMonitor(false));
  const fs::path driver = scratch / "LegacyVideo.efi";
  fs::copy_file(LEGACY_VIDEO_EFI, driver);
  // Two other names for the same files, a symbolic link and a hard link. Comparing paths as text
  // would miss both.
  fs::create_symlink("card.json", scratch / "link.json");
  fs::create_hard_link(monitor, scratch / "hard.bin");
  struct Case {
    std::vector<std::string> args;
    fs::path out;
    const char* option;
  };
  // The card given to probe as a bare word is still reported under "--bios". The paths in the
  // message are the ones the user typed, not what a link leads to.
  const Case cases[] = {
      {{"modes", "--bios", profile.string()}, profile, "--bios"},
      {{"probe", profile.string()}, scratch / "link.json", "--bios"},
      {{"run", "--monitor", monitor.string()}, scratch / "hard.bin", "--monitor"},
      {{"modes", "--driver", driver.string()}, driver, "--driver"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.out.string());
    // Read through the link where there is one, so it is the input's own content that is compared
    // after the run.
    const std::vector<uint8_t> before = ReadBytes(each.out);
    std::vector<std::string> args = each.args;
    args.insert(args.end(), {"--edid-out", each.out.string()});
    ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitStatus, 2);
    ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
    EXPECT_EQ(result.ErrLines()[0], "legacy-video: --edid-out " + each.out.string() + ": is the " + each.option +
                                        " file, one of the command's inputs; name another file for the EDID");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadBytes(each.out), before);
  }
}

// A monitor of somebody's own: the default monitor with another serial
// number and name and two standard timings, as a base block, and with a
// CTA-861 extension block.
std::vector<uint8_t> OwnMonitor(bool withExtension) {
  // Starts from the EDID of the built-in card, which it gets by running the tool. Every caller
  // therefore depends on "probe --json" working.
  json profile = RunTool({"probe", "--json"}).Json();
  std::vector<uint8_t> edid = FromHex(profile["vbeDdc"]["edid"]["bytes"]);
  // Keeps the base block alone, whatever the probe returned.
  edid.resize(128);
  // The serial number is little-endian: 0x39 + 0x30 * 256 = 57 + 12288 = 12345. The two upper
  // bytes can stay as they are because the default serial, 1001, fits in the lower two.
  edid[12] = 0x39;  // serial 12345
  edid[13] = 0x30;
  // The first byte of a pair gives the width as (byte + 31) * 8: 0xD1 is 209, and 240 * 8 = 1920.
  // The height follows from the aspect ratio in the top two bits of the second byte, whose other
  // bits are the rate less 60, here 0.
  const uint8_t standard[] = {0xD1, 0xC0, 0x81, 0x80};  // 1920x1080@60 (16:9), 1280x1024@60 (5:4)
  // Fills the first two slots and leaves the rest as the default monitor has them; a later test
  // counts on exactly two standard timings.
  std::copy(std::begin(standard), std::end(standard), edid.begin() + 38);
  const std::string name = "MY MONITOR\n  ";
  // The text is 13 bytes, the room a descriptor has after its 5 leading bytes, so it ends at
  // offset 90 where the next descriptor begins. The line feed ends the name. This relies on the
  // default monitor keeping its name descriptor at offset 72.
  std::copy(name.begin(), name.end(), edid.begin() + 72 + 5);
  // The number of extension blocks that follow. It has to agree with the length of the file, or
  // the tool refuses the dump.
  edid[126] = withExtension ? 1 : 0;
  // Sets a block's last byte so that its 128 bytes add up to 0 modulo 256. If the first 127 sum to
  // 0x1234, the low byte 0x34 needs 0xCC, and 0x34 + 0xCC = 0x100.
  auto seal = [](std::vector<uint8_t>& bytes, size_t block) {
    bytes[block + 127] = 0;
    unsigned sum = 0;
    for (size_t i = block; i < block + 127; ++i) sum += bytes[i];
    bytes[block + 127] = static_cast<uint8_t>(-sum);
  };
  // Has to come after the last change to the base block, the extension count included. The
  // extension block is sealed on its own.
  seal(edid, 0);
  if (withExtension) {
    edid.resize(256, 0);
    edid[128] = 0x02;  // CTA-861, revision 3, no data blocks
    edid[129] = 0x03;
    edid[130] = 0x04;
    seal(edid, 128);
  }
  return edid;
}

TEST(Monitor, TheGivenEdidIsWhatTheDriverPublishesForAProfileAndForARom) {
  ScratchDir scratch;
  for (bool extension : {false, true}) {
    std::vector<uint8_t> monitor = OwnMonitor(extension);
    fs::path file = scratch / (extension ? "with-extension.bin" : "base.bin");
    WriteBytes(file, monitor);
    // The empty string stands for the built-in card, where no --bios is passed. The other card is
    // a real ROM image.
    for (const std::string& card : {std::string(), kSeabios + "/vgabios-stdvga.bin"}) {
      SCOPED_TRACE(file.filename().string() + (card.empty() ? " on the built-in card" : " on " + card));
      std::vector<std::string> args{"modes", "--monitor", file.string(), "--json"};
      if (!card.empty()) {
        args.insert(args.end(), {"--bios", card});
      }
      ToolResult result = RunTool(args);
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      json report = result.Json();
      EXPECT_EQ(report["card"]["monitor"]["file"], file.string());
      // The size is that of the whole file, 128 or 256 bytes, while the published EDID is 128
      // bytes in both cases.
      EXPECT_EQ(report["card"]["monitor"]["size"], monitor.size());
      // The driver reads the base block only.
      EXPECT_EQ(FromHex(report["edidActive"]["bytes"]), std::vector<uint8_t>(monitor.begin(), monitor.begin() + 128));
      EXPECT_EQ(report["edidActive"]["decoded"]["serial"], 12345);
      EXPECT_EQ(report["edidActive"]["decoded"]["monitorName"], "MY MONITOR");
      // The count comes from byte 126 of the base block, so it is still 1 when the extension block
      // itself is not published.
      EXPECT_EQ(report["edidActive"]["decoded"]["extensions"], extension ? 1 : 0);
    }
  }
  // What the driver published, as edid-decode reads it, is what the tool
  // decodes: the standard timings too.
  fs::path published = scratch / "published.bin";
  // Uses base.bin, which the first round of the loop above wrote into the same scratch folder.
  json report =
      RunTool({"modes", "--monitor", (scratch / "base.bin").string(), "--edid-out", published.string(), "--json"})
          .Json();
  // Guards the comparison below: with no standard timings on either side it would pass without
  // testing them.
  ASSERT_EQ(report["edidActive"]["decoded"]["standardTimings"].size(), 2u);
  ExpectSameFacts(report["edidActive"]["decoded"], EdidDecode(published));
  ToolResult text = RunTool({"modes", "--monitor", (scratch / "with-extension.bin").string()});
  EXPECT_NE(text.out.find("monitor: the EDID of " + (scratch / "with-extension.bin").string() + " (256 bytes"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("the driver reads and publishes its base block only"), std::string::npos) << text.out;
}

// A dump that must be refused, with a part of the reason the tool has to give.
struct BadMonitor {
  const char* name;
  std::vector<uint8_t> bytes;
  std::string says;
};

// Keeps gtest from printing the whole byte vector when a case fails.
void PrintTo(const BadMonitor& monitor, std::ostream* out) { *out << monitor.name; }

// A monitor whose preferred timing is interlaced: 1920x1080i, its
// detailed timing giving one field's 540 lines. The tool says so, with the
// frame's height and the field rate, as edid-decode does.
TEST(Monitor, AnInterlacedPreferredTimingIsSaidToBeOne) {
  ScratchDir scratch;
  std::vector<uint8_t> edid = OwnMonitor(false);
  // Offset of the first detailed timing, the one the tool reports as preferred.
  const size_t timing = 54;
  // 540 is 0x21C. The low byte 0x1C goes into byte 5 and the remaining 2 into the upper half of
  // byte 7, giving 0x20 there; the lower half belongs to the vertical blanking and is kept.
  edid[timing + 5] = 540 & 0xFF;
  edid[timing + 7] = static_cast<uint8_t>((edid[timing + 7] & 0x0F) | (540 >> 8) << 4);
  // The top bit of the timing's last byte marks it as interlaced.
  edid[timing + 17] |= 0x80;
  // OwnMonitor() sealed the block before these changes, so the checksum is made anew; the tool
  // would refuse the file otherwise.
  edid[127] = 0;
  unsigned sum = 0;
  for (size_t i = 0; i < 127; ++i) sum += edid[i];
  edid[127] = static_cast<uint8_t>(-sum);
  const fs::path monitor = scratch / "interlaced.bin";
  WriteBytes(monitor, edid);

  ToolResult decoded = RunProgram(EDID_DECODE, {monitor.string()});
  std::smatch m;
  // The "i" after the geometry is part of the pattern, so this also proves that edid-decode takes
  // the timing as interlaced.
  ASSERT_TRUE(std::regex_search(decoded.out, m, std::regex(R"(DTD 1:\s+(\d+x\d+i)\s+([\d.]+) Hz)"))) << decoded.out;
  char refresh[16];
  // The tool's text has two decimals, so edid-decode's longer figure is cut to the same form
  // before the comparison.
  std::snprintf(refresh, sizeof refresh, "%.2f", std::stod(m[2]));

  ToolResult text = RunTool({"probe", "--monitor", monitor.string()});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  // The pixel clock is the default monitor's, since the change touched the line count and the flag
  // but not the clock.
  EXPECT_NE(text.out.find("preferred timing: " + m[1].str() + " at " + refresh + " Hz (138.65 MHz), interlaced"),
            std::string::npos)
      << text.out;
  json report = RunTool({"modes", "--monitor", monitor.string(), "--json"}).Json();
  const json& preferred = report["edidActive"]["decoded"]["preferred"];
  EXPECT_EQ(preferred["interlaced"], true);
  // The frame's height, twice the 540 lines stored for one field.
  EXPECT_EQ(preferred["height"], 1080);
  // A tolerance is needed because edid-decode prints a limited number of digits.
  EXPECT_NEAR(preferred["refreshHz"].get<double>(), std::stod(m[2]), 0.001);
}

class BadMonitorTest : public ::testing::TestWithParam<BadMonitor> {};

TEST_P(BadMonitorTest, IsRefusedNamingTheFile) {
  ScratchDir scratch;
  fs::path file = scratch / "monitor.bin";
  WriteBytes(file, GetParam().bytes);
  // The same file goes through all three commands in one scratch folder, so a file left behind by
  // one would fail the check of names.
  for (const std::string command : {"run", "modes", "probe"}) {
    std::vector<std::string> args{command, "--monitor", file.string()};
    // Gives run a folder it could create, so that the check of names also covers the --out folder.
    if (command == "run") {
      args.insert(args.end(), {"--out", (scratch / "out").string()});
    }
    ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitStatus, 2) << command;
    ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
    // The line must begin with the file's path, so a message that names the option alone would not
    // do.
    EXPECT_EQ(result.ErrLines()[0].rfind("legacy-video: " + file.string() + ": ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(scratch.Names(), std::vector<std::string>{"monitor.bin"});
  }
}

// gtest calls this while it registers the tests, so the tool already runs once, through
// OwnMonitor(), before the first test body.
std::vector<BadMonitor> BadMonitors() {
  std::vector<uint8_t> good = OwnMonitor(false);
  std::vector<uint8_t> badChecksum = good;
  // Flipping one bit moves the block's sum off 0 modulo 256 and leaves the header and the length
  // as they were.
  badChecksum[127] ^= 1;
  std::vector<uint8_t> noHeader = good;
  // This upsets the checksum as well. The row expects the missing header to be named, which fixes
  // the order of the two checks.
  noHeader[0] = 0xFF;
  std::vector<uint8_t> unannounced = good;
  // The added block is all zeros and so has a valid checksum, and the base block still announces
  // no extension. The count is the one thing wrong.
  unannounced.resize(256, 0);
  std::string hexDump = "00 ff ff ff ff ff ff 00 4d 2d 00 24 e9 03 00 00\n";
  std::vector<uint8_t> hex(hexDump.begin(), hexDump.end());
  // 128 * 3 / 2 is 192 bytes, one and a half blocks, so the text fails on its length.
  hex.resize(128 * 3 / 2, ' ');
  // Nine zero blocks also lack a header, yet the row expects the limit of eight to be named, so
  // the size is judged first. An empty file is a multiple of 128 too and needs its own refusal.
  return {
      {"TooShort", std::vector<uint8_t>(good.begin(), good.begin() + 100), "whole blocks of 128 bytes"},
      {"HexDump", hex, "whole blocks of 128 bytes"},
      {"NoHeader", noHeader, "no EDID header (00 FF FF FF FF FF FF 00)"},
      {"BadChecksum", badChecksum, "block 0 fails its checksum"},
      {"UnannouncedBlock", unannounced, "2 blocks, but its base block announces 1"},
      {"MoreThanTheDdcHolds", std::vector<uint8_t>(9 * 128, 0), "more than the 8 EDID blocks"},
      {"Empty", {}, "whole blocks of 128 bytes"},
  };
}

// The case names are used as test names, so they must be unique and hold no spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Refused, BadMonitorTest, ::testing::ValuesIn(BadMonitors()),
                         [](const ::testing::TestParamInfo<BadMonitor>& info) { return std::string(info.param.name); });

TEST(ProbeEdid, DecodesOnlyABlockWithTheEdidHeader) {
  // SeaBIOS's ATI ROM answers the read with a block of FFh.
  ToolResult ati = RunTool({"probe", "--bios", kSeabios + "/vgabios-ati.bin"});
  ASSERT_EQ(ati.exitStatus, 0) << ati.err;
  EXPECT_NE(ati.out.find("EDID: 128 bytes; header missing, checksum wrong"), std::string::npos) << ati.out;
  EXPECT_NE(ati.out.find("no EDID header (00 FF FF FF FF FF FF 00), so these bytes are no EDID: not decoded"),
            std::string::npos);
  // The raw bytes are still shown, so the user can see what the ROM answered although nothing is
  // decoded.
  EXPECT_NE(ati.out.find("  000: ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff"), std::string::npos) << ati.out;
  // An EDID stores the year as an offset from 1990, so a byte of FFh would come out as 1990 + 255
  // = 2245.
  EXPECT_EQ(ati.out.find("2245"), std::string::npos) << "no model year from a byte of FFh";
  json atiJson = RunTool({"probe", "--bios", kSeabios + "/vgabios-ati.bin", "--json"}).Json();
  EXPECT_EQ(atiJson["vbeDdc"]["edid"]["headerOk"], false);
  EXPECT_TRUE(atiJson["vbeDdc"]["edid"]["decoded"].is_null());

  // The counterpart: a good block is decoded in full. This is the monitor that OwnMonitor() starts
  // from.
  ToolResult builtIn = RunTool({"probe"});
  ASSERT_EQ(builtIn.exitStatus, 0) << builtIn.err;
  for (const char* fact :
       {"EDID: 128 bytes; header good, checksum good", "model 9216, serial number 1001", "digital input, 51 cm x 29 cm",
        "established timings: 640x480@60, 800x600@60, 1024x768@60",
        "range limits: 50-75 Hz V, 30-67 kHz H, max dotclock 140 MHz", "monitor name: \"SIM FHD 24\""}) {
    EXPECT_NE(builtIn.out.find(fact), std::string::npos) << fact << "\n" << builtIn.out;
  }
}

// What the DDC record holds, and the capability query only when the driver
// made it: after a failed read.
TEST(DdcRecord, SaysWhatTheRecordHoldsAndWhatWasAsked) {
  // The ATI ROM reports success for the read although its bytes are no EDID. The record has to
  // show both: the call went well, and the content is not usable.
  ToolResult ati = RunTool({"modes", "--bios", kSeabios + "/vgabios-ati.bin"});
  ASSERT_EQ(ati.exitStatus, 0) << ati.err;
  EXPECT_NE(ati.out.find("DDC record: EDID read ok (4F15h BL=01h answered 004Fh); DDC2 not asked (the driver asks "
                         "only after a failed read), so NoDdc2Reported 0 says nothing"),
            std::string::npos)
      << ati.out;
  EXPECT_EQ(ati.out.find("DDC2 reported"), std::string::npos) << ati.out;
  EXPECT_NE(ati.out.find("its 128 bytes: no EDID header"), std::string::npos) << ati.out;
  json atiJson = RunTool({"modes", "--bios", kSeabios + "/vgabios-ati.bin", "--json"}).Json();
  EXPECT_EQ(atiJson["ddcRecord"]["edidReadOk"], true);
  // 4Fh in AL means the function is supported and 0 in AH that the call succeeded.
  EXPECT_EQ(atiJson["ddcRecord"]["readAx"], 0x4F);
  // Null keeps "not asked" apart from an answer of 0, which would mean that there is no DDC2.
  EXPECT_TRUE(atiJson["ddcRecord"]["capabilityQuery"].is_null());

  ToolResult noDdc = RunTool({"modes", "--bios", (ProfileDir() / "no-ddc.json").string()});
  // Here AH is 01h, a failed call, so the driver goes on to ask for the capabilities.
  EXPECT_NE(noDdc.out.find("DDC record: EDID read failed (4F15h BL=01h answered 014Fh); DDC capabilities (4F15h "
                           "BL=00h) BL = 00h: no DDC2, NoDdc2Reported 1"),
            std::string::npos)
      << noDdc.out;
  json noDdcJson = RunTool({"modes", "--bios", (ProfileDir() / "no-ddc.json").string(), "--json"}).Json();
  // The query itself succeeded, with AX = 004Fh; it is the 0 in BL that says there is no DDC2.
  EXPECT_EQ(noDdcJson["ddcRecord"]["capabilityQuery"], (json{{"ax", 0x4F}, {"bl", 0}}));

  // The third state of the record: with a BIOS older than VBE 2.0 it stays empty, and the text
  // gives that as the reason, not a failed read.
  ToolResult vbe12 = RunTool({"modes", "--bios", (ProfileDir() / "vbe12.json").string()});
  EXPECT_NE(vbe12.out.find("DDC record: empty (size 0): the video BIOS is not VBE 2.0 or later"), std::string::npos)
      << vbe12.out;
}

}  // namespace
}  // namespace tool_test
