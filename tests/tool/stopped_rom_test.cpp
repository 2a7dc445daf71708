// Option ROMs whose calls the emulator stops, or that do nothing when
// called: every command says which call was stopped and why, gives the
// driver's fallback its real reason, and run --out still writes what it
// can, saying which pictures the display could not give.
#include <gtest/gtest.h>

#include <regex>

#include "tests/emu/tiny_rom.h"
#include "tests/tool/schema_check.h"
#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint8_t kFarReturn = 0xCB;
constexpr uint8_t kInterruptReturn = 0xCF;
const emu_test::Code kJumpToItself = {0xEB, 0xFE};

// A ROM that hooks INT 10h with `handler` and returns from its
// initialisation.
std::vector<uint8_t> RomWithHandler(const emu_test::Code& handler) {
  emu_test::Code init = emu_test::HookInt10();
  init.push_back(kFarReturn);
  return emu_test::TinyRom(init, handler);
}

// Each of its calls runs the whole instruction budget, a third of a second:
// the test asks each command once, for its text or its JSON.
TEST(StoppedRom, ACallThatNeverReturnsIsNamedWithItsReasonByEveryCommand) {
  ScratchDir scratch;
  const fs::path rom = scratch / "loops.rom";
  WriteBytes(rom, RomWithHandler(kJumpToItself));
  const std::string reason = "budget exhausted: ran past its budget of 20000000 instructions at C000:0100";
  const std::string stop = "INT 10h 4F00h: " + reason;

  // The text: the stopped calls, and the fallback's real reason.
  ToolResult modes = RunTool({"modes", "--bios", rom.string()});
  ToolResult probe = RunTool({"probe", rom.string()});
  for (const ToolResult* text : {&modes, &probe}) {
    ASSERT_EQ(text->exitStatus, 0) << text->err;
    EXPECT_NE(text->out.find("\nROM calls the emulator stopped"), std::string::npos) << text->out;
    EXPECT_NE(text->out.find("\n  " + stop + " ("), std::string::npos) << "with its count: " << text->out;
    EXPECT_EQ(text->out.find("not VBE 2.0"), std::string::npos) << "a wrong reason: " << text->out;
  }
  EXPECT_NE(modes.out.find("the emulator stopped the video BIOS's 4F00h (" + stop +
                           "), so the driver took its VGA "
                           "back-end before it read the EDID"),
            std::string::npos)
      << modes.out;
  // The probe says it of its own calls, where it shows them.
  EXPECT_NE(probe.out.find("\n4F00h stopped by the emulator: " + reason + " (AX = 014Fh)\n"), std::string::npos)
      << probe.out;
  EXPECT_NE(probe.out.find("\nEDID: 4F15h BL=01h stopped by the emulator: " + reason + "\n"), std::string::npos)
      << probe.out;

  // The JSON.
  ToolResult runJson = RunTool({"run", "--bios", rom.string(), "--json"});
  ToolResult probeJson = RunTool({"probe", rom.string(), "--json"});
  ExpectSchemaValid(runJson.out);
  ExpectSchemaValid(probeJson.out);
  json run = runJson.Json();
  json probed = probeJson.Json();
  for (const json* report : {&run, &probed}) {
    EXPECT_EQ((*report)["exitStatus"], 0);
    EXPECT_EQ((*report)["backend"], "vga");
    ASSERT_FALSE((*report)["romCallsStopped"].empty());
    EXPECT_EQ((*report)["romCallsStopped"][0].get<std::string>().rfind(stop + " (", 0), 0u)
        << "the driver's and the tool's 4F00h: " << (*report)["romCallsStopped"];
  }
  EXPECT_EQ(probed["controllerInfo"]["stopped"], stop);
  EXPECT_EQ(probed["vbeDdc"]["edidReadStopped"], "INT 10h 4F15h: " + reason);
}

// A ROM that answers every INT 10h with IRET: no VBE, and the mode sets of
// the VGA back-end (12h) and of the text screen (03h) leave the VGA as
// the machine came up, blank. run --out writes its report and what it
// could, and says which pictures it could not make; without --out
// nothing is missing.
TEST(StoppedRom, RunOutSaysWhichPicturesTheDisplayCouldNotGive) {
  ScratchDir scratch;
  const fs::path rom = scratch / "does-nothing.rom";
  WriteBytes(rom, RomWithHandler({kInterruptReturn}));
  const fs::path out = scratch / "pictures";
  ToolResult result = RunTool({"run", "--bios", rom.string(), "--out", out.string(), "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  ExpectSchemaValid(result.out);
  json report = result.Json();
  ASSERT_EQ(report["drawn"].size(), 1u);
  EXPECT_TRUE(report["drawn"][0]["picture"].is_null());
  EXPECT_TRUE(report["textScreen"].is_null());
  std::vector<std::string> missing;
  for (const json& each : report["picturesNotMade"]) {
    missing.push_back(each["file"]);
    EXPECT_NE(each["why"].get<std::string>().find("the screen is blank"), std::string::npos) << each;
  }
  EXPECT_EQ(missing, (std::vector<std::string>{"mode-00-640x480x4.png", "text-after-disconnect.png"}));
  EXPECT_EQ(report["outDir"], out.string());
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_EQ(scratch.Names(), (std::vector<std::string>{"does-nothing.rom", "pictures"}));

  ToolResult text = RunTool({"run", "--bios", rom.string(), "--out", out.string()});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  EXPECT_NE(text.out.find("  not made: mode-00-640x480x4.png: the display shows no picture"), std::string::npos)
      << text.out;

  ToolResult noOut = RunTool({"run", "--bios", rom.string(), "--json"});
  ASSERT_EQ(noOut.exitStatus, 0) << noOut.err;
  EXPECT_EQ(noOut.Json()["picturesNotMade"], json::array());
}

}  // namespace
}  // namespace tool_test
