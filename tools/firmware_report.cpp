/*
 * Turns what a firmware run found into a text report on a stream and into JSON, and changes
 * nothing in the findings. Values a run may not have reached are optional: the text puts words or
 * a question mark in their place or leaves the clause out, while the JSON keeps the key and gives
 * null. Both forms build the log paths from the same directory and name constants. The run's JSON
 * starts from the common fields, which also serve alone for a command that ended early.
 */
#include "tools/firmware_report.h"

#include <cstdio>

#include "tools/build_info.h"
#include "tools/json_report.h"

namespace lvtool {

namespace fs = std::filesystem;

namespace {

// The buffer holds 255 characters and the terminator; snprintf cuts a longer result there. The
// format must match the types of the values passed.
std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// 1.234 becomes "1.23 s"; a time that was never set becomes "not seen".
std::string Seconds(const std::optional<double>& value) { return value ? Format("%.2f s", *value) : "not seen"; }

std::string ResolutionText(const Resolution& resolution) {
  return std::to_string(resolution.width) + "x" + std::to_string(resolution.height);
}

}  // namespace

void PrintFirmwareReport(std::ostream& out, const FirmwareFindings& f, const fs::path& dir) {
  out << "Card: " << f.card << " (QEMU, " << (f.accel == Accel::Kvm ? "KVM" : "TCG software emulation")
      << "), firmware " << f.firmware.string() << "\n";
  if (f.handedOver) {
    out << "The firmware's own driver had the card at boot; the shell handed it to LegacyVideo.efi "
           "(disconnect, connect)\n";
  } else {
    out << "The firmware's console was on LegacyVideo.efi's child from the boot on\n";
  }
  if (f.romFile) {
    out << "Video ROM: " << f.romFile->string()
        << ", from the file (\\video.rom on the run's disk, named by LegacyBiosProviderRom)\n";
  }
  // ReadDebugPort sets the instruction count and its seconds together, so a missing count stands
  // for both. The number of runs is added from the second initialisation on.
  out << "ROM initialisation: "
      << (f.romInstructions ? std::to_string(*f.romInstructions) + " instructions, " + Seconds(f.romSeconds)
                            : std::string("not seen on the debug port"))
      << (f.romInitialisations > 1 ? Format(" (run %d times)", f.romInitialisations) : "") << "\n";
  // connectSeconds has two meanings, and the label follows handedOver: the time of the shell's
  // connect commands, or the time from the ROM's start to the provider's "display node: done"
  // line.
  out << "Connect: child created " << Seconds(f.childSeconds) << " after the ROM's start; "
      << (f.handedOver ? "the shell's connects took " : "console on it after ") << Seconds(f.connectSeconds) << "\n";
  out << "Modes of the child (" << f.modes.size() << "):";
  // Ten modes to a row: indexes 0, 10, 20 and so on start a new line.
  for (size_t i = 0; i < f.modes.size(); ++i)
    out << (i % 10 == 0 ? "\n  " : " ") << i << ":" << ResolutionText(f.modes[i]);
  out << "\n";
  out << "Console: text mode " << f.consoleMode << " on GOP mode "
      << (f.gopMode ? std::to_string(*f.gopMode) : std::string("?")) << " ("
      << (f.gopResolution ? ResolutionText(*f.gopResolution) : std::string("?")) << ")\n";
  out << "One screen of scrolling (" << f.scrollLines << " lines): " << Seconds(f.scrollSeconds) << " through our GOP";
  // HandOver alone sets this time, so the clause is missing when the firmware's driver did not
  // have the card.
  if (f.firmwareScrollSeconds) out << ", " << Seconds(f.firmwareScrollSeconds) << " through the firmware's driver";
  out << "\n";
  out << "Pictures in " << dir.string() << ":\n";
  for (const Picture& picture : f.pictures) out << "  " << picture.name << "  " << picture.what << "\n";
  out << "Logs: " << (dir / kSerialLog).string() << " (serial console), " << (dir / kDebugLog).string()
      << " (debug port)\n";
}

nlohmann::ordered_json FirmwareCommonJson(const std::string& error, int exitStatus) {
  using Json = nlohmann::ordered_json;
  return {{"schemaVersion", kSchemaVersion},
          {"tool", {{"version", ToolVersion()}, {"commit", BuildCommit()}}},
          {"command", "firmware"},
          {"error", error.empty() ? Json(nullptr) : Json(error)},
          {"exitStatus", exitStatus}};
}

nlohmann::ordered_json FirmwareReportJson(const FirmwareFindings& f, const fs::path& dir, const std::string& error,
                                          int exitStatus) {
  using Json = nlohmann::ordered_json;
  // Both branches are wrapped in Json because the conditional needs one common type.
  auto orNull = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  Json modes = Json::array();
  // Json::array() above makes an empty list come out as [] and not as null; each element is an
  // object with a width and a height.
  for (const Resolution& mode : f.modes) modes.push_back({{"width", mode.width}, {"height", mode.height}});
  Json pictures = Json::array();
  for (const Picture& picture : f.pictures) {
    pictures.push_back({{"file", (dir / picture.name).string()}, {"what", picture.what}});
  }
  Json json = FirmwareCommonJson(error, exitStatus);
  // update() would overwrite a key of the same name, so the keys here must differ from the common
  // ones. The ordered type keeps insertion order, which leaves the common fields in front.
  json.update(Json{
      {"qemuCard", f.card},
      {"accel", AccelName(f.accel)},
      {"firmware", f.firmware.string()},
      {"handedOver", f.handedOver},
      {"romInstructions", orNull(f.romInstructions)},
      {"romSeconds", orNull(f.romSeconds)},
      {"romInitialisations", f.romInitialisations},
      {"childSeconds", orNull(f.childSeconds)},
      {"connectSeconds", orNull(f.connectSeconds)},
      {"childModes", modes},
      {"gopMode", orNull(f.gopMode)},
      {"gopResolution",
       f.gopResolution ? Json{{"width", f.gopResolution->width}, {"height", f.gopResolution->height}} : Json(nullptr)},
      {"consoleMode", f.consoleMode.empty() ? Json(nullptr) : Json(f.consoleMode)},
      {"scrollLines", f.scrollLines},
      {"scrollSeconds", orNull(f.scrollSeconds)},
      {"firmwareScrollSeconds", orNull(f.firmwareScrollSeconds)},
      {"pictures", pictures},
      {"serialLog", (dir / kSerialLog).string()},
      {"debugLog", (dir / kDebugLog).string()},
      {"providerLines", f.providerLines},
      {"romFile", f.romFile ? Json(f.romFile->string()) : Json(nullptr)},
      {"secureBoot", nullptr},  // a --secure-boot run's (secure_boot_report.cpp)
  });
  return json;
}

}  // namespace lvtool
