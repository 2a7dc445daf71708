// legacy-video firmware: the two images in real firmware. OVMF boots under
// QEMU with the chosen display card, the shell registers LegacyVideo.efi
// and LegacyBiosProvider.efi as driver load options, and after a reset the
// firmware's own console comes up on the driver's child; a short shell
// session follows (the child's modes, the console's mode, a screen of text,
// a scroll, text mode 80 x 25). The screenshots (PNG), the serial log and
// the firmware's debug-port log go into --out; the report goes to standard
// output.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "tools/firmware_command.h"

#include "tools/build_info.h"
#include "tools/card_arguments.h"
#include "tools/commands.h"
#include "tools/errors.h"
#include "tools/firmware_session.h"
#include "tools/json_report.h"
#include "tools/output_file.h"
#include "tools/qemu_machine.h"
#include "tools/secure_boot.h"

namespace lvtool {

namespace fs = std::filesystem;

namespace {

const char kSerialLog[] = "serial.log";
const char kDebugLog[] = "debug.log";

// The files a run leaves in --out; a folder with anything else in it is
// not this command's output and is not replaced.
bool IsFirmwareOutput(const std::string& name) {
  static const std::set<std::string> kNames = {"boot.png",       "text.png", "scroll.png", "help.png",
                                               "mode-80x25.png", kSerialLog, kDebugLog};
  const std::vector<std::string>& secureBoot = SecureBootLogNames();
  return kNames.contains(name) || name.starts_with("secure-boot-") ||
         std::find(secureBoot.begin(), secureBoot.end(), name) != secureBoot.end();
}

void PrepareOut(const fs::path& out) {
  std::error_code error;
  // A symbolic link to a folder is that folder.
  fs::file_status status = fs::symlink_status(out, error);
  if (fs::is_symlink(status) && fs::is_directory(fs::status(out, error))) {
    status = fs::status(out, error);
  }
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) throw UsageError("--out " + out.string() + ": exists and is not a folder");
    for (const fs::directory_entry& entry : fs::directory_iterator(out, error)) {
      if (!entry.is_regular_file() || !IsFirmwareOutput(entry.path().filename().string())) {
        throw UsageError("--out " + out.string() + ": holds files that this command did not write (" +
                         entry.path().filename().string() + ")");
      }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(out, error)) fs::remove(entry.path(), error);
  } else if (!fs::create_directory(out, error)) {
    throw UsageError("--out " + out.string() + ": cannot be created: " + error.message());
  }
}

// The images built beside the tool: bin/legacy-video and efi/*.efi.
fs::path BuiltImage(const char* name) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path(name) : self.parent_path().parent_path() / "efi" / name;
}

fs::path CheckedImage(const std::optional<fs::path>& given, const char* option, const char* name) {
  const fs::path path = given.value_or(BuiltImage(name));
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  if (!in.read(magic, 2) || magic[0] != 'M' || magic[1] != 'Z') {
    throw UsageError(std::string(option) + " " + path.string() + ": not a PE32+ image (" + name + ")");
  }
  return path;
}

