// The command line: legacy-video COMMAND [OPTIONS], parsed with CLI11.
//
// Exit status: 0 done; 2 bad input (the command line, a file), with one
// line on standard error naming the argument or the file; 1 a failure of
// the driver or the tool, with one line saying what failed. The same for
// every command: the commands throw, this file says it.
#include <CLI/CLI.hpp>

#include <deque>
#include <iostream>
#include <sstream>

#include "tools/build_info.h"
#include "tools/commands.h"
#include "tools/errors.h"
#include "tools/pending_removal.h"
#include "tools/standard_output.h"

namespace {

using namespace lvtool;

const char kName[] = "legacy-video";

// The tool's commands, in the order --help lists them. A new command is
// one line here and a setup function in its own file.
const CommandSpec kCommands[] = {
    {"run",
     "Set modes through the child's Graphics Output Protocol, draw a test card by Blt in each, and write PNG "
     "pictures of the simulated display",
     SetupRun},
    {"modes", "What the driver's child publishes, without drawing", SetupModes},
    {"probe",
     "The video BIOS itself: the option ROM's images, VBE information, every listed mode with its raw fields and "
     "the driver's verdict, the EDID decoded; then the driver on the same card",
     SetupProbe},
    {"firmware",
     "Boot OVMF under QEMU with a display card, register LegacyVideo.efi and LegacyBiosProvider.efi as driver "
     "load options, and write screenshots of the firmware's console on the driver's child",
     SetupFirmware},
};

int Fail(int status, const std::string& message) {
  std::cerr << kName << ": " << message << "\n";
  return status;
}

std::string CommandList() {
  std::string list;
  for (size_t i = 0; i < std::size(kCommands); ++i) {
    list += (i == 0 ? "" : i + 1 == std::size(kCommands) ? " or " : ", ") + std::string(kCommands[i].name);
  }
  return list;
}

struct Registered {
  CLI::App* app;
  const Arguments* arguments;
  CommandMain main;
};

// Runs the command, with every way of giving up turned into the one line
// and the exit status.
int Dispatch(const CLI::App& tool, const std::vector<Registered>& commands) {
  try {
    RefuseLeftovers(tool, "", CommandList());
    for (const Registered& command : commands) {
      if (command.app->parsed()) {
        if (!command.arguments->CommandRefusesLeftovers()) {
          command.arguments->RefuseLeftovers();
        }
        return command.main();
      }
    }
    return Fail(kExitBadInput, "a command is required: " + CommandList() + " (see legacy-video --help)");
  } catch (const UsageError& error) {
    return Fail(kExitBadInput, error.what());
  } catch (const InternalError& error) {
    return Fail(kExitFailure, error.what());
  } catch (const Interrupted& interrupted) {
    // The command has undone what it started; the signal ends the tool as
    // it would have without a handler.
    EndBySignal(interrupted.Signal());
  } catch (const std::exception& error) {
    return Fail(kExitFailure, std::string("internal error: ") + error.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App tool{
      "Boots the simulated platform with a display card, loads and connects the legacy video driver, "
      "and shows what the firmware would offer and draw.",
      kName};
  tool.require_subcommand(0, 1);
  tool.allow_extras();
  tool.set_version_flag("--version", VersionText(), "The tool's version and the commit it was built from");

  std::deque<Arguments> arguments;
  std::vector<Registered> commands;
  for (const CommandSpec& spec : kCommands) {
    CLI::App* app = tool.add_subcommand(spec.name, spec.summary);
    app->allow_extras();
    Arguments& options = arguments.emplace_back(*app);
    commands.push_back({app, &options, spec.setup(options)});
  }

  try {
    tool.parse(argc, argv);
  } catch (const CLI::Success& done) {
    // --help, --version
    std::ostringstream text;
    const int status = tool.exit(done, text, std::cerr);
    try {
      WriteStandardOutput(text.str());
    } catch (const InternalError& error) {
      return Fail(kExitFailure, error.what());
    }
    return status;
  } catch (const CLI::ParseError& error) {
    const CLI::App* command = &tool;
    for (const Registered& each : commands) {
      command = each.app->parsed() ? each.app : command;
    }
    return Fail(kExitBadInput, ParseErrorText(error, command == &tool ? nullptr : command));
  }
  return Dispatch(tool, commands);
}
