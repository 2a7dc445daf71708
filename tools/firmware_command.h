// legacy-video firmware: its options and its command (firmware_command.cpp).
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <string>

namespace lvtool {

struct FirmwareOptions {
  std::string card;
  std::filesystem::path out;
  std::optional<std::filesystem::path> driver;    // LegacyVideo.efi; none: the one built beside the tool
  std::optional<std::filesystem::path> provider;  // LegacyBiosProvider.efi, likewise
  bool json = false;
};

// The subcommand and its options on `app`.
CLI::App* AddFirmwareCommand(CLI::App& app, FirmwareOptions& options);
// Throws UsageError for bad input (a missing package, image or folder) and
// InternalError when the run fails.
int FirmwareCommand(const FirmwareOptions& options);

}  // namespace lvtool
