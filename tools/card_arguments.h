// The options every command that boots the machine with a card takes, the
// same way in each: the card (--bios, and for probe also as its one
// word), its PCI IDs, the monitor, the setup's VBE switch, whether the
// PCI bus driver describes the BARs, the driver,
// where the published EDID goes, and JSON output.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "sim/emu/rom_display.h"
#include "tools/arguments.h"

namespace lvtool {

struct CardOptions {
  std::optional<std::filesystem::path> bios;     // none: the built-in default card
  std::optional<sim::PciIds> pciIds;             // --pci-id
  std::optional<std::filesystem::path> monitor;  // --monitor EDID.bin
  std::optional<std::filesystem::path> driver;   // a PE image; none: the linked-in driver
  std::optional<std::filesystem::path> edidOut;  // --edid-out FILE
  bool vbeEnabled = true;
  // --bar-attributes off: the PCI bus driver's GetBarAttributes describes
  // no BAR, as on some older firmware.
  bool barAttributes = true;
  bool json = false;
};

class CardArguments {
 public:
  // `fileWord`: the card may also be given as the command's one word
  // (probe FILE).
  CardArguments(Arguments& arguments, bool fileWord);

  // Whether --json was given; known even when other options are bad.
  bool Json() const { return json_.Given(); }
  // The whole command line of the command: throws UsageError naming the
  // option that cannot be taken, or a word nothing takes.
  CardOptions Read() const;

 private:
  const Arguments& arguments_;
  const ValueOption& bios_;
  const PositionalArgument* file_ = nullptr;
  const ValueOption& pciId_;
  const ValueOption& monitor_;
  const ValueOption& vbe_;
  const ValueOption& barAttributes_;
  const ValueOption& driver_;
  const ValueOption& edidOut_;
  const FlagOption& json_;
};

// A FILE or DIR argument: not empty. Throws UsageError naming the option.
std::filesystem::path PathArgument(const std::string& option, const std::string& value);
// The FILE or DIR an option names, nothing when it is not given.
std::optional<std::filesystem::path> PathOption(const ValueOption& option);
// An on|off option's value, `absent` when it is not given; UsageError for
// another word.
bool OnOffOption(const ValueOption& option, bool absent);

}  // namespace lvtool
