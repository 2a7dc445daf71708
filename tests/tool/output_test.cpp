// Where the tool writes: --out DIR and --edid-out FILE. A folder or file
// that cannot be used is bad input (exit status 2, one line about DIR or
// FILE itself, nothing written); a symbolic link to a folder is that
// folder; a disk that fills up while the tool writes is a failure (exit
// status 1) that names the file and says "No space left on device", and
// leaves nothing behind.
//
// The read-only and the full file system are small tmpfs mounts in a mount
// namespace of the tool's own (root, or user namespaces, are needed; where
// neither is there, those cases are skipped and say so). A full device is
// also /dev/full, which every Linux system has, for a file and for
// standard output alike.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Exit status 2, one line naming `named`, containing `says`.
void ExpectBadInput(const ToolResult& result, const std::string& named, const std::string& says) {
  EXPECT_EQ(result.exitStatus, 2) << result.err;
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("beside"), std::string::npos) << "the message is about the folder itself: " << result.err;
}

TEST(OutputFolder, ASymbolicLinkToAFolderIsThatFolder) {
  ScratchDir scratch;
  fs::create_directory(scratch / "pictures");
  fs::create_directory_symlink("pictures", scratch / "link");
  ToolResult result = RunTool({"run", "--mode", "0", "--out", (scratch / "link").string()});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(fs::is_symlink(scratch / "link")) << "the link stays a link";
  EXPECT_EQ(Names(scratch / "link"),
            (std::vector<std::string>{"edid.bin", "mode-00-640x480x24.png", "text-after-disconnect.png"}));
  EXPECT_EQ(scratch.Names(), (std::vector<std::string>{"link", "pictures"})) << "no temporary folder is left";
}

TEST(OutputFolder, AnEmptyNameIsBadInput) {
  ScratchDir scratch;
  ExpectBadInput(RunTool({"run", "--out", ""}), "--out", "needs a value");
}

TEST(OutputFolder, AFolderWithoutWritePermissionIsBadInput) {
  ScratchDir scratch;
  fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::path locked = scratch / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::path out = locked / "out";
  Sandbox asNobody;
  asNobody.unprivileged = true;
  ToolResult result = RunTool({"run", "--out", out.string()}, asNobody);
  if (result.sandboxUnavailable) {
    GTEST_SKIP() << result.err;
  }
  ExpectBadInput(result, "--out " + out.string(), "cannot be created: Permission denied");
  EXPECT_TRUE(Names(locked).empty());
}

TEST(OutputFolder, AReadOnlyFileSystemIsBadInput) {
  ScratchDir scratch;
  fs::path mount = scratch / "readonly";
  fs::create_directory(mount);
  Sandbox readOnly;
  readOnly.tmpfsAt = mount;
  readOnly.readOnly = true;
  fs::path out = mount / "out";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"run", "--out", out.string()},
                                               {"modes", "--edid-out", (mount / "edid.bin").string()}}) {
    ToolResult result = RunTool(args, readOnly);
    if (result.sandboxUnavailable) {
      GTEST_SKIP() << result.err;
    }
    ExpectBadInput(result, args[2], "Read-only file system");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.leftOnTmpfs, std::vector<std::string>{});
  }
}

TEST(OutputFolder, AFullDiskNamesTheFileAndLeavesNothing) {
  ScratchDir scratch;
  fs::path mount = scratch / "small";
  fs::create_directory(mount);
  Sandbox small;
  small.tmpfsAt = mount;
  small.tmpfsBytes = 4 * 1024;  // one page: less than the first picture
  ToolResult result = RunTool({"run", "--mode", "0", "--out", (mount / "out").string(), "--json"}, small);
  if (result.sandboxUnavailable) {
    GTEST_SKIP() << result.err;
  }
  EXPECT_EQ(result.exitStatus, 1);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  EXPECT_EQ(result.ErrLines()[0], "legacy-video: " + (mount / "out" / "mode-00-640x480x24.png").string() +
                                      ": cannot write: No space left on device");
  json report = result.Json();
  EXPECT_EQ(report["exitStatus"], 1);
  EXPECT_EQ(report["error"], result.ErrLines()[0].substr(std::string("legacy-video: ").size()));
  EXPECT_EQ(result.leftOnTmpfs, std::vector<std::string>{}) << "no temporary folder, no half output";

  // The same run with room to spare: the listing sees what a run leaves.
  small.tmpfsBytes = 4 << 20;
  ToolResult roomy = RunTool({"run", "--mode", "0", "--out", (mount / "out").string()}, small);
  ASSERT_EQ(roomy.exitStatus, 0) << roomy.err;
  EXPECT_EQ(roomy.leftOnTmpfs, (std::vector<std::string>{"out", "out/edid.bin", "out/mode-00-640x480x24.png",
                                                         "out/text-after-disconnect.png"}));
}

TEST(OutputFile, AFullDeviceNamesTheFile) {
  ToolResult result = RunTool({"modes", "--edid-out", "/dev/full"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.ErrLines(),
            std::vector<std::string>{"legacy-video: /dev/full: cannot write: No space left on device"});
}

TEST(OutputFile, AFolderOrAMissingFolderIsBadInput) {
  ScratchDir scratch;
  ExpectBadInput(RunTool({"modes", "--edid-out", scratch.Path().string()}), "--edid-out", "is a folder");
  ExpectBadInput(RunTool({"modes", "--edid-out", (scratch / "no" / "edid.bin").string()}), "--edid-out",
                 "does not exist");
  EXPECT_TRUE(scratch.Names().empty());
}

// A report that cannot be written is a failure: a script that sends it to
// a full disk hears of it.
TEST(StandardOutput, AFullDeviceIsAFailureThatSaysSo) {
  const std::vector<std::vector<std::string>> commands = {
      {"modes"},     {"modes", "--json"},    {"run", "--vbe", "off", "--json"}, {"probe"}, {"--help"},
      {"--version"}, {"firmware", "--help"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ToolResult result = RunProgram(LEGACY_VIDEO_TOOL, args, "/dev/full");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.ErrLines(), std::vector<std::string>{"legacy-video: standard output: No space left on device"});
  }
  // Bad input stays the failure the user hears of.
  ToolResult refused = RunProgram(LEGACY_VIDEO_TOOL, {"modes", "--vbe", "maybe", "--json"}, "/dev/full");
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.ErrLines(), std::vector<std::string>{"legacy-video: --vbe maybe: expected on or off"});
}

// A file name that is not UTF-8 goes into the JSON with its other bytes as
// \xNN, and the JSON is still JSON.
TEST(Json, NamesThatAreNotUtf8ShowTheirBytesEscaped) {
  ScratchDir scratch;
  const fs::path out = scratch / "pict\xFFures";
  const fs::path card = scratch / "card\xC3(.json";
  fs::copy_file(ProfileDir() / "vbe20.json", card);
  ToolResult result = RunTool({"run", "--bios", card.string(), "--mode", "0", "--out", out.string(), "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  json report = result.Json();
  EXPECT_EQ(report["outDir"], (scratch / "pict\\xffures").string());
  EXPECT_EQ(report["card"]["source"], (scratch / "card\\xc3(.json").string());
  EXPECT_TRUE(fs::exists(out / "text-after-disconnect.png"));
  // A name that is UTF-8 stays as it is.
  const fs::path accented = scratch / "caf\xC3\xA9";
  result = RunTool({"run", "--vbe", "off", "--out", accented.string(), "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.Json()["outDir"], accented.string());
}

}  // namespace
}  // namespace tool_test
