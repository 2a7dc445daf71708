// The command line: legacy-video run | modes | probe | firmware, parsed with CLI11.
//
// Exit status: 0 done; 2 bad input (the command line, a file), with one
// line on standard error naming the argument or the file; 1 a failure of
// the driver or the tool, with one line saying what failed.
#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/commands.h"
#include "tools/errors.h"
#include "tools/firmware_command.h"

namespace {

using namespace lvtool;

const char kName[] = "legacy-video";

void AddPciIdOption(CLI::App& command, std::optional<std::string>& pciId) {
  command.add_option("--pci-id", pciId,
                     "The controller's PCI vendor and device ID, in hex. Default: an option ROM's own (from its "
                     "PCI data structure), or the profile's")
      ->type_name("VVVV:DDDD");
}

void AddCardOptions(CLI::App& command, CardOptions& card, std::string& vbe) {
  command.add_option("--bios", card.bios,
                     "The card: a card profile (.json, see docs/profiles.md) or a video option ROM image "
                     "(55AAh header), whose x86 code runs under an emulated processor on the simulated "
                     "controller. Default: the built-in default card.")
      ->type_name("FILE");
  AddPciIdOption(command, card.pciId);
  command.add_option("--vbe", vbe, "The setup's VBE switch (\"System\" byte 6): on (default) or off")
      ->check(CLI::IsMember({"on", "off"}))
      ->type_name("on|off");
  command.add_option("--driver", card.driver,
                     "The driver: a PE32+ image (LegacyVideo.efi) loaded through the simulated firmware's image "
                     "loader. Default: the driver built into the tool")
      ->type_name("IMAGE.efi");
  command.add_flag("--json", card.json, "Print the findings as JSON instead of the text report");
}

int Fail(int status, const std::string& message) {
  std::cerr << kName << ": " << message << "\n";
  return status;
}

// One line per error; CLI11's messages name the option or argument.
int ParseFailure(CLI::App& app, const CLI::ParseError& error) {
  if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    return app.exit(error);  // --help
  }
  return Fail(kExitBadInput, error.what());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Boots the simulated platform with a display card, loads and connects the legacy video driver, "
               "and shows what the firmware would offer and draw.",
               kName};
  app.require_subcommand(0, 1);

  RunOptions run;
  std::string runVbe = "on";
  CLI::App* runCommand = app.add_subcommand(
      "run", "Set modes through the child's Graphics Output Protocol, draw a test card by Blt in each, and write "
             "PNG pictures of the simulated display");
  AddCardOptions(*runCommand, run.card, runVbe);
  runCommand->add_option("--mode", run.modes,
                         "WIDTHxHEIGHT[xBPP], a GOP mode number, or all; may be repeated. Default: mode 0 and the "
                         "largest mode")
      ->type_name("MODE");
  runCommand->add_option("--out", run.out,
                         "Folder for the pictures (created; an earlier output of this tool is replaced). "
                         "Without it nothing is written")
      ->type_name("DIR");

  CardOptions modes;
  std::string modesVbe = "on";
  CLI::App* modesCommand = app.add_subcommand("modes", "What the driver's child publishes, without drawing");
  AddCardOptions(*modesCommand, modes, modesVbe);

  ProbeOptions probe;
  CLI::App* probeCommand = app.add_subcommand(
      "probe", "The video BIOS itself: VBE information, every listed mode with its raw fields and the driver's "
               "verdict, the EDID decoded");
  probeCommand->add_option("FILE", probe.file, "A card profile (.json) or a video option ROM image")->required();
  AddPciIdOption(*probeCommand, probe.pciId);
  probeCommand->add_flag("--json", probe.json, "Print the findings as JSON");

  FirmwareOptions firmware;
  CLI::App* firmwareCommand = AddFirmwareCommand(app, firmware);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return ParseFailure(app, error);
  }
  run.card.vbeEnabled = runVbe == "on";
  modes.vbeEnabled = modesVbe == "on";

  try {
    if (runCommand->parsed()) {
      return RunCommand(run);
    }
    if (modesCommand->parsed()) {
      return ModesCommand(modes);
    }
    if (probeCommand->parsed()) {
      return ProbeCommand(probe);
    }
    if (firmwareCommand->parsed()) {
      return FirmwareCommand(firmware);
    }
    return Fail(kExitBadInput, "a command is required: run, modes, probe or firmware (see --help)");
  } catch (const UsageError& error) {
    return Fail(kExitBadInput, error.what());
  } catch (const InternalError& error) {
    return Fail(kExitFailure, error.what());
  } catch (const std::exception& error) {
    return Fail(kExitFailure, std::string("internal error: ") + error.what());
  }
}
