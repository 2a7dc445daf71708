// Card profiles: every shipped one loads, and a broken one is refused whole
// with one line naming the file and the field.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "bios_machine.h"
#include "hw/vbe_blocks.h"
#include "sim/bios/edid_builder.h"
#include "sim/bios/profile_loader.h"

namespace sim::test {
namespace {

using nlohmann::json;

// Profiles reach the loader here as shipped files or as JSON text, and the tests check the card
// that comes out or the exact text of the ProfileError. The field cases share one valid document,
// kMinimal: the test parses it afresh, lets the case damage the tree, prints it back to text and
// hands that to ParseProfile. Damage that a JSON tree cannot hold, such as bad syntax or a
// repeated key, is given as raw text instead. Messages are compared whole, so new wording in the
// loader has to be matched here.
TEST(ShippedProfiles, EveryOneLoads) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(PROFILES_DIR)) {
    if (entry.path().extension() == ".json") {
      files.insert(entry.path().filename().string());
      EXPECT_NO_THROW(LoadProfile(entry.path())) << entry.path();
    }
  }
  // Keeps the loop from passing on a directory without profiles, and reports a renamed file by
  // name; tests open several of these through Shipped.
  for (const char* needed : {"default.json", "vbe20.json", "vbe12.json", "rgb32-7bit-green.json", "no-ddc.json",
                             "bad-edid-checksum.json", "no-usable-mode.json", "hostile.json", "bar-above-4g.json"}) {
    EXPECT_TRUE(files.contains(needed)) << needed;
  }
}

// A mode counts only if it has a linear frame buffer: the attribute bit set and a non-zero
// physical address. A banked-only mode of the right size and depth gives false.
bool HasMode(const CardProfile& card, uint16_t width, uint16_t height, uint8_t bpp) {
  return std::any_of(card.modes.begin(), card.modes.end(), [&](const ModeProfile& m) {
    return m.width == width && m.height == height && m.bitsPerPixel == bpp && (m.attributes & VBE_MODE_ATTR_LINEAR) &&
           m.physBasePtr != 0;
  });
}

// The built-in card is compared with the file by name, number of modes and EDID, not mode by mode.
// The literal values pin the card itself, so an edit to default.json can fail here even when both
// copies agree.
TEST(ShippedProfiles, BuiltInDefaultIsDefaultJsonAndARealisticCard) {
  const CardProfile& card = DefaultProfile();
  CardProfile file = Shipped("default.json");
  EXPECT_EQ(card.source, "built-in default.json");
  EXPECT_EQ(card.name, file.name);
  ASSERT_EQ(card.modes.size(), file.modes.size());
  EXPECT_EQ(card.edid, file.edid);

  EXPECT_EQ(card.vbe.version, 0x0300);
  EXPECT_EQ(card.memoryBytes, 16u << 20);
  EXPECT_EQ(card.pci.vendorId, 0x1234);
  EXPECT_EQ(card.pci.deviceId, 0x1111);
  EXPECT_EQ(card.pci.baseClass, 0x03);
  EXPECT_EQ(card.pci.subClass, 0x00);
  for (uint8_t bpp : {8, 15, 16, 24, 32}) {
    EXPECT_TRUE(HasMode(card, 640, 480, bpp)) << int(bpp);
  }
  EXPECT_TRUE(HasMode(card, 1920, 1080, 32));
  EXPECT_TRUE(HasMode(card, 2560, 1600, 32));
  EXPECT_EQ(card.quirks.modeList, ModeListPlacement::OemData);
}

TEST(ShippedProfiles, GeneratedEdidsCarryTheirFieldsAndChecksums) {
  CardProfile good = Shipped("default.json");
  // Fatal on a wrong size, because the lines below index as far as byte 86.
  ASSERT_EQ(good.edid.size(), kEdidBlockBytes);
  EXPECT_EQ(EdidChecksumResidue(good.edid.data()), 0);
  const uint8_t* dtd = &good.edid[54];
  // The low eight bits and the high four are stored apart. 1920 is 0x780, so dtd[2] is 0x80 and
  // the upper nibble of dtd[4] is 7; 1080 is 0x438, split into 0x38 and 4.
  EXPECT_EQ(dtd[2] | (dtd[4] >> 4) << 8, 1920);  // horizontal active
  EXPECT_EQ(dtd[5] | (dtd[7] >> 4) << 8, 1080);  // vertical active
  EXPECT_EQ(good.edid[8] << 8 | good.edid[9], ('S' - '@') << 10 | ('I' - '@') << 5 | ('M' - '@'));
  EXPECT_EQ(std::string(&good.edid[72 + 5], &good.edid[72 + 5] + 10), "SIM FHD 24");

  // The wrong checksum must survive loading: the block keeps its full size, but its bytes do not
  // add up to 0 modulo 256.
  CardProfile bad = Shipped("bad-edid-checksum.json");
  ASSERT_EQ(bad.edid.size(), kEdidBlockBytes);
  EXPECT_NE(EdidChecksumResidue(bad.edid.data()), 0);
  EXPECT_TRUE(Shipped("no-ddc.json").edid.empty());
}

