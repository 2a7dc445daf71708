/*
 * Declares the options that describe the card and its surroundings, and turns the parsed command
 * line into one CardOptions. The constructor has to run before the parse; it keeps references to
 * options owned by the Arguments object, which must therefore outlive this one. Read runs after
 * the parse and throws UsageError at the first problem, so its order decides which of several
 * mistakes is reported. PathOption and OnOffOption sit on top of ValueOption::Get and add the
 * checks for their kind of value.
 */
#include "tools/card_arguments.h"

#include <sys/stat.h>

#include <utility>

#include "tools/card_source.h"
#include "tools/errors.h"

namespace lvtool {

namespace {

const char kBiosHelp[] =
    "The card: a card profile (.json, see docs/profiles.md) or a video option ROM image (55AAh header), whose x86 "
    "code runs under an emulated processor on the simulated controller (a Bochs DISPI standard VGA). Default: the "
    "built-in default card";

// Whether the two names are one file (by device and inode: a hard link or
// a symbolic link to it is the same file).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {
  }, second{};
  // stat fails for a file that does not exist, so an output still to be created never counts as an
  // input. The device is compared too because inode numbers are unique just within one file
  // system.
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// --edid-out must not write over one of the files the command reads.
void RefuseInputAsOutput(const CardOptions& options) {
  // Dereferences edidOut unchecked, so the caller must have made sure that it is set. The inputs
  // have to be filled in by then as well, since an empty one is skipped.
  const std::pair<const char*, const std::optional<std::filesystem::path>*> inputs[] = {
      {"--bios", &options.bios}, {"--monitor", &options.monitor}, {"--driver", &options.driver}};
  for (const auto& [option, input] : inputs) {
    if (*input && SameFile(*options.edidOut, **input)) {
      throw UsageError("--edid-out " + options.edidOut->string() + ": is the " + option +
                       " file, one of the command's inputs; name another file for the EDID");
    }
  }
}

}  // namespace

// Options are registered in the order the members are declared in the class, whatever the order
// written here. Registration goes through the parameter, because the arguments_ member is a const
// reference. file_ stays null for a command that takes no card word.
CardArguments::CardArguments(Arguments& arguments, bool fileWord)
    : arguments_(arguments),
      bios_(arguments.Value("--bios", kBiosHelp, "FILE")),
      file_(fileWord ? &arguments.Positional("FILE", "The card, as with --bios FILE") : nullptr),
      pciId_(arguments.Value("--pci-id",
                             "The controller's PCI vendor and device ID, in hex. Default: an option ROM's own (from "
                             "its PCI data structure), or the profile's",
                             "VVVV:DDDD")),
      monitor_(arguments.Value("--monitor",
                               "A monitor's EDID (raw bytes, whole 128-byte blocks, as a monitor's EEPROM dump gives "
                               "it) behind the controller's DDC, instead of the card's monitor",
                               "EDID.bin")),
      vbe_(arguments.Value("--vbe", "The setup's VBE switch (\"System\" byte 6): on (default) or off", "on|off")),
      barAttributes_(arguments.Value("--bar-attributes",
                                     "The PCI bus driver's GetBarAttributes: on (default: it describes the BARs) or "
                                     "off (unsupported for every BAR, as on some older firmware: the driver reads "
                                     "the BARs from configuration space)",
                                     "on|off")),
      driver_(arguments.Value("--driver",
                              "The driver: a PE32+ image (LegacyVideo.efi) loaded through the simulated firmware's "
                              "image loader. Default: the driver built into the tool",
                              "IMAGE.efi")),
      edidOut_(arguments.Value("--edid-out",
                               "Write the EDID the driver's child publishes (EDID Active) to FILE as raw bytes, for "
                               "edid-decode and other EDID tools",
                               "FILE")),
      json_(arguments.Flag("--json", "Print the findings as JSON instead of the text report")) {
  arguments.CommandRefusesLeftovers();
}

CardOptions CardArguments::Read() const {
  // Comes first, so that a misspelt option is named before any complaint about the options that
  // were recognised.
  arguments_.RefuseLeftovers();
  CardOptions options;
  std::optional<std::string> bios = bios_.Get();
  std::optional<std::string> file = file_ != nullptr ? file_->Get() : std::nullopt;
  // Refused even when both name the same file.
  if (bios && file) {
    throw UsageError("--bios " + *bios + ": the card is given twice (also as " + *file + "); give it once");
  }
  if (bios || file) {
    // Both Get calls have already refused an empty word, so the name passed on is not empty, and
    // the "--bios" label cannot end up in a message about the positional word.
    options.bios = PathArgument("--bios", bios ? *bios : *file);
  }
  if (std::optional<std::string> ids = pciId_.Get()) {
    options.pciIds = ParsePciId(*ids);
  }
  options.monitor = PathOption(monitor_);
  // The field's initial value is passed as the value for an absent option, so the default is set
  // in one place, CardOptions.
  options.vbeEnabled = OnOffOption(vbe_, options.vbeEnabled);
  options.barAttributes = OnOffOption(barAttributes_, options.barAttributes);
  options.driver = PathOption(driver_);
  options.edidOut = PathOption(edidOut_);
  // Must follow the reading of bios, monitor and driver, which it compares with the output.
  if (options.edidOut) RefuseInputAsOutput(options);
  options.json = json_.Get();
  return options;
}

std::filesystem::path PathArgument(const std::string& option, const std::string& value) {
  if (value.empty()) {
    throw UsageError(option + ": an empty name");
  }
  return value;
}

std::optional<std::filesystem::path> PathOption(const ValueOption& option) {
  std::optional<std::string> value = option.Get();
  // The explicit std::optional gives both branches a common type; a bare path and std::nullopt
  // have none.
  return value ? std::optional(PathArgument(option.Name(), *value)) : std::nullopt;
}

bool OnOffOption(const ValueOption& option, bool absent) {
  std::optional<std::string> value = option.Get();
  if (!value) return absent;
  // The match is exact: "--vbe On" is refused with "--vbe On: expected on or off".
  if (*value != "on" && *value != "off") {
    throw UsageError(option.Name() + " " + *value + ": expected on or off");
  }
  return *value == "on";
}

}  // namespace lvtool