// A temporary folder for the ESP, the variable store and the pipes,
// removed with the object.
class WorkDir {
 public:
  WorkDir() {
    path_ = fs::temp_directory_path() / ("legacy-video-firmware-" + std::to_string(getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~WorkDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string Seconds(const std::optional<double>& value) { return value ? Format("%.2f s", *value) : "not seen"; }

std::string ResolutionText(const Resolution& resolution) {
  return std::to_string(resolution.width) + "x" + std::to_string(resolution.height);
}

void PrintReport(std::ostream& out, const FirmwareFindings& f, const fs::path& dir) {
  out << "Card: " << f.card << " (QEMU, software emulation), firmware " << f.firmware.string() << "\n";
  if (f.handedOver) {
    out << "The firmware's own driver had the card at boot; the shell handed it to LegacyVideo.efi "
           "(disconnect, connect)\n";
  } else {
    out << "The firmware's console was on LegacyVideo.efi's child from the boot on\n";
  }
  out << "ROM initialisation: "
      << (f.romInstructions ? std::to_string(*f.romInstructions) + " instructions, " + Seconds(f.romSeconds)
                            : std::string("not seen on the debug port"))
      << (f.romInitialisations > 1 ? Format(" (run %d times)", f.romInitialisations) : "") << "\n";
  out << "Connect: child created " << Seconds(f.childSeconds) << " after the ROM's start; "
      << (f.handedOver ? "the shell's connects took " : "console on it after ") << Seconds(f.connectSeconds) << "\n";
  out << "Modes of the child (" << f.modes.size() << "):";
  for (size_t i = 0; i < f.modes.size(); ++i)
    out << (i % 10 == 0 ? "\n  " : " ") << i << ":" << ResolutionText(f.modes[i]);
  out << "\n";
  out << "Console: text mode " << f.consoleMode << " on GOP mode "
      << (f.gopMode ? std::to_string(*f.gopMode) : std::string("?")) << " ("
      << (f.gopResolution ? ResolutionText(*f.gopResolution) : std::string("?")) << ")\n";
  out << "One screen of scrolling (" << f.scrollLines << " lines): " << Seconds(f.scrollSeconds) << " through our GOP";
  if (f.firmwareScrollSeconds) out << ", " << Seconds(f.firmwareScrollSeconds) << " through the firmware's driver";
  out << "\n";
  out << "Pictures in " << dir.string() << ":\n";
  for (const Picture& picture : f.pictures) out << "  " << picture.name << "  " << picture.what << "\n";
  out << "Logs: " << (dir / kSerialLog).string() << " (serial console), " << (dir / kDebugLog).string()
      << " (debug port)\n";
}

// The JSON every command starts with (json_report.h): the schema's
// version, the build, the command, and how it ended.
nlohmann::ordered_json CommonJson(const std::string& error, int exitStatus) {
  using Json = nlohmann::ordered_json;
  return {{"schemaVersion", kSchemaVersion},
          {"tool", {{"version", ToolVersion()}, {"commit", BuildCommit()}}},
          {"command", "firmware"},
          {"error", error.empty() ? Json(nullptr) : Json(error)},
          {"exitStatus", exitStatus}};
}

nlohmann::ordered_json ReportJson(const FirmwareFindings& f, const fs::path& dir) {
  using Json = nlohmann::ordered_json;
  auto orNull = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  Json modes = Json::array();
  for (const Resolution& mode : f.modes) modes.push_back({{"width", mode.width}, {"height", mode.height}});
  Json pictures = Json::array();
  for (const Picture& picture : f.pictures) {
    pictures.push_back({{"file", (dir / picture.name).string()}, {"what", picture.what}});
  }
  Json json = CommonJson("", kExitOk);
  json.update(Json{
      {"qemuCard", f.card},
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
      {"consoleMode", f.consoleMode},
      {"scrollLines", f.scrollLines},
      {"scrollSeconds", orNull(f.scrollSeconds)},
      {"firmwareScrollSeconds", orNull(f.firmwareScrollSeconds)},
      {"pictures", pictures},
      {"serialLog", (dir / kSerialLog).string()},
      {"debugLog", (dir / kDebugLog).string()},
      {"providerLines", f.providerLines},
      {"secureBoot", nullptr},
  });
  return json;
}

void PrintSecureBootReport(std::ostream& out, const SecureBootFindings& f, const fs::path& dir) {
  out << "Card: " << f.card << " (QEMU, software emulation), firmware " << f.firmware.string()
      << " (Secure Boot build)\n";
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
  if (f.SignedDrawn()) {
    out << "loaded and drew: the ROM initialised"
        << (f.signedImages.romInstructions ? " in " + std::to_string(*f.signedImages.romInstructions) + " instructions"
                                           : "")
        << ", our child " << (f.signedImages.consoleConnected ? "is the console" : "made") << "\n";
  } else {
    out << (f.signedImages.providerRan ? "loaded, but our child did not draw" : "NOT loaded: the provider never ran")
        << "\n";
  }
  out << "Pictures in " << dir.string() << ":\n";
  for (const Picture& picture : f.pictures) out << "  " << picture.name << "  " << picture.what << "\n";
  out << "Logs: " << (dir / kSerialLog).string() << ", " << (dir / kDebugLog).string() << " (the signed boot); ";
  for (const std::string& name : SecureBootLogNames()) out << name << " ";
  out << "in the same folder\n";
}

nlohmann::ordered_json BootJson(const SecureBootBoot& boot) {
  return {{"providerRan", boot.providerRan},
          {"childCreated", boot.childCreated},
          {"consoleConnected", boot.consoleConnected},
          {"screenDrawn", boot.screenDrawn},
          {"providerLines", boot.providerLines}};
}

// The firmware command's JSON with what a Secure Boot run has: the boots
// under the enrolled key in "secureBoot", the signed boot's ROM figures and
// lines where a plain run has them; no shell ran, so nothing of its.
nlohmann::ordered_json SecureBootJson(const SecureBootFindings& f, const fs::path& dir) {
  using Json = nlohmann::ordered_json;
  Json pictures = Json::array();
  for (const Picture& picture : f.pictures) {
    pictures.push_back({{"file", (dir / picture.name).string()}, {"what", picture.what}});
  }
  Json json = CommonJson("", kExitOk);
  const SecureBootBoot& run = f.signedImages;
  json.update(Json{
      {"qemuCard", f.card},
      {"firmware", f.firmware.string()},
      {"handedOver", false},
      {"romInstructions", run.romInstructions ? Json(*run.romInstructions) : Json(nullptr)},
      {"romSeconds", nullptr},
      {"romInitialisations", run.romInstructions ? 1 : 0},
      {"childSeconds", nullptr},
      {"connectSeconds", nullptr},
      {"childModes", Json::array()},
      {"gopMode", nullptr},
      {"gopResolution", nullptr},
      {"consoleMode", ""},
      {"scrollLines", 0},
      {"scrollSeconds", nullptr},
      {"firmwareScrollSeconds", nullptr},
      {"pictures", pictures},
      {"serialLog", (dir / kSerialLog).string()},
      {"debugLog", (dir / kDebugLog).string()},
      {"providerLines", run.providerLines},
      {"secureBoot",
       {{"key", f.keySubject},
        {"enforced", f.secureBootEnforced},
        {"unsignedRefused", f.UnsignedRefused()},
        {"signedDrawn", f.SignedDrawn()},
        {"unsignedBoot", BootJson(f.unsignedImages)},
        {"signedBoot", BootJson(f.signedImages)}}},
  });
  return json;
}

}  // namespace

namespace {

void WritePictures(const std::vector<Picture>& pictures, const fs::path& out) {
  for (const Picture& picture : pictures) {
    std::string error;
    std::optional<std::vector<uint8_t>> png = sim::EncodePng(picture.image, &error);
    if (!png) {
      throw InternalError((out / picture.name).string() + ": cannot make the picture: " + error);
    }
    WriteFileBytes(out / picture.name, *png, (out / picture.name).string());
  }
}

// Why the Secure Boot check did not come out as it should, or "".
std::string SecureBootFailure(const SecureBootFindings& f) {
  if (!f.secureBootEnforced) return "Secure Boot was not enforced";
  if (!f.UnsignedRefused()) return "the firmware ran the unsigned images";
  if (!f.SignedDrawn()) return "the signed images did not draw";
  return "";
}

// The Secure Boot check: the report, and exit status 1 with the reason
// (in the JSON's error, or as the tool's last line) when the firmware ran
// the unsigned images or the signed ones did not draw.
int RunSecureBoot(const FirmwareOptions& options, const FirmwareSessionSetup& setup) {
  SecureBootFindings findings = RunSecureBootSession(setup);
  WritePictures(findings.pictures, options.out);
  const std::string failure = SecureBootFailure(findings);
  const std::string error =
      failure.empty() ? "" : "the Secure Boot check failed: " + failure + " (see " + options.out.string() + ")";
  const int status = failure.empty() ? kExitOk : kExitFailure;
  if (options.json) {
    nlohmann::ordered_json json = SecureBootJson(findings, options.out);
    json.update(CommonJson(error, status));
    std::cout << json.dump(2) << "\n";
  } else {
    PrintSecureBootReport(std::cout, findings, options.out);
    if (!error.empty()) std::cerr << "legacy-video: " << error << "\n";
  }
  return status;
}

int RunFirmware(const FirmwareOptions& options) {
  FirmwareSessionSetup setup;
  setup.card = options.card;
  setup.driver = CheckedImage(options.driver, "--driver", "LegacyVideo.efi");
  setup.provider = CheckedImage(options.provider, "--provider", "LegacyBiosProvider.efi");
  // A missing package is named before anything is written.
  if (options.secureBoot) {
    FindSecureBootOvmf();
  } else {
    FindOvmf();
  }
  PrepareOut(options.out);
  WorkDir work;
  setup.work = work.Path();
  setup.serialLog = options.out / kSerialLog;
  setup.debugLog = options.out / kDebugLog;
  if (options.secureBoot) return RunSecureBoot(options, setup);
  FirmwareFindings findings = RunFirmwareSession(setup);
  WritePictures(findings.pictures, options.out);
  if (options.json) {
    std::cout << ReportJson(findings, options.out).dump(2) << "\n";
  } else {
    PrintReport(std::cout, findings, options.out);
  }
  return kExitOk;
}

std::string CardList() {
  std::string list;
  for (const std::string& name : QemuCardNames()) {
    list += (list.empty() ? "" : ", ") + name;
  }
  return list;
}

// The options as given, or UsageError in the tool's words.
FirmwareOptions ReadOptions(const ValueOption& card, const ValueOption& out, const ValueOption& driver,
                            const ValueOption& provider, bool json, bool secureBoot) {
  FirmwareOptions options;
  options.json = json;
  options.secureBoot = secureBoot;
  std::optional<std::string> name = card.Get();
  if (!name) {
    throw UsageError("--card: the QEMU display card is required (" + CardList() + ")");
  }
  const std::vector<std::string>& names = QemuCardNames();
  if (std::find(names.begin(), names.end(), *name) == names.end()) {
    throw UsageError("--card " + *name + ": not a QEMU display card this command knows (" + CardList() + ")");
  }
  options.card = *name;
  std::optional<std::string> dir = out.Get();
  if (!dir) {
    throw UsageError("--out: the folder for the screenshots and logs is required (--out DIR)");
  }
  options.out = PathArgument("--out", *dir);
  if (std::optional<std::string> image = driver.Get()) {
    options.driver = PathArgument("--driver", *image);
  }
  if (std::optional<std::string> image = provider.Get()) {
    options.provider = PathArgument("--provider", *image);
  }
  return options;
}

}  // namespace

int FirmwareCommand(const FirmwareOptions& options) {
  try {
    return RunFirmware(options);
  } catch (const UsageError& error) {
    if (options.json) {
      std::cout << CommonJson(error.what(), kExitBadInput).dump(2) << "\n";
    }
    throw;
  } catch (const InternalError& error) {
    if (options.json) {
      std::cout << CommonJson(error.what(), kExitFailure).dump(2) << "\n";
    }
    throw;
  }
}

CommandMain SetupFirmware(Arguments& arguments) {
  const ValueOption& card = arguments.Value("--card", "The QEMU display card: " + CardList(), "CARD");
  const ValueOption& out = arguments.Value(
      "--out", "Folder for the screenshots and logs (created; an earlier output of this command is replaced)", "DIR");
  const ValueOption& driver =
      arguments.Value("--driver", "LegacyVideo.efi to register. Default: the one built beside the tool", "IMAGE.efi");
  const ValueOption& provider = arguments.Value(
      "--provider", "LegacyBiosProvider.efi to register. Default: the one built beside the tool", "IMAGE.efi");
  const FlagOption& secureBoot = arguments.Flag(
      "--secure-boot",
      "Under enforced Secure Boot, on OVMF's Secure Boot build with a throw-away key enrolled (Debian's openssl, "
      "sbsigntool, efitools): the images unsigned (refused), then signed with the key (drawn)");
  const FlagOption& json = arguments.Flag("--json", "Print the findings as JSON instead of the text report");
  arguments.CommandRefusesLeftovers();
  return [&arguments, &card, &out, &driver, &provider, &secureBoot, &json] {
    FirmwareOptions options;
    options.json = json.Get();
    try {
      arguments.RefuseLeftovers();
      options = ReadOptions(card, out, driver, provider, options.json, secureBoot.Get());
    } catch (const UsageError& error) {
      if (options.json) {
        std::cout << CommonJson(error.what(), kExitBadInput).dump(2) << "\n";
      }
      throw;
    }
    return FirmwareCommand(options);
  };
}

}  // namespace lvtool