// A small valid profile that the cases below break one way each.
const char* const kMinimal = R"({
  "name": "test card",
  "pci": {"vendorId": "0x1234", "deviceId": "0x1111", "classCode": "0x030000"},
  "memoryMiB": 16,
  "vbe": {"version": "0x0300", "oemString": "Test BIOS"},
  "modes": [
    {"number": "0x112", "width": 640, "height": 480, "bitsPerPixel": 24, "attributes": "0x9B",
     "memoryModel": "directColor", "banked": {"bytesPerScanLine": 1920, "red": [8, 16]}}
  ],
  "edid": {"kind": "absent"},
  "ddc": {"ddc1": false, "ddc2": true}
})";

TEST(ProfileLoader, TakesTheMinimalProfileAndGivenEdidBytesAsTheyAre) {
  json j = json::parse(kMinimal);
  // Sixteen digits make the 8-byte header and 240 zeros the other 120 bytes, 128 in all, one of
  // the two lengths the loader takes.
  std::string bytes = "00FFFFFFFFFFFF00";
  bytes += std::string(2 * 120, '0');
  j["edid"] = {{"kind", "bytes"}, {"hex", bytes}};
  CardProfile card = ParseProfile(j.dump(), "card.json");
  ASSERT_EQ(card.edid.size(), 128u);
  EXPECT_EQ(card.edid[1], 0xFF);
  // The sum is 6 * 0xFF = 0x5FA, of which the low byte 0xFA remains; a valid block leaves 0.
  EXPECT_EQ(EdidChecksumResidue(card.edid.data()), 0xFA);       // six 0xFF bytes: refused by no one but the driver
  EXPECT_EQ(card.modes.at(0).linear, card.modes.at(0).banked);  // no linear section: the same layout
  EXPECT_EQ(card.modes.at(0).banked.red, (PixelField{8, 16}));
}

struct BrokenCase {
  const char* what;
  // Receives the whole document by reference, so a case may change one field or replace
  // everything, as the one with an array at the top level does.
  std::function<void(json&)> breakIt;
  const char* message;
};

