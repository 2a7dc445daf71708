// legacy-video firmware: its options and its command (firmware_command.cpp);
// cli.cpp registers it through SetupFirmware (commands.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lvtool {

struct FirmwareOptions {
  std::string card;
  std::filesystem::path out;
  std::optional<std::filesystem::path> driver;    // LegacyVideo.efi; none: the one built beside the tool
  std::optional<std::filesystem::path> provider;  // LegacyBiosProvider.efi, likewise
  // Under enforced Secure Boot with a throw-away key (secure_boot.h): the
  // images unsigned, then signed with the key.
  bool secureBoot = false;
  bool json = false;
};

// Throws UsageError for bad input (a missing package, image or folder) and
// InternalError when the run fails. With --json the JSON goes out also
// when it does.
int FirmwareCommand(const FirmwareOptions& options);

}  // namespace lvtool
