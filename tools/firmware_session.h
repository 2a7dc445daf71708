// The real thing for a user: OVMF under QEMU with one display card, the two
// images registered as driver load options from the UEFI shell (the video
// driver first, then the provider), a reset, and a short shell session on
// the firmware's console over the serial line, with QEMU's screenshots.
// On a card the firmware has its own driver for, that driver keeps the
// card at boot: the session times one screen of scrolling through it and
// then hands the card to LegacyVideo.efi with the shell's disconnect and
// connect, as docs/csm_less.md shows.
//
// With a video BIOS file (setup.rom) the first boot's shell also names it
// in the provider's variable LegacyBiosProviderRom (non-volatile, on the
// ESP as \video.rom), and the provider must say on the debug port that it
// took it.
//
// The session succeeds on what it sees of our images, never on what it
// did: the ROM's initialisation on the debug port (the provider's lines),
// LegacyVideo.efi managing the card (the shell's dh -d), and the modes of
// its child (dh -v). Anything else fails, saying whose GOP is on the card.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/hw/image.h"
#include "tools/qemu_machine.h"

namespace lvtool {

// The images' names at the root of the ESP, as the load options name them.
inline constexpr char kVideoImageName[] = "LegacyVideo.efi";
inline constexpr char kProviderImageName[] = "LegacyBiosProvider.efi";
// Up to the first boot option, or the boot manager's last word: a mode set
// through an emulated ROM takes seconds under TCG.
inline constexpr std::chrono::seconds kFirmwareBootTimeout{240};

struct FirmwareSessionSetup {
  std::filesystem::path qemu;
  std::string card;
  Accel accel = Accel::Tcg;
  OvmfFiles firmware;
  std::filesystem::path provider;            // LegacyBiosProvider.efi
  std::filesystem::path driver;              // LegacyVideo.efi
  std::optional<std::filesystem::path> rom;  // a video BIOS file for the provider
  std::filesystem::path work;                // the ESP folder, the variable store, the pipes
  std::filesystem::path serialLog;
  std::filesystem::path debugLog;
  // The logs as the user will find them, for messages.
  std::string serialLogShown;
  std::string debugLogShown;
  Clock::time_point deadline = Clock::time_point::max();
  std::string deadlineText;  // "--timeout 600 s"
  // Called as each step starts, with what it does.
  std::function<void(const std::string&)> onStep;
};

struct Picture {
  std::string name;  // file name, .png
  std::string what;
  sim::Image image;
};

struct Resolution {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct FirmwareFindings {
  std::string card;
  Accel accel = Accel::Tcg;
  std::filesystem::path firmware;  // the OVMF code image
  bool handedOver = false;         // the firmware's own driver had the card at boot, and ours took it over
  std::optional<std::filesystem::path> romFile;  // the video BIOS file given for the provider
  bool romFileTaken = false;                     // and the provider said it took it
  std::optional<uint64_t> romInstructions;
  std::optional<double> romSeconds;      // the ROM's initialisation, wall time
  std::optional<double> childSeconds;    // from the ROM's start to the child's creation
  std::optional<double> connectSeconds;  // the whole connect, the console's mode set included
  int romInitialisations = 0;
  std::vector<Resolution> modes;    // the child's GOP modes, in mode order
  std::optional<uint32_t> gopMode;  // the mode the console set
  std::optional<Resolution> gopResolution;
  std::string consoleMode;  // "100x31"
  uint32_t scrollLines = 0;
  std::optional<double> scrollSeconds;          // one screen of scrolling through our GOP
  std::optional<double> firmwareScrollSeconds;  // the same through the firmware's driver
  std::vector<Picture> pictures;
  std::vector<std::string> providerLines;  // the provider's lines on the debug port
};

// Fills `findings` as it goes, so that a run that fails still has what it
// saw. Throws UsageError for an image it cannot copy, InternalError when
// the run fails (QEMU, a time-out, a CPU exception, our images not seen
// doing their part), Interrupted on a deferred signal.
void RunFirmwareSession(const FirmwareSessionSetup& setup, FirmwareFindings& findings);

// Both images copied to the root of `esp` (made when it is not there) by
// their names above; a UsageError for one that cannot be copied.
void CopyImagesToEsp(const std::filesystem::path& video, const std::filesystem::path& provider,
                     const std::filesystem::path& esp);

// A fresh copy of the variable store's template (setup.firmware.variables)
// in setup.work, for one run; a UsageError when it cannot be copied.
std::filesystem::path FreshVariableStore(const FirmwareSessionSetup& setup);

// The instructions the provider's "initialised in N instructions" line on
// the debug port gives, for any other line nothing.
std::optional<uint64_t> RomInstructionsSaid(const std::string& line);

// From the first boot's shell: LegacyVideo.efi and LegacyBiosProvider.efi
// of the ESP's root registered as driver load options, the video driver
// first; returns at the shell's prompt.
void RegisterDriverOptions(QemuMachine& machine, const FirmwareSessionSetup& setup);

}  // namespace lvtool
