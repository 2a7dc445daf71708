// The command line, the same for every command: the card as --bios FILE
// everywhere (and probe's FILE word), the built-in card without it, and
// every mistake answered in the tool's own words (exit status 2, one line
// naming the argument), never in the option library's. --version names the
// build.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// What CLI11 says in its own words; none of it may reach the user.
const char* const kLibraryPhrases[] = {
    "required but received", "were not expected", "was not expected", "not in {", "is required", "At Most", "At least",
    "Could not convert",     "The value",         "flag override"};

// One refused command line. Unlike the files of the bad input tests, a.json and b.json are not
// created here: the mistake has to be found in the words themselves. An empty name is filled in
// when the tests are instantiated.
struct BadLine {
  const char* name;
  std::vector<std::string> args;
  std::string named;  // what the one line must name
};

void PrintTo(const BadLine& line, std::ostream* out) { *out << line.name; }

// Needs no set-up of its own; it exists to carry the BadLine parameter.
class CommandLineTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(CommandLineTest, IsRefusedInTheToolsOwnWords) {
  const BadLine& line = GetParam();
  ToolResult result = RunTool(line.args);
  EXPECT_EQ(result.exitStatus, 2);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  const std::string said = result.ErrLines()[0];
  // rfind with position 0 can match at the start alone, so this asks whether the line begins with
  // the tool's name.
  EXPECT_EQ(said.rfind("legacy-video: ", 0), 0u) << said;
  EXPECT_NE(said.find(line.named), std::string::npos) << said;
  for (const char* phrase : kLibraryPhrases) {
    EXPECT_EQ(said.find(phrase), std::string::npos) << said;
  }
  // Looks for the exact word. A row with "--json=no" therefore takes the first branch and must
  // leave standard output empty, while "--json" given twice still gets its error as JSON.
  if (std::find(line.args.begin(), line.args.end(), "--json") == line.args.end()) {
    EXPECT_EQ(result.out, "");
  } else {
    EXPECT_EQ("legacy-video: " + result.Json()["error"].get<std::string>(), said);
  }
}

// Every command gets the same treatment for the same mistake.
std::vector<BadLine> BadLines() {
  // These seven rows have names of their own; the loop below adds nine each for run and modes and
  // eight for probe, 33 in all.
  std::vector<BadLine> lines = {
      {"UnknownCommand", {"frobnicate"}, "\"frobnicate\": not a command (run, modes, probe or firmware"},
      {"UnknownToolOption", {"--colour"}, "--colour"},
      {"ProbeWordTwice", {"probe", "a.json", "b.json"}, "\"b.json\""},
      {"ProbeCardTwice", {"probe", "a.json", "--bios", "b.json"}, "--bios b.json: the card is given twice"},
      {"RunModeWithoutValue", {"run", "--mode"}, "--mode: needs a value"},
      {"RunOutEmpty", {"run", "--out="}, "--out: needs a value"},
      {"FirmwareJsonTwice", {"firmware", "--json", "--card", "std", "--json"}, "--json: given 2 times; give it once"},
  };
  for (const char* command : {"run", "modes", "probe"}) {
    std::string c = command;
    lines.push_back({"", {c, "--bios", "a.json", "--bios", "b.json"}, "--bios: given 2 times; give it once"});
    lines.push_back({"", {c, "--bios"}, "--bios: needs a value (--bios FILE)"});
    lines.push_back({"", {c, "--colour"}, "--colour: not an option of " + c});
    lines.push_back({"", {c, "--vbe", "maybe"}, "--vbe maybe: expected on or off"});
    lines.push_back({"", {c, "--pci-id", "1234"}, "--pci-id"});
    lines.push_back({"", {c, "-x"}, "-x: not an option of " + c});
    lines.push_back({"", {c, "--json=no"}, "--json: takes no value"});
    lines.push_back({"", {c, "--json", "--json"}, "--json: given 2 times; give it once"});
    // A bare word after probe is its card file, so "extra" is a mistake for run and modes alone.
    if (c != "probe") {
      lines.push_back({"", {c, "extra"}, "\"extra\": unexpected; " + c + " takes no such word"});
    }
  }
  return lines;
}

