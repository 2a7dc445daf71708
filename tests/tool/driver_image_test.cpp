// The tool on the built LegacyVideo.efi (--driver), loaded through the
// simulated firmware's PE loader: what it prints is what the driver linked
// into the tool prints, field for field, on every shipped card.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kImage = LEGACY_VIDEO_EFI;

struct Command {
  const char* name;
  std::vector<std::string> args;
};

class DriverImageTest : public ::testing::TestWithParam<fs::path> {};

TEST_P(DriverImageTest, PrintsWhatTheLinkedInDriverPrints) {
  const std::string profile = GetParam().string();
  const Command commands[] = {
      {"modes", {"modes", "--bios", profile, "--json"}},
      {"modes, VBE off", {"modes", "--bios", profile, "--vbe", "off", "--json"}},
      {"run every mode", {"run", "--bios", profile, "--mode", "all", "--json"}},
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(command.name);
    ToolResult linked = RunTool(command.args);
    std::vector<std::string> withImage = command.args;
    withImage.insert(withImage.begin() + 1, {"--driver", kImage});
    ToolResult image = RunTool(withImage);
    ASSERT_EQ(image.exitStatus, linked.exitStatus) << image.err;
    EXPECT_EQ(image.err, linked.err);
    if (linked.exitStatus == 0) {
      // Everything but which driver it was.
      json fromImage = image.Json();
      json fromLinked = linked.Json();
      EXPECT_EQ(fromImage["driver"]["image"], kImage);
      EXPECT_EQ(fromImage["driver"]["builtIn"], false);
      EXPECT_EQ(fromLinked["driver"]["builtIn"], true);
      EXPECT_TRUE(fromLinked["driver"]["image"].is_null());
      fromImage.erase("driver");
      fromLinked.erase("driver");
      EXPECT_EQ(fromImage, fromLinked);
    }
  }
}

uint32_t Field32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The file offset of the image's entry point, from its PE headers.
size_t EntryOffset(const std::vector<uint8_t>& image) {
  constexpr size_t kNewHeaderOffset = 0x3C, kCoffBytes = 20, kOptionalSizeField = 16, kEntryField = 16;
  constexpr size_t kSectionBytes = 40, kSectionRva = 12, kSectionRawData = 20, kSignatureBytes = 4;
  size_t coff = Field32(image, kNewHeaderOffset) + kSignatureBytes;
  size_t optional = coff + kCoffBytes;
  uint32_t entry = Field32(image, optional + kEntryField);
  uint16_t sections = static_cast<uint16_t>(image[coff + 2] | image[coff + 3] << 8);
  size_t table =
      optional + static_cast<uint16_t>(image[coff + kOptionalSizeField] | image[coff + kOptionalSizeField + 1] << 8);
  size_t best = 0;
  for (size_t i = 0; i < sections; ++i) {
    size_t section = table + i * kSectionBytes;
    uint32_t rva = Field32(image, section + kSectionRva);
    if (rva <= entry) {
      best = Field32(image, section + kSectionRawData) + (entry - rva);
    }
  }
  return best;
}

// LegacyVideo.efi with its entry point's first bytes replaced by `code`.
fs::path PatchedImage(const ScratchDir& scratch, const std::string& name, const std::vector<uint8_t>& code) {
  std::vector<uint8_t> image = ReadBytes(kImage);
  EXPECT_GT(image.size(), 0x400u);
  std::copy(code.begin(), code.end(), image.begin() + static_cast<std::ptrdiff_t>(EntryOffset(image)));
  fs::path patched = scratch / name;
  WriteBytes(patched, image);
  return patched;
}

