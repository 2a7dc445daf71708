// legacy-video firmware run as a user runs it: refused input the tool's
// way (exit status 2, one line naming what is wrong, nothing written), a
// missing emulator named by its Debian package, KVM that cannot run named
// as such, a run cut short by --timeout, and real boots of OVMF under
// QEMU/TCG (FirmwareBoot, labelled `firmware` in ctest): on ati-vga, the
// card the firmware has no driver for, whose screenshots show the
// firmware's console drawn through our GOP; on std with its video BIOS
// given as a file (--rom); on std without a Legacy BIOS provider, which
// fails naming the firmware's own driver that kept the card. Each boot
// takes 20-50 s; they are separate tests, so that ctest runs them side by
// side. Their --timeout is under their ctest TIMEOUT
// (tests/tool/CMakeLists.txt), so that a boot that hangs fails naming its
// step and what it waited for.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "sim/hw/image.h"
#include "tests/tool/schema_check.h"
#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;

const char kOvmfDir[] = "/usr/share/OVMF";
// The whole boot's --timeout: a fifth of it on two busy cores, and less
// than the ctest TIMEOUT of the FirmwareBoot tests.
const char kBootTimeout[] = "240";

// Flags naming the built driver and provider images. Both tests that get past the argument checks
// append these to their own arguments, while the refusal cases leave them out unless a bad image
// path is the point.
std::vector<std::string> Images() { return {"--driver", LEGACY_VIDEO_EFI, "--provider", LEGACY_BIOS_PROVIDER_EFI}; }

struct Refused {
  const char* name;
  // Only a leading "@" is replaced: "@out" becomes the path of "out" inside the scratch folder,
  // which does not exist until the test runs.
  std::vector<std::string> args;  // "@" stands for the scratch folder
  // Text that the error line must contain; a leading "@" is expanded as in args, so a path is
  // compared in full.
  std::string named;
};

// GoogleTest finds this overload through the type's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const Refused& input, std::ostream* out) { *out << input.name; }

class FirmwareRefusesTest : public ::testing::TestWithParam<Refused> {};

