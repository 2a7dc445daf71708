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

// An image whose entry point is replaced by "return EFI_LOAD_ERROR": the
// tool must run the code of the image it was given, not its own driver.
TEST(DriverImageFile, TheGivenImagesCodeIsWhatRuns) {
  std::ifstream in(kImage, std::ios::binary);
  std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(image.size(), 0x400u);
  // mov rax, 8000000000000001h; ret
  const uint8_t fails[] = {0x48, 0xB8, 0x01, 0, 0, 0, 0, 0, 0, 0x80, 0xC3};
  std::memcpy(image.data() + EntryOffset(image), fails, sizeof fails);
  ScratchDir scratch;
  fs::path patched = scratch / "Failing.efi";
  std::ofstream(patched, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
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