class BrokenProfile : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenProfile, IsRefusedWithOneLineNamingFileAndField) {
  json j = json::parse(kMinimal);
  GetParam().breakIt(j);
  try {
    ParseProfile(j.dump(2), "card.json");
    // FAIL returns from the test and by default throws nothing, so the handler below does not see
    // it. An exception of another type gets past the handler and fails the test too.
    FAIL() << "loaded";
  } catch (const ProfileError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

// Returns a reference into the document, so writing through it changes j. It is good only until
// the modes array is replaced or grows.
json& Mode0(json& j) { return j["modes"][0]; }

// Each case breaks one rule and leaves the rest valid, so the refusal points at the field under
// test. Some values pass the range check and fail a narrower rule: 12 MiB lies between 1 and 256
// but is no power of two, and the BAR 0x8E0800000 is 0x800000 past a multiple of the 16 MiB
// (0x1000000) of memory.
INSTANTIATE_TEST_SUITE_P(
    Fields, BrokenProfile,
    ::testing::Values(
        BrokenCase{"out of range", [](json& j) { Mode0(j)["bitsPerPixel"] = 33; },
                   "card.json: field 'modes[0].bitsPerPixel': expected an integer from 1 to 32"},
        BrokenCase{"mistyped", [](json& j) { Mode0(j)["bitsPerPixel"] = "24"; },
                   "card.json: field 'modes[0].bitsPerPixel': expected an integer from 1 to 32"},
        BrokenCase{"fraction", [](json& j) { j["memoryMiB"] = 16.5; },
                   "card.json: field 'memoryMiB': expected an integer from 1 to 256"},
        BrokenCase{"missing", [](json& j) { Mode0(j).erase("width"); }, "card.json: field 'modes[0].width': missing"},
        BrokenCase{"missing section", [](json& j) { j.erase("ddc"); }, "card.json: field 'ddc': missing"},
        BrokenCase{"misspelt",
                   [](json& j) {
                     Mode0(j)["banked"]["gren"] = json::array({6, 5});
                   },
                   "card.json: field 'modes[0].banked.gren': unknown field"},
        BrokenCase{"unknown top level", [](json& j) { j["colour"] = true; },
                   "card.json: field 'colour': unknown field"},
        BrokenCase{"hex too big", [](json& j) { Mode0(j)["physBasePtr"] = "0x100000000"; },
                   "card.json: field 'modes[0].physBasePtr': expected an integer or \"0x\" hex string from 0x0 to "
                   "0xFFFFFFFF"},
        BrokenCase{"hex garbage", [](json& j) { j["pci"]["deviceId"] = "0x11G1"; },
                   "card.json: field 'pci.deviceId': expected an integer or \"0x\" hex string from 0x0 to 0xFFFF"},
        BrokenCase{"mode number with flag bits", [](json& j) { Mode0(j)["number"] = "0x4112"; },
                   "card.json: field 'modes[0].number': expected an integer or \"0x\" hex string from 0x0 to 0x1FF"},
        BrokenCase{"field position",
                   [](json& j) {
                     Mode0(j)["banked"]["red"] = json::array({8, 256});
                   },
                   "card.json: field 'modes[0].banked.red[1]': expected an integer from 0 to 255"},
        BrokenCase{"field shape", [](json& j) { Mode0(j)["banked"]["red"] = json::array({8}); },
                   "card.json: field 'modes[0].banked.red': expected [size, position]"},
        BrokenCase{"a 64-bit BAR off its size", [](json& j) { j["pci"]["frameBufferBar64"] = "0x8E0800000"; },
                   "card.json: field 'pci.frameBufferBar64': must be a multiple of the memory size (memoryMiB), as a "
                   "BAR is"},
        BrokenCase{"memory not a power of two", [](json& j) { j["memoryMiB"] = 12; },
                   "card.json: field 'memoryMiB': expected a power of two from 1 to 256"},
        BrokenCase{"VBE version", [](json& j) { j["vbe"]["version"] = "0x0250"; },
                   "card.json: field 'vbe.version': expected one of 0x0100, 0x0101, 0x0102, 0x0200, 0x0300"},
        BrokenCase{"memory model", [](json& j) { Mode0(j)["memoryModel"] = "truecolor"; },
                   "card.json: field 'modes[0].memoryModel': expected \"text\", \"cga\", \"hercules\", \"planar\", "
                   "\"packedPixel\", \"nonChain4\", \"directColor\", \"yuv\" or an integer from 0 to 255"},
        BrokenCase{"duplicate mode", [](json& j) { j["modes"].push_back(Mode0(j)); },
                   "card.json: field 'modes[1].number': mode already listed as modes[0]"},
        BrokenCase{"string not printable", [](json& j) { j["vbe"]["oemString"] = "caf\xc3\xa9"; },
                   "card.json: field 'vbe.oemString': expected a string of 1 to 100 printable ASCII characters"},
        BrokenCase{"EDID bytes",
                   [](json& j) {
                     j["edid"] = {{"kind", "bytes"}, {"hex", "00FF"}};
                   },
                   "card.json: field 'edid.hex': expected 128 or 256 bytes as pairs of hex digits"},
        BrokenCase{"EDID kind", [](json& j) { j["edid"]["kind"] = "none"; },
                   "card.json: field 'edid.kind': expected one of \"absent\", \"bytes\", \"generated\""},
        BrokenCase{"EDID field of another kind", [](json& j) { j["edid"]["hex"] = "00"; },
                   "card.json: field 'edid.hex': unknown field"},
        BrokenCase{"EDID timing",
                   [](json& j) {
                     // A detailed timing stores its pixel clock in 16 bits as units of 10 kHz,
                     // hence the limit. The visible pixels alone need 4000 * 4000 * 240 per
                     // second, or 3840 MHz, whatever the blanking.
                     j["edid"] = json::parse(R"({"kind": "generated", "manufacturer": "SIM", "productCode": 1,
                       "serial": 1, "week": 1, "year": 2020, "monitorName": "X",
                       "preferred": {"width": 4000, "height": 4000, "refresh": 240}})");
                   },
                   "card.json: field 'edid.preferred': no detailed timing holds this mode (pixel clock over 655.35 "
                   "MHz)"},
        BrokenCase{"EDID manufacturer",
                   [](json& j) {
                     j["edid"] = json::parse(R"({"kind": "generated", "manufacturer": "s1m", "productCode": 1,
                       "serial": 1, "week": 1, "year": 2020, "monitorName": "X",
                       "preferred": {"width": 800, "height": 600, "refresh": 60}})");
                   },
                   "card.json: field 'edid.manufacturer': expected three capital letters A-Z"},
        BrokenCase{"quirk name", [](json& j) { j["quirks"]["failingFunctions"] = json::array({"4F15"}); },
                   "card.json: field 'quirks.failingFunctions[0]': expected one of \"controllerInfo\", "
                   "\"modeInfo\", \"setMode\", \"currentMode\", \"bankWindow\", \"ddcCapabilities\", \"ddcReadEdid\""},
        BrokenCase{"reserved area overflow",
                   [](json& j) {
                     // A copy, not a reference, because the next line discards the array the mode
                     // comes from.
                     json mode = Mode0(j);
                     j["modes"] = json::array();
                     // The 111 numbers run from 0x100 to 0x16E, distinct and within 0x1FF, so
                     // neither the duplicate nor the range check is what refuses them. The
                     // reserved area spans 0x22 to 0x100, which is 222 bytes or 111 words; the
                     // terminator takes one and leaves 110.
                     for (int n = 0x100; n < 0x100 + 111; ++n) {
                       mode["number"] = n;
                       j["modes"].push_back(mode);
                     }
                     j["quirks"]["modeList"] = "reserved";
                   },
                   "card.json: field 'quirks.modeList': \"reserved\" holds at most 110 modes"},
        BrokenCase{"OemData overflow",
                   [](json& j) {
                     // With their terminating zeros these strings take 101 + 101 + 51 bytes and
                     // "Test BIOS" takes 10, together 263. The one mode and the 0xFFFF after it
                     // add 4, which makes the 267 in the message.
                     j["vbe"]["vendorName"] = std::string(100, 'v');
                     j["vbe"]["productName"] = std::string(100, 'p');
                     j["vbe"]["productRevision"] = std::string(50, 'r');
                   },
                   "card.json: field 'modes': the OEM strings and the mode list need 267 bytes, more than the 256 of "
                   "OemData (see quirks.modeList)"},
        BrokenCase{"top level not an object", [](json& j) { j = json::array(); },
                   "card.json: field '(top level)': expected an object"}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) {
      std::string name = info.param.what;
      // Google Test wants only letters, digits and underscores in these names, so "64-bit" becomes
      // "64_bit"; names must still differ afterwards. The cast is there because isalnum is
      // undefined for a negative char.
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return name;
    });