// An image whose entry point is replaced by "return EFI_LOAD_ERROR": the
// tool must run the code of the image it was given, not its own driver.
TEST(DriverImageFile, TheGivenImagesCodeIsWhatRuns) {
  ScratchDir scratch;
  // mov rax, 8000000000000001h; ret
  fs::path patched = PatchedImage(scratch, "Failing.efi", {0x48, 0xB8, 0x01, 0, 0, 0, 0, 0, 0, 0x80, 0xC3});
  ToolResult result = RunTool({"modes", "--driver", patched.string(), "--json"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.ErrLines(),
            std::vector<std::string>{"legacy-video: the driver's entry point failed: EFI_LOAD_ERROR"});
  json report = result.Json();
  EXPECT_EQ(report["error"], "the driver's entry point failed: EFI_LOAD_ERROR");
  EXPECT_EQ(report["exitStatus"], 1);
  EXPECT_EQ(report["driver"]["image"], patched.string());
  EXPECT_EQ(report["driver"]["started"], false);
  EXPECT_TRUE(report["gopModes"].empty());
}

// An image that starts (EFI_SUCCESS) and installs nothing: it is named as
// an image without a driver binding, not as a driver that did not start on
// the card.
TEST(DriverImageFile, AnImageWithoutADriverBindingIsSaidToBeOne) {
  ScratchDir scratch;
  fs::path patched = PatchedImage(scratch, "Idle.efi", {0x31, 0xC0, 0xC3});  // xor eax, eax; ret
  const std::string said = patched.string() +
                           ": the image installed no driver binding, so no driver can start on the card (the video "
                           "driver is LegacyVideo.efi)";
  for (const std::string command : {"run", "modes"}) {
    ToolResult result = RunTool({command, "--driver", patched.string()});
    EXPECT_EQ(result.exitStatus, 1) << command;
    EXPECT_EQ(result.ErrLines(), std::vector<std::string>{"legacy-video: " + said}) << command;
    EXPECT_EQ(result.err.find("did not start on the card"), std::string::npos);
  }
  // For the probe the driver's failure to start is a finding.
  ToolResult probe = RunTool({"probe", "--driver", patched.string()});
  EXPECT_EQ(probe.exitStatus, 0) << probe.err;
  EXPECT_NE(probe.out.find("The driver on the card: " + said + "\n"), std::string::npos) << probe.out;
}

// An image whose code faults in the tool's process: one line naming the
// image and the fault, exit status 1, and the JSON of what was known.
TEST(DriverImageFile, AnImageThatCrashesIsNamedWithItsFault) {
  ScratchDir scratch;
  struct Case {
    fs::path image;
    std::string fault;
  };
  const Case cases[] = {
      // LegacyBiosProvider.efi probes QEMU's debug port with IN.
      {LEGACY_BIOS_PROVIDER_EFI,
       "an I/O port instruction (IN or OUT), which firmware on a PC executes and a process "
       "cannot; the image is for real firmware, not for the tool's simulated one"},
      {PatchedImage(scratch, "Ud2.efi", {0x0F, 0x0B}), "an illegal instruction (SIGILL)"},
  };
  for (const Case& each : cases) {
    for (const std::string command : {"run", "modes", "probe"}) {
      SCOPED_TRACE(command + " --driver " + each.image.string());
      ToolResult result = RunTool({command, "--driver", each.image.string(), "--json"});
      EXPECT_EQ(result.exitStatus, 1);
      ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
      const std::string line = result.ErrLines()[0];
      EXPECT_EQ(line.rfind("legacy-video: " + each.image.string() + ": the image crashed at offset ", 0), 0u) << line;
      EXPECT_NE(line.find("h: " + each.fault), std::string::npos) << line;
      json report = result.Json();
      EXPECT_EQ("legacy-video: " + report["error"].get<std::string>(), line);
      EXPECT_EQ(report["exitStatus"], 1);
      EXPECT_EQ(report["driver"]["image"], each.image.string());
      EXPECT_EQ(report["driver"]["failure"], report["error"]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, DriverImageTest, ::testing::ValuesIn(ShippedProfiles()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           std::string name = info.param.stem().string();
                           for (char& c : name) {
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tool_test
