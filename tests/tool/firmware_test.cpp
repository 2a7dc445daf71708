// legacy-video firmware run as a user runs it: refused input the tool's
// way (exit status 2, one line naming what is wrong, nothing written), a
// missing emulator named by its Debian package, and one real boot of OVMF
// on ati-vga, the card the firmware has no driver for, whose screenshots
// show the firmware's console drawn through our GOP.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "sim/hw/image.h"
#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Images() { return {"--driver", LEGACY_VIDEO_EFI, "--provider", LEGACY_BIOS_PROVIDER_EFI}; }

struct Refused {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the scratch folder
  std::string named;
};

void PrintTo(const Refused& input, std::ostream* out) { *out << input.name; }

class FirmwareRefusesTest : public ::testing::TestWithParam<Refused> {};

TEST_P(FirmwareRefusesTest, ExitsWithTwoAndOneLineAndWritesNothing) {
  ScratchDir scratch;
  std::ofstream(scratch / "notes.txt") << "not an image\n";
  fs::create_directory(scratch / "mine");
  std::ofstream(scratch / "mine" / "todo.txt") << "keep me\n";
  fs::create_directory_symlink("mine", scratch / "link");
  std::vector<std::string> args = {"firmware"};
  for (const std::string& arg : GetParam().args) {
    args.push_back(arg[0] == '@' ? (scratch.Path() / arg.substr(1)).string() : arg);
  }
  const std::vector<std::string> before = scratch.Names();
  ToolResult result = RunTool(args);
  EXPECT_EQ(result.exitStatus, 2);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  const std::string& named = GetParam().named;
  EXPECT_NE(result.err.find(named[0] == '@' ? (scratch.Path() / named.substr(1)).string() : named), std::string::npos)
      << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(scratch.Names(), before);
  EXPECT_TRUE(fs::exists(scratch / "mine" / "todo.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, FirmwareRefusesTest,
    ::testing::Values(
        Refused{"UnknownCard", {"--card", "hercules", "--out", "@out"}, "--card"},
        Refused{"NoCard", {"--out", "@out"}, "--card"}, Refused{"NoOut", {"--card", "std"}, "--out"},
        Refused{"DriverNotAnImage", {"--card", "std", "--out", "@out", "--driver", "@notes.txt"}, "@notes.txt"},
        Refused{"MissingProvider", {"--card", "std", "--out", "@out", "--provider", "@none.efi"}, "@none.efi"},
        Refused{"OutIsAFile", {"--card", "std", "--out", "@notes.txt"}, "@notes.txt"},
        Refused{"OutHoldsOtherFiles", {"--card", "std", "--out", "@mine"}, "@mine"},
        // A symbolic link to a folder is that folder.
        Refused{"OutLinksToAFolderWithOtherFiles",
                {"--card", "std", "--out", "@link"},
                "holds files that this command did not write (todo.txt)"},
        Refused{"CardGivenTwice", {"--card", "std", "--card", "ati-vga", "--out", "@out"}, "--card: given 2 times"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(FirmwareCommand, AMissingEmulatorIsNamedByItsPackage) {
  ScratchDir scratch;
  const char* path = std::getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  setenv("PATH", scratch.Path().c_str(), 1);  // no qemu-system-x86_64 there
  std::vector<std::string> args = {"firmware", "--card", "ati-vga", "--out", (scratch / "out").string()};
  for (const std::string& arg : Images()) args.push_back(arg);
  ToolResult result = RunTool(args);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(result.exitStatus, 2);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  EXPECT_NE(result.err.find("qemu-system-x86"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(scratch / "out"));
}

// With QEMU and openssl there but not sbsign, --secure-boot names the
// package that has it, before it writes anything.
TEST(FirmwareCommand, AMissingSigningToolIsNamedByItsPackage) {
  ScratchDir scratch;
  fs::create_directories(scratch / "bin");
  for (const char* program : {"qemu-system-x86_64", "openssl"}) {
    fs::create_symlink("/usr/bin/" + std::string(program), scratch / "bin" / program);
  }
  const char* path = std::getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  setenv("PATH", (scratch / "bin").c_str(), 1);
  std::vector<std::string> args = {"firmware",      "--card", "ati-vga",
                                   "--secure-boot", "--out",  (scratch / "out").string()};
  for (const std::string& arg : Images()) args.push_back(arg);
  ToolResult result = RunTool(args);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(result.exitStatus, 2);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  EXPECT_NE(result.err.find("sbsign is not installed: install the Debian package sbsigntool"), std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(scratch / "out"));
}

bool ShowsSomething(const fs::path& png) {
  std::optional<sim::Image> image = sim::ReadPng(png);
  if (!image) return false;
  for (uint8_t byte : image->Bytes()) {
    if (byte != 0) return true;
  }
  return false;
}

// The pictures and logs stay in the build folder, as every real-firmware
// test's do; the next run replaces them.
TEST(FirmwareCommand, OnATICardTheConsoleIsOnOurChildFromTheBootOn) {
  const fs::path out = FIRMWARE_RUN_OUT;
  std::vector<std::string> args = {"firmware", "--card", "ati-vga", "--out", out.string(), "--json"};
  for (const std::string& arg : Images()) args.push_back(arg);
  ToolResult result = RunTool(args);
  ASSERT_EQ(result.exitStatus, 0) << result.err << "\n(serial log in " << out << " when the run got that far)";
  nlohmann::json report = result.Json();
  EXPECT_EQ(report["command"], "firmware");
  EXPECT_EQ(report["exitStatus"], 0);
  EXPECT_EQ(report["qemuCard"], "ati-vga");
  EXPECT_FALSE(report["handedOver"]) << "the firmware has no driver of its own for this card";
  EXPECT_EQ(report["romInitialisations"], 1);
  EXPECT_GT(report["romInstructions"].get<uint64_t>(), 0u);
  EXPECT_FALSE(report["childModes"].empty());
  EXPECT_EQ(report["gopResolution"]["width"], 1280);
  EXPECT_EQ(report["gopResolution"]["height"], 800);
  EXPECT_EQ(report["consoleMode"], "100x31");
  EXPECT_FALSE(report["scrollSeconds"].is_null());
  for (const char* name : {"boot.png", "text.png", "scroll.png", "help.png", "mode-80x25.png"}) {
    EXPECT_TRUE(ShowsSomething(out / name)) << name << " is missing or black";
  }
  EXPECT_TRUE(fs::file_size(out / "serial.log") > 0);
  std::ifstream debug(out / "debug.log");
  std::string debugText((std::istreambuf_iterator<char>(debug)), std::istreambuf_iterator<char>());
  EXPECT_NE(debugText.find("ConOut names the video child"), std::string::npos) << debugText;

  // The report is one the schema of every command's JSON describes.
  ScratchDir scratch;
  std::ofstream(scratch / "report.json") << result.out;
  ToolResult valid = RunProgram("/usr/bin/python3", {LEGACY_VIDEO_SCHEMA_CHECK, "--schema", LEGACY_VIDEO_SCHEMA,
                                                     "--validate", (scratch / "report.json").string()});
  EXPECT_EQ(valid.exitStatus, 0) << valid.out << valid.err;
}

}  // namespace
}  // namespace tool_test