// The suffix must be unique and hold no characters that gtest refuses. Generated rows take the
// command and their index in the whole list: the first one, after the seven named rows, is run_7.
INSTANTIATE_TEST_SUITE_P(Every, CommandLineTest, ::testing::ValuesIn(BadLines()),
                         [](const ::testing::TestParamInfo<BadLine>& info) {
                           std::string name = info.param.name;
                           if (name.empty()) {
                             name = info.param.args[0] + "_" + std::to_string(info.index);
                           }
                           return name;
                         });

TEST(CommandLine, ProbeTakesTheCardEitherWayAndTheBuiltInCardWithout) {
  const std::string profile = (ProfileDir() / "vbe20.json").string();
  json word = RunTool({"probe", profile, "--json"}).Json();
  json option = RunTool({"probe", "--bios", profile, "--json"}).Json();
  ASSERT_EQ(word["exitStatus"], 0) << word["error"];
  // The whole reports are compared, so the two ways of naming the card may not differ in any
  // field.
  EXPECT_EQ(word, option);
  EXPECT_EQ(word["card"]["source"], profile);

  json builtIn = RunTool({"probe", "--json"}).Json();
  json modes = RunTool({"modes", "--json"}).Json();
  // Neither command is given a card here, so both have to fall back to the same built-in one.
  EXPECT_EQ(builtIn["card"], modes["card"]);
  EXPECT_EQ(builtIn["card"]["kind"], "builtIn");
  EXPECT_EQ(builtIn["gopModes"], modes["gopModes"]) << "probe shows the driver's modes as modes does";

  // With VBE off the driver takes its VGA back-end, and the verdicts say so.
  json off = RunTool({"probe", "--vbe", "off", "--json"}).Json();
  EXPECT_EQ(off["exitStatus"], 0) << off["error"];
  EXPECT_EQ(off["vbeEnabled"], false);
  // Turning VBE off is not an error: the exit status stays 0, no mode qualifies, and the probe's
  // own verdicts must still agree with what the driver did.
  EXPECT_EQ(off["backend"], "vga");
  EXPECT_EQ(off["verdictsMatchDriver"], true);
  EXPECT_EQ(off["qualifyingModes"], 0);
  ToolResult text = RunTool({"probe", "--vbe", "off"});
  EXPECT_NE(text.out.find("passes, but VBE is off in setup"), std::string::npos) << text.out;
}

TEST(CommandLine, VersionNamesTheBuildsCommit) {
  ToolResult result = RunTool({"--version"});
  EXPECT_EQ(result.exitStatus, 0);
  std::smatch parts;
  // A match result points into the string it was made from, so the first line is kept in a
  // variable that outlives "parts".
  std::string line = result.out.substr(0, result.out.find('\n'));
  ASSERT_TRUE(std::regex_match(
      line, parts,
      std::regex(
          R"(legacy-video (\d+\.\d+\.\d+) \(commit ([0-9a-f]{12}(-modified)?|unknown: not built from a git checkout)\))")))
      << result.out;
  // The commit is the one the sources are at, as git says it.
  ToolResult git = RunProgram("/usr/bin/git", {"-C", LEGACY_VIDEO_SOURCE_DIR, "rev-parse", "--short=12", "HEAD"});
  // Where git cannot answer, for instance outside a checkout, the comparison is left out. Taking
  // 12 characters drops the line end from git's answer and a "-modified" suffix from the tool's,
  // so a build from changed sources passes too.
  if (git.exitStatus == 0) {
    EXPECT_EQ(parts[2].str().substr(0, 12), git.out.substr(0, 12));
  }
  json report = RunTool({"modes", "--json"}).Json();
  // parts[1] is the version number in the text, which the JSON report has to repeat.
  EXPECT_EQ(report["tool"]["version"], parts[1].str());
}

TEST(CommandLine, EveryCommandHasHelp) {
  // The first element spells out its type so that the braced list has one from which the loop can
  // deduce its own.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--help"}, {"run", "--help"}, {"modes", "--help"}, {"probe", "--help"}}) {
    ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitStatus, 0) << args.front();
    EXPECT_NE(result.out.find("Usage:"), std::string::npos) << result.out;
    // Two words mean the help of one command, which must list the shared options. The tool's
    // general help is asked just for its usage line.
    if (args.size() == 2) {
      for (const char* option : {"--bios", "--pci-id", "--monitor", "--vbe", "--driver", "--edid-out", "--json"}) {
        EXPECT_NE(result.out.find(option), std::string::npos) << args.front() << " lacks " << option;
      }
    }
  }
}

}  // namespace
}  // namespace tool_test