struct SyntaxCase {
  const char* text;
  const char* message;
};

class BrokenSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(BrokenSyntax, IsRefusedWithLineAndColumn) {
  try {
    ParseProfile(GetParam().text, "card.json");
    FAIL() << "loaded";
  } catch (const ProfileError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

// The column counts from 1 and is that of the offending token's last character: in the first case
// "pci" with its quotes fills columns 3 to 7. A repeated key can be noticed only while the text is
// read, since a parsed object holds one value per key, and it is reported by field path instead of
// position.
INSTANTIATE_TEST_SUITE_P(
    Text, BrokenSyntax,
    ::testing::Values(
        SyntaxCase{"{\n  \"name\": \"t\"\n  \"pci\": {}\n}",
                   "card.json:3:7: syntax error while parsing object - unexpected string literal; expected '}'"},
        SyntaxCase{"{\n  \"name\": \"t\",\n  \"memoryMiB\": 1,}",
                   "card.json:3:18: syntax error while parsing object key - unexpected '}'; expected string literal"},
        SyntaxCase{"",
                   "card.json:1:1: syntax error while parsing value - unexpected end of input; expected '[', '{', "
                   "or a literal"},
        SyntaxCase{"{\"name\": \"a\",\n \"pci\": {\"vendorId\": 1, \"vendorId\": 2}}",
                   "card.json: field 'pci.vendorId': given twice"},
        SyntaxCase{"{\"modes\": [{}, {\"width\": 1, \"width\": 2}]}",
                   "card.json: field 'modes[1].width': given twice"}));

TEST(ProfileLoader, NamesAFileItCannotOpen) {
  try {
    LoadProfile("/nonexistent/card.json");
    FAIL() << "loaded";
  } catch (const ProfileError& error) {
    EXPECT_EQ(std::string(error.what()), "/nonexistent/card.json: cannot open the file");
  }
}

}  // namespace
}  // namespace sim::test
