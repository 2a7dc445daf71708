// Bad input is refused the same way everywhere: exit status 2, one line on
// standard error that names the file or the argument, nothing on standard
// output and nothing written.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the tool is started. Binary mode and the string's own length keep zero bytes and line
// ends as given.
void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// One refused command line. The table is built before a scratch folder exists, so paths carry "@"
// and are completed inside the running test, in the arguments by Args() and in the expected text
// by the first test.
struct BadInput {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the scratch folder
  std::string named;              // what the one line must name
};

// gtest finds this by argument-dependent lookup and shows the case name in a failure, not a dump
// of the object's bytes.
void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

// A file name in the scratch folder longer than a file system takes (255
// bytes). Appended piece by piece: GCC 12 warns of an overlapping copy in
// "@" + std::string(...) (-Wrestrict) that cannot happen.
std::string LongName(const char* extension) { return std::string("@").append(300, 'a').append(extension); }

// Each test gets a fresh scratch folder with the full set of files, so a case can run alone or in
// any order. Files that the table calls missing, and the folder "no", must stay out of SetUp().
class BadInputTest : public ::testing::TestWithParam<BadInput> {
 protected:
  void SetUp() override {
    WriteFile(scratch_ / "neither.txt", "hello, not a card\n");
    WriteFile(scratch_ / "syntax.json", "{\"name\": \"card\",\n  \"pci\": }\n");
    WriteFile(scratch_ / "field.json", "{\"name\": \"card\", \"pci\": 3}\n");
    // The explicit length 4 and the 508 zeros make 512 bytes. The row that uses this file expects
    // --pci-id to be named, so the file must not be what is refused first.
    WriteFile(scratch_ / "rom.bin", std::string("\x55\xAA\x40\xCB", 4) + std::string(508, '\0'));
    WriteFile(scratch_ / "empty.json", "");
    WriteFile(scratch_ / "comment.json", "// my card\n{\"name\": \"card\"}\n");
    WriteFile(scratch_ / "late.json", "{\n  \"name\": \"card\",\n  \"pci\": {\"vendorId\" \"0x1234\"}\n}\n");
    WriteFile(scratch_ / "monitor.bin", std::string(100, '\0'));
    // The link's target is its own name, read relative to the scratch folder, so following it ends
    // in the system's "too many levels" error and not in "no such file".
    fs::create_symlink("loop.json", scratch_ / "loop.json");
  }
  // Completes the "@" arguments: "@no/such/out" becomes the path no/such/out below the scratch
  // folder, whether or not anything exists there.
  std::vector<std::string> Args(const std::vector<std::string>& args) const {
    std::vector<std::string> expanded;
    for (const std::string& arg : args) {
      // An empty argument is passed on unchanged, since reading index 0 of an empty std::string
      // gives the zero character.
      expanded.push_back(arg[0] == '@' ? (scratch_.Path() / arg.substr(1)).string() : arg);
    }
    return expanded;
  }
  ScratchDir scratch_;
};

TEST_P(BadInputTest, ExitsWithTwoAndOneLineAndWritesNothing) {
  const BadInput& input = GetParam();
  // SetUp() has already filled the folder, so "nothing written" is checked as the same list of
  // names before and after the run.
  std::vector<std::string> before = scratch_.Names();
  ToolResult result = RunTool(Args(input.args));
  EXPECT_EQ(result.exitStatus, 2);
  std::vector<std::string> lines = result.ErrLines();
  // This must stop the test, since lines[0] is read below.
  ASSERT_EQ(lines.size(), 1u) << result.err;
  std::string named = input.named;
  // Puts the folder into the expected text where "@" stands, keeping the words around it:
  // "--edid-out @no/edid.bin" becomes "--edid-out", a space, the scratch path and "/no/edid.bin".
  // Args() joins the same folder, so both sides spell the path alike.
  for (size_t at = named.find('@'); at != std::string::npos; at = named.find('@', at + 1)) {
    named.replace(at, 1, scratch_.Path().string() + "/");
  }
  EXPECT_NE(lines[0].find(named), std::string::npos) << lines[0];
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(scratch_.Names(), before) << "the --out folder, or a temporary one, was created";
}

