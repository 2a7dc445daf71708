// The tool's commands, as cli.cpp calls them once the command line is
// parsed. Each returns the exit status; bad input throws UsageError and a
// failure of the driver or the tool throws InternalError.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lvtool {

struct CardOptions {
  std::optional<std::filesystem::path> bios;  // none: the built-in default card
  std::optional<std::string> pciId;           // --pci-id VVVV:DDDD, as given
  std::optional<std::filesystem::path> driver;  // a PE image; none: the linked-in driver
  bool vbeEnabled = true;
  bool json = false;
};

struct RunOptions {
  CardOptions card;
  std::vector<std::string> modes;  // --mode values, as given
  std::optional<std::filesystem::path> out;
};

struct ProbeOptions {
  std::filesystem::path file;
  std::optional<std::string> pciId;
  bool json = false;
};

int RunCommand(const RunOptions& options);
int ModesCommand(const CardOptions& options);
int ProbeCommand(const ProbeOptions& options);

}  // namespace lvtool
