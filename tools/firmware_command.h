// legacy-video firmware: its options and its command (firmware_command.cpp);
// cli.cpp registers it through SetupFirmware (commands.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tools/qemu_machine.h"

namespace lvtool {

struct FirmwareOptions {
  std::string card;
  std::filesystem::path out;
  std::optional<std::filesystem::path> driver;    // LegacyVideo.efi; none: the one built beside the tool
  std::optional<std::filesystem::path> provider;  // LegacyBiosProvider.efi, likewise
  std::optional<std::filesystem::path> ovmf;      // a folder with an OVMF build; none: Debian's
  // A video BIOS file the provider takes instead of the card's own ROM.
  std::optional<std::filesystem::path> rom;
  Accel accel = Accel::Tcg;
  int timeoutSeconds = 0;  // the whole run
  bool quiet = false;      // no progress on standard error
  // Under enforced Secure Boot with a throw-away key (secure_boot.h): the
  // images unsigned, then signed with the key.
  bool secureBoot = false;
  bool json = false;
};

// Throws UsageError for bad input (a missing package, image or folder, KVM
// that cannot run), InternalError when the run fails and Interrupted when
// a SIGINT, SIGTERM or SIGHUP came. With --json the JSON goes out also
// when it fails.
int FirmwareCommand(const FirmwareOptions& options);

}  // namespace lvtool