// Each row runs through both parameterized tests of the fixture. A row's name becomes part of the
// test name, so it must be unique and made of letters and digits. The rows with LongName() expect
// just the tail of the message, without the 305-byte file name.
INSTANTIATE_TEST_SUITE_P(
    Refused, BadInputTest,
    ::testing::Values(
        BadInput{"MissingFile", {"run", "--bios", "@missing.json", "--out", "@out"}, "@missing.json"},
        BadInput{"MissingFileForModes", {"modes", "--bios", "@missing.json"}, "@missing.json"},
        BadInput{"MissingFileForProbe", {"probe", "@missing.json"}, "@missing.json"},
        BadInput{"NeitherProfileNorRom", {"run", "--bios", "@neither.txt", "--out", "@out"}, "@neither.txt"},
        BadInput{"EmptyFile", {"modes", "--bios", "@empty.json"}, "@empty.json"},
        BadInput{"ProfileSyntaxError", {"run", "--bios", "@syntax.json", "--out", "@out"}, "@syntax.json"},
        BadInput{"ProfileFieldError", {"probe", "@field.json"}, "'pci'"},
        BadInput{"MalformedPciId", {"run", "--bios", "@rom.bin", "--pci-id", "1234", "--out", "@out"}, "--pci-id"},
        BadInput{"PciIdNotHex", {"modes", "--pci-id", "12G4:1111"}, "--pci-id"},
        BadInput{"DriverNotAnImage", {"run", "--driver", "@neither.txt", "--out", "@out"}, "@neither.txt"},
        BadInput{"MissingDriver", {"modes", "--driver", "@missing.efi"}, "@missing.efi"},
        BadInput{"UnknownGeometry", {"run", "--mode", "9999x1", "--out", "@out"}, "--mode 9999x1"},
        BadInput{"UnknownModeNumber", {"run", "--mode", "9999", "--out", "@out"}, "--mode 9999"},
        BadInput{"MalformedMode", {"run", "--mode", "big", "--out", "@out"}, "--mode big"},
        BadInput{"VbeMaybe", {"run", "--vbe", "maybe", "--out", "@out"}, "--vbe"},
        BadInput{"UnknownOption", {"modes", "--colour"}, "--colour"},
        BadInput{"OutInMissingFolder", {"run", "--out", "@no/such/out"}, "@no/such/out"},
        BadInput{"NoCommand", {}, "command"},
        BadInput{"CommentAtTheTop", {"modes", "--bios", "@comment.json"}, "@comment.json:1:1: a comment"},
        BadInput{"SyntaxErrorFurtherDown", {"probe", "@late.json"}, "@late.json:3:29: syntax error"},
        BadInput{"MonitorNotAnEdid", {"run", "--monitor", "@monitor.bin", "--out", "@out"}, "@monitor.bin"},
        BadInput{"BiosModeNotOnTheCard", {"run", "--mode", "0x999", "--out", "@out"}, "--mode 0x999"},
        BadInput{"EdidOutInMissingFolder", {"modes", "--edid-out", "@no/edid.bin"}, "--edid-out @no/edid.bin"},
        // A name the system cannot follow says why, not "no such file".
        BadInput{"CardIsASymbolicLinkLoop",
                 {"modes", "--bios", "@loop.json"},
                 "@loop.json: cannot be read: Too many levels of symbolic links"},
        BadInput{"MonitorIsASymbolicLinkLoop",
                 {"probe", "--monitor", "@loop.json"},
                 "@loop.json: cannot be read: Too many levels of symbolic links"},
        BadInput{"DriverIsASymbolicLinkLoop",
                 {"modes", "--driver", "@loop.json"},
                 "@loop.json: cannot be read: Too many levels of symbolic links"},
        BadInput{"CardNameTooLong", {"run", "--bios", LongName(".json")}, ": cannot be read: File name too long"},
        BadInput{
            "MonitorNameTooLong", {"modes", "--monitor", LongName(".bin")}, ": cannot be read: File name too long"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// With --json, bad input still gives the one line and exit status 2, and
// standard output a JSON object that says the same.
TEST_P(BadInputTest, WithJsonPrintsTheErrorAsJson) {
  const BadInput& input = GetParam();
  if (input.args.empty()) {
    return;  // no command, so no --json either
  }
  std::vector<std::string> args = Args(input.args);
  // Added at the end so that args[0] stays the command, which the last check compares with the
  // report.
  args.push_back("--json");
  ToolResult result = RunTool(args);
  EXPECT_EQ(result.exitStatus, 2);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  nlohmann::json report = result.Json();
  EXPECT_EQ(report["exitStatus"], 2);
  // The report holds the message without the "legacy-video: " that standard error puts in front.
  EXPECT_EQ("legacy-video: " + report["error"].get<std::string>(), result.ErrLines()[0]);
  EXPECT_EQ(report["command"], input.args[0]);
}

TEST(BadInput, AProfileWithAByteOrderMarkIsRead) {
  ScratchDir scratch;
  std::ifstream in(ProfileDir() / "vbe20.json", std::ios::binary);
  // The empty braces are the end-of-stream iterator, so this reads the whole profile as it is on
  // disk.
  std::string profile{std::istreambuf_iterator<char>(in), {}};
  fs::path marked = scratch / "marked.json";
  // The same bytes under another extension, so that reading past the mark cannot depend on the
  // name ending in .json.
  fs::path unnamed = scratch / "marked.profile";
  WriteFile(marked, "\xEF\xBB\xBF" + profile);
  WriteFile(unnamed, "\xEF\xBB\xBF" + profile);
  // The unmarked profile gives the reference. Modes and card name are compared, not whole reports,
  // because the three runs are given different paths.
  nlohmann::json plain = RunTool({"modes", "--bios", (ProfileDir() / "vbe20.json").string(), "--json"}).Json();
  for (const fs::path& file : {marked, unnamed}) {
    ToolResult result = RunTool({"modes", "--bios", file.string(), "--json"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    nlohmann::json report = result.Json();
    EXPECT_EQ(report["gopModes"], plain["gopModes"]);
    EXPECT_EQ(report["card"]["name"], plain["card"]["name"]);
  }
  // And a syntax error after the mark is placed in characters, not bytes.
  fs::path broken = scratch / "broken.json";
  // The stray brace is the tenth character of {"name": }. Counted in bytes with the three-byte
  // mark it would be at 13.
  WriteFile(broken, "\xEF\xBB\xBF{\"name\": }");
  ToolResult result = RunTool({"modes", "--bios", broken.string()});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.err.find(broken.string() + ":1:10: "), std::string::npos) << result.err;
}

TEST(BadOutput, AFolderWithOtherFilesIsLeftAlone) {
  ScratchDir scratch;
  fs::path out = scratch / "notes";
  fs::create_directory(out);
  WriteFile(out / "todo.txt", "keep me");
  ToolResult result = RunTool({"run", "--out", out.string()});
  EXPECT_EQ(result.exitStatus, 2);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  EXPECT_NE(result.err.find(out.string()), std::string::npos) << result.err;
  EXPECT_EQ(scratch.Names(), std::vector<std::string>{"notes"});
  std::ifstream kept(out / "todo.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
}

}  // namespace
}  // namespace tool_test