TEST_P(FirmwareRefusesTest, ExitsWithTwoAndOneLineAndWritesNothing) {
  ScratchDir scratch;
  std::ofstream(scratch / "notes.txt") << "not an image\n";
  fs::create_directory(scratch / "mine");
  std::ofstream(scratch / "mine" / "todo.txt") << "keep me\n";
  // The target is relative, so it resolves from the link's own folder, to "mine" beside it.
  fs::create_directory_symlink("mine", scratch / "link");
  std::vector<std::string> args = {"firmware"};
  for (const std::string& arg : GetParam().args) {
    args.push_back(arg[0] == '@' ? (scratch.Path() / arg.substr(1)).string() : arg);
  }
  // Taken after the fixtures are made, so any difference after the run is the tool's doing.
  const std::vector<std::string> before = scratch.Names();
  ToolResult result = RunTool(args);
  EXPECT_EQ(result.exitStatus, 2);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  const std::string& named = GetParam().named;
  EXPECT_NE(result.err.find(named[0] == '@' ? (scratch.Path() / named.substr(1)).string() : named), std::string::npos)
      << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(scratch.Names(), before);
  // The listing is compared by name, so the file inside "mine" is checked on its own: a refused
  // run must not clear the folder it was given.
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
        Refused{"CardGivenTwice", {"--card", "std", "--card", "ati-vga", "--out", "@out"}, "--card: given 2 times"},
        Refused{
            "MissingDriver", {"--card", "std", "--out", "@out", "--driver", "@none.efi"}, "@none.efi: no such file"},
        Refused{"OvmfIsNoFolder", {"--card", "std", "--out", "@out", "--ovmf", "@notes.txt"}, "--ovmf"},
        Refused{"OvmfFolderWithoutFirmware",
                {"--card", "std", "--out", "@out", "--ovmf", "@mine"},
                "no OVMF build in it (OVMF_CODE_4M.fd with OVMF_VARS_4M.fd"},
        Refused{
            "UnknownAccel", {"--card", "std", "--out", "@out", "--accel", "hvf"}, "--accel hvf: expected kvm or tcg"},
        Refused{"TimeoutZero", {"--card", "std", "--out", "@out", "--timeout", "0"}, "--timeout 0: expected a whole"},
        Refused{"TimeoutInWords", {"--card", "std", "--out", "@out", "--timeout", "1m"}, "--timeout 1m"},
        Refused{"QuietTwice", {"--card", "std", "--out", "@out", "--quiet", "--quiet"}, "--quiet: given 2 times"},
        Refused{"RomMissing", {"--card", "std", "--out", "@out", "--rom", "@none.rom"}, "@none.rom: no such file"},
        Refused{"RomNotAnOptionRom",
                {"--card", "std", "--out", "@out", "--rom", "@notes.txt"},
                "no video BIOS for the card std: image at 0x0: header runs past the end of the ROM"},
        Refused{"RomForAnotherCard",
                {"--card", "ati-vga", "--out", "@out", "--rom", EMU_SEABIOS_DIR "/vgabios-stdvga.bin"},
                "made for 0x1234:0x1111, not for this device 0x1002:0x5159"},
        Refused{"RomUnderSecureBoot",
                {"--card", "std", "--out", "@out", "--rom", EMU_SEABIOS_DIR "/vgabios-stdvga.bin", "--secure-boot"},
                "not with --secure-boot"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(FirmwareCommand, AMissingEmulatorIsNamedByItsPackage) {
  ScratchDir scratch;
  const char* path = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = path != nullptr ? path : "";
  setenv("PATH", scratch.Path().c_str(), 1);  // no qemu-system-x86_64 there
  std::vector<std::string> args = {"firmware", "--card", "ati-vga", "--out", (scratch / "out").string()};
  for (const std::string& arg : Images()) args.push_back(arg);
  ToolResult result = RunTool(args);
  // Put back before the first assertion, since a failing ASSERT leaves the test at once and later
  // tests in this process would inherit the changed PATH.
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

// KVM that cannot run is bad input, named as such, before anything runs.
// Here that is KVM for a user without access to /dev/kvm (nobody, when the
// test runs as root), or a machine without it.
TEST(FirmwareCommand, KvmThatCannotRunIsNamedAsSuch) {
  ScratchDir scratch;
  Sandbox sandbox;
  sandbox.unprivileged = geteuid() == 0;
  if (!sandbox.unprivileged && access("/dev/kvm", R_OK | W_OK) == 0) {
    GTEST_SKIP() << "KVM runs for this user: nothing to refuse";
  }
  ToolResult result =
      RunTool({"firmware", "--card", "std", "--out", (scratch / "out").string(), "--accel", "kvm"}, sandbox);
  if (result.sandboxUnavailable) GTEST_SKIP() << result.err;
  EXPECT_EQ(result.exitStatus, 2);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  EXPECT_EQ(result.ErrLines()[0].rfind("legacy-video: --accel kvm: KVM cannot run here: /dev/kvm: ", 0), 0u)
      << result.err;
  EXPECT_NE(result.err.find("; --accel tcg runs without it"), std::string::npos) << result.err;
  EXPECT_TRUE(scratch.Names().empty());
}

// Where /dev/kvm opens, KVM may still not run the guest (a nested KVM that
// cannot run OVMF's reset code stops the machine at once): the run then
// fails at once, saying so, rather than waiting out its time-outs; where
// KVM works, the run is an ordinary one.
TEST(FirmwareBoot, KvmThatCannotRunTheGuestIsNamedAsSuch) {
  if (access("/dev/kvm", R_OK | W_OK) != 0) GTEST_SKIP() << "no KVM for this user: the refusal above covers it";
  ScratchDir scratch;
  std::vector<std::string> args = {"firmware", "--card", "std",     "--out",     (scratch / "out").string(),
                                   "--accel",  "kvm",    "--quiet", "--timeout", "120"};
  for (const std::string& arg : Images()) args.push_back(arg);
  ToolResult result = RunTool(args);
  if (result.exitStatus == 0) return;
  EXPECT_EQ(result.exitStatus, 1);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  EXPECT_NE(result.err.find("KVM could not run the guest"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("--accel tcg runs without it"), std::string::npos) << result.err;
}

// A picture that is missing or cannot be read counts as showing nothing, and so does one whose
// bytes are all zero; a single other byte is enough to pass.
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
TEST(FirmwareBoot, OnATICardTheConsoleIsOnOurChildFromTheBootOn) {
  const fs::path out = FIRMWARE_RUN_OUT;
  std::vector<std::string> args = {"firmware", "--card", "ati-vga", "--out", out.string(), "--json",
                                   "--ovmf",   kOvmfDir, "--accel", "tcg",   "--timeout",  kBootTimeout};
  for (const std::string& arg : Images()) args.push_back(arg);
  ToolResult result = RunTool(args);
  ASSERT_EQ(result.exitStatus, 0) << result.err << "\n(serial log in " << out << " when the run got that far)";
  nlohmann::json report = result.Json();
  EXPECT_EQ(report["command"], "firmware");
  EXPECT_EQ(report["exitStatus"], 0);
  EXPECT_EQ(report["qemuCard"], "ati-vga");
  EXPECT_EQ(report["accel"], "tcg");
  EXPECT_EQ(fs::path(report["firmware"].get<std::string>()).parent_path(), fs::path(kOvmfDir));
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
  // A screen of text, then the screen after one screen of scrolling: the
  // next 31 lines.
  EXPECT_NE(sim::ReadPng(out / "text.png"), sim::ReadPng(out / "scroll.png"));
  EXPECT_TRUE(fs::file_size(out / "serial.log") > 0);
  std::ifstream debug(out / "debug.log");
  std::string debugText((std::istreambuf_iterator<char>(debug)), std::istreambuf_iterator<char>());
  EXPECT_NE(debugText.find("ConOut names the video child"), std::string::npos) << debugText;

  // Each step on standard error as it starts, with the time since the start.
  std::vector<std::string> steps = result.ErrLines();
  ASSERT_GE(steps.size(), 5u) << result.err;
  for (const std::string& step : steps) {
    EXPECT_TRUE(std::regex_match(step, std::regex(R"(\[ *\d+\.\d s\] .+)"))) << step;
  }
  EXPECT_NE(steps.front().find("starting QEMU"), std::string::npos) << steps.front();
  EXPECT_NE(steps.back().find("] done"), std::string::npos) << steps.back();

  // The report is one the schema of every command's JSON describes.
  ExpectSchemaValid(result.out);
}

// A video BIOS from a file instead of the card's own ROM: the provider
// takes it from the run's disk (the variable the first boot's shell set),
// and the shell runs on our GOP after the hand-over from the firmware's
// own driver.
TEST(FirmwareBoot, StdRunsTheShellOnOurGopWithItsVideoBiosFromAFile) {
  const fs::path out = FIRMWARE_ROM_RUN_OUT;
  const std::string rom = EMU_SEABIOS_DIR "/vgabios-stdvga.bin";
  std::vector<std::string> args = {"firmware", "--card", "std",     "--out",     out.string(), "--rom",
                                   rom,        "--json", "--quiet", "--timeout", kBootTimeout};
  for (const std::string& arg : Images()) args.push_back(arg);
  ToolResult result = RunTool(args);
  ASSERT_EQ(result.exitStatus, 0) << result.err << "\n(logs in " << out << ")";
  nlohmann::json report = result.Json();
  EXPECT_EQ(report["romFile"], rom);
  EXPECT_TRUE(report["handedOver"]) << "the firmware's own driver had std at boot";
  EXPECT_EQ(report["romInitialisations"], 1);
  EXPECT_FALSE(report["childModes"].empty());
  const auto& lines = report["providerLines"];
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const nlohmann::json& line) {
    return line.get<std::string>().find("video ROM from the file \\video.rom") != std::string::npos;
  })) << lines;
  EXPECT_TRUE(ShowsSomething(out / "help.png"));
  ExpectSchemaValid(result.out);
}

// Without a Legacy BIOS provider (LegacyVideo.efi in its place) our driver
// cannot start: the firmware's own driver keeps std, and the command says
// so instead of reporting that driver's modes and scrolling as ours. Its
// logs still go to --out, for a look.
TEST(FirmwareBoot, WhenOurDriverMakesNoChildTheRunFailsNamingWhoseGopItIs) {
  ScratchDir scratch;
  const fs::path out = scratch / "out";
  ToolResult result = RunTool({"firmware", "--card", "std", "--out", out.string(), "--driver", LEGACY_VIDEO_EFI,
                               "--provider", LEGACY_VIDEO_EFI, "--quiet", "--json", "--timeout", kBootTimeout});
  EXPECT_EQ(result.exitStatus, 1);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  const std::string line = result.ErrLines()[0];
  EXPECT_NE(line.find("LegacyVideo.efi made no child on the card: the GOP on it is QEMU Video Driver's (Drv["),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("the ROM's initialisation was not seen on the debug port"), std::string::npos) << line;
  nlohmann::json report = result.Json();
  EXPECT_EQ("legacy-video: " + report["error"].get<std::string>(), line);
  EXPECT_EQ(report["exitStatus"], 1);
  EXPECT_EQ(report["handedOver"], false);
  EXPECT_EQ(report["romInitialisations"], 0);
  EXPECT_EQ(report["childModes"], nlohmann::json::array());
  EXPECT_TRUE(report["scrollSeconds"].is_null());
  EXPECT_TRUE(fs::file_size(out / "serial.log") > 0);
  EXPECT_TRUE(fs::exists(out / "debug.log"));
  EXPECT_EQ(scratch.Names(), std::vector<std::string>{"out"});
  ExpectSchemaValid(result.out);
}

// --timeout cuts a run short: exit status 1 saying where it was, QEMU
// ended, the temporary folder gone and the logs in --out. One second: a
// fast machine brings OVMF under TCG to the shell's countdown in about
// three.
TEST(FirmwareCommand, ARunLongerThanItsTimeoutFailsSayingWhereItWas) {
  ScratchDir scratch;
  const fs::path out = scratch / "out";
  const fs::path tmp = scratch / "tmp";
  fs::create_directory(tmp);
  const char* saved = std::getenv("TMPDIR");
  const std::string before = saved != nullptr ? saved : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  std::vector<std::string> args = {"firmware", "--card", "ati-vga", "--out", out.string(), "--timeout", "1", "--quiet"};
  for (const std::string& arg : Images()) args.push_back(arg);
  ToolResult result = RunTool(args);
  saved != nullptr ? setenv("TMPDIR", before.c_str(), 1) : unsetenv("TMPDIR");
  EXPECT_EQ(result.exitStatus, 1);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  EXPECT_NE(result.err.find("ati-vga: --timeout 1 s ran out while waiting for the shell's startup countdown (see " +
                            (out / "serial.log").string() + ")"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::exists(out / "serial.log"));
  EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary folder is left";
}

}  // namespace
}  // namespace tool_test
