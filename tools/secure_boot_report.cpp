/*
 * Turns the findings of a Secure Boot run into a one-line failure reason, a text for people and
 * JSON for scripts. All of them take their verdicts from the methods of SecureBootFindings, so
 * they cannot disagree. The JSON is the plain firmware report, filled from the signed boot, with a
 * "secureBoot" object added.
 */
#include "tools/secure_boot_report.h"

#include "tools/firmware_report.h"

namespace lvtool {

namespace fs = std::filesystem;

// The first reason that applies wins. Enforcement comes first because without it the other two
// verdicts prove nothing about Secure Boot; findings never filled in give that reason as well.
std::string SecureBootFailure(const SecureBootFindings& f) {
  if (!f.secureBootEnforced) return "Secure Boot was not enforced";
  if (!f.UnsignedRefused()) return "the firmware ran the unsigned images";
  if (!f.SignedDrawn()) return "the signed images did not draw";
  return "";
}

void PrintSecureBootReport(std::ostream& out, const SecureBootFindings& f, const fs::path& dir) {
  out << "Card: " << f.card << " (QEMU, " << (f.accel == Accel::Kvm ? "KVM" : "software emulation") << "), firmware "
      << f.firmware.string() << " (Secure Boot build)\n";
  out << "Secure Boot: a throw-away key (" << f.keySubject
      << ") enrolled as PK, KEK and db in a copy of the blank variable store; "
      << (f.secureBootEnforced ? "enforced: the firmware refused its own unsigned shell (Security Violation), so "
                                 "no shell ran and the boot manager gave up on the console"
                               : "NOT seen enforced: the firmware's shell was not refused")
      << "\n";
  out << "Unsigned LegacyVideo.efi and LegacyBiosProvider.efi: "
      << (f.UnsignedRefused() ? "refused by the firmware, which says nothing about it: neither ran (no line of the "
                                "provider on the debug port, no child on the card)"
                              : "NOT refused: the provider ran")
      << "\n";
  out << "Signed with the key (sbsign): ";
  const SecureBootBoot& run = f.signedImages;
  // The instruction count is optional, so the sentence must read well without it: "initialised in
  // 5000 instructions, our child ..." or just "initialised, our child ...".
  if (f.SignedDrawn()) {
    out << "loaded and drew: the ROM initialised"
        << (run.romInstructions ? " in " + std::to_string(*run.romInstructions) + " instructions" : "")
        << ", our child " << (run.consoleConnected ? "is the console" : "made") << "\n";
  } else {
    // The first text covers both a child that was never made and one whose screen stayed black.
    out << (run.providerRan ? "loaded, but our child did not draw" : "NOT loaded: the provider never ran") << "\n";
  }
  out << "Pictures in " << dir.string() << ":\n";
  for (const Picture& picture : f.pictures) out << "  " << picture.name << "  " << picture.what << "\n";
  out << "Logs: " << (dir / kSerialLog).string() << ", " << (dir / kDebugLog).string() << " (the signed boot); ";
  for (const std::string& name : SecureBootLogNames()) out << name << " ";
  out << "in the same folder\n";
}

namespace {

// The ROM's instruction count is not among these fields; the signed boot's goes into the plain
// part of the report.
nlohmann::ordered_json BootJson(const SecureBootBoot& boot) {
  return {{"providerRan", boot.providerRan},
          {"childCreated", boot.childCreated},
          {"consoleConnected", boot.consoleConnected},
          {"screenDrawn", boot.screenDrawn},
          {"providerLines", boot.providerLines}};
}

}  // namespace

nlohmann::ordered_json SecureBootReportJson(const SecureBootFindings& f, const fs::path& dir, const std::string& error,
                                            int exitStatus) {
  FirmwareFindings plain;
  plain.card = f.card;
  plain.accel = f.accel;
  plain.firmware = f.firmware;
  plain.romInstructions = f.signedImages.romInstructions;
  // Derived from the count alone: a figure means one initialisation, no figure means none.
  plain.romInitialisations = f.signedImages.romInstructions ? 1 : 0;
  plain.providerLines = f.signedImages.providerLines;
  // The image is left empty, as only name and description are passed on; this saves copying the
  // pixels.
  for (const Picture& picture : f.pictures) plain.pictures.push_back({picture.name, picture.what, {}});
  nlohmann::ordered_json json = FirmwareReportJson(plain, dir, error, exitStatus);
  // ordered_json keeps insertion order, so this object follows the plain report's keys.
  json["secureBoot"] = {{"key", f.keySubject},
                        {"enforced", f.secureBootEnforced},
                        {"unsignedRefused", f.UnsignedRefused()},
                        {"signedDrawn", f.SignedDrawn()},
                        {"unsignedBoot", BootJson(f.unsignedImages)},
                        {"signedBoot", BootJson(f.signedImages)}};
  return json;
}

}  // namespace lvtool
