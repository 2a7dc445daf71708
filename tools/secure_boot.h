// legacy-video firmware --secure-boot: the two images under enforced Secure
// Boot, on Debian's Secure Boot build of OVMF (OVMF_CODE_4M.secboot.fd,
// which needs QEMU's SMM and a secure flash).
//
// A throw-away key is made for the run (openssl), signs copies of both
// images (sbsign, Debian's sbsigntool) and is enrolled as PK, KEK and db: a
// copy of the blank variable store gets the key's signature list
// (cert-to-efi-sig-list, Debian's efitools) as those three variables,
// written into the flash file as the firmware's own authenticated writes
// leave them. Enrolled before the first boot that needs it, the store
// puts the firmware in user mode with Secure Boot on. Three boots follow:
//   1. with no key enrolled (setup mode, nothing checked): the shell
//      registers both images as driver load options and powers off;
//   2. the key enrolled, the images unsigned: the firmware refuses them
//      without a word, and so neither runs;
//   3. the images signed with the key: they load, and on a card the
//      firmware has no driver for our child is the console from power-on.
// The firmware's own shell is not signed with the key either, so no shell
// runs in boots 2 and 3: the boot manager gives up and says so on the
// console, which is what the pictures show.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/firmware_session.h"
#include "tools/qemu_machine.h"

namespace lvtool {

struct SecureBootBoot {
  std::vector<std::string> providerLines;  // the provider's lines on the debug port
  bool providerRan = false;                // it said anything at all
  bool childCreated = false;               // our video driver made its child on the card
  bool consoleConnected = false;           // the provider connected the card with our child
  bool screenDrawn = false;                // the screenshot holds more than black
  std::optional<uint64_t> romInstructions;
};

struct SecureBootFindings {
  std::string card;
  Accel accel = Accel::Tcg;
  std::filesystem::path firmware;   // the Secure Boot OVMF code image
  std::string keySubject;           // the throw-away key's certificate subject
  bool secureBootEnforced = false;  // the firmware refused its own unsigned shell
  SecureBootBoot unsignedImages;
  SecureBootBoot signedImages;
  std::vector<Picture> pictures;
  // The verdicts the report and the JSON give: the unsigned images did not
  // run, the signed ones did and drew.
  bool UnsignedRefused() const { return !unsignedImages.providerRan && !unsignedImages.childCreated; }
  bool SignedDrawn() const { return signedImages.childCreated && signedImages.screenDrawn; }
};

// The Secure Boot build of OVMF with its blank variable store (in `dir`,
// --ovmf, or Debian's folder), and the programs the check runs, or a
// UsageError naming the option or the Debian package that is missing.
OvmfFiles FindSecureBootOvmf(const std::optional<std::filesystem::path>& dir = std::nullopt);

// The log files of the boots, in --out beside serial.log and debug.log
// (the signed boot's).
const std::vector<std::string>& SecureBootLogNames();

// `setup.firmware` is the Secure Boot build; `logPath` gives the path of a
// log of --out by its name (serial.log and debug.log are the signed
// boot's, SecureBootLogNames the others). Fills `findings` as it goes, so
// that a run that fails still has what it saw. Throws InternalError when
// the run fails, Interrupted on a deferred signal.
void RunSecureBootSession(const FirmwareSessionSetup& setup,
                          const std::function<std::filesystem::path(const std::string&)>& logPath,
                          SecureBootFindings& findings);

}  // namespace lvtool
