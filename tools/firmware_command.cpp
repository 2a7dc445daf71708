// legacy-video firmware: the two images in real firmware. OVMF boots under
// QEMU with the chosen display card, the shell registers LegacyVideo.efi
// and LegacyBiosProvider.efi as driver load options, and after a reset the
// firmware's own console comes up on the driver's child; a short shell
// session follows (the child's modes, the console's mode, a screen of text,
// a scroll, text mode 80 x 25). The screenshots (PNG), the serial log and
// the firmware's debug-port log go into --out; the report goes to standard
// output, the steps as they start to standard error.
//
// With --rom FILE the provider takes that video BIOS instead of the card's
// own: the file goes onto the run's disk and the shell names it in the
// variable LegacyBiosProviderRom before it registers the images.
//
// --out is all or nothing as run's is: the files go into a temporary
// folder beside it, which takes its place at the end. A run that fails
// still puts its logs and the pictures it took there, for a look at what
// went wrong; an interrupted one leaves --out as it was.
#include "tools/firmware_command.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "sim/machine/option_rom.h"
#include "sim/pe/pe_format.h"
#include "tools/card_arguments.h"
#include "tools/card_source.h"
#include "tools/commands.h"
#include "tools/errors.h"
#include "tools/firmware_report.h"
#include "tools/firmware_session.h"
#include "tools/json_report.h"
#include "tools/output_dir.h"
#include "tools/pending_removal.h"
#include "tools/qemu_machine.h"
#include "tools/secure_boot.h"
#include "tools/secure_boot_report.h"
#include "tools/standard_output.h"

namespace lvtool {

namespace fs = std::filesystem;

namespace {

// A run that hangs is given up after this long unless --timeout says
// otherwise: a slow boot under TCG on a busy machine takes two minutes.
constexpr int kDefaultTimeoutSeconds = 600;
constexpr int kMaxTimeoutSeconds = 24 * 60 * 60;
// The PE headers sit in the file's first page.
constexpr size_t kPeHeadBytes = 4096;
// The largest video BIOS file the provider reads (and an expansion ROM
// BAR shows).

// The files a run leaves in --out; a folder with anything else in it is
// not this command's output and is not replaced.
bool IsFirmwareOutput(const std::string& name) {
  static const std::set<std::string> kNames = {"boot.png",       "text.png", "scroll.png", "help.png",
                                               "mode-80x25.png", kSerialLog, kDebugLog};
  const std::vector<std::string>& secureBoot = SecureBootLogNames();
  return kNames.contains(name) || name.starts_with("secure-boot-") ||
         std::find(secureBoot.begin(), secureBoot.end(), name) != secureBoot.end();
}

// The images built beside the tool: bin/legacy-video and efi/*.efi.
fs::path BuiltImage(const char* name) {
  std::error_code error;
  // The link leads to the running program, so /x/bin/legacy-video gives /x/efi/LegacyVideo.efi
  // wherever the tool was started from. If it cannot be read, the bare name is left, relative to
  // the current folder.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path(name) : self.parent_path().parent_path() / "efi" / name;
}

uint32_t Little(const std::array<uint8_t, kPeHeadBytes>& bytes, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value |= uint32_t(bytes[at + i]) << (8 * i);
  return value;
}

// An x64 PE32+ image, which the firmware's loader takes; the firmware
// judges the rest of it.
fs::path CheckedImage(const std::optional<fs::path>& given, const char* option, const char* name) {
  const fs::path path = given.value_or(BuiltImage(name));
  const std::string named = std::string(option) + " " + path.string();
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) {
    const bool missing = !error || error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
    throw UsageError(named + (missing ? ": no such file" : ": cannot be read: " + error.message()) +
                     (given || !missing ? "" : std::string(" (the ") + name + " built beside the tool)"));
  }
  if (fs::is_directory(status)) throw UsageError(named + ": is a folder, not " + name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError(named + ": cannot be read: " + std::strerror(errno));
  std::array<uint8_t, kPeHeadBytes> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  const size_t got = static_cast<size_t>(in.gcount());
  namespace pe = sim::pe;
  const size_t signature = got >= pe::dos::kHeaderBytes ? Little(head, pe::dos::kNewHeaderOffset, 4) : got;
  const size_t optional = signature + pe::kSignatureBytes + pe::coff::kHeaderBytes;
  const bool image =
      got >= pe::dos::kHeaderBytes && Little(head, pe::dos::kMagicOffset, 2) == pe::dos::kMagic &&
      optional + 2 <= got && Little(head, signature, 4) == pe::kPeSignature &&
      Little(head, signature + pe::kSignatureBytes + pe::coff::kMachine, 2) ==
          static_cast<uint16_t>(pe::Machine::X64) &&
      Little(head, optional + pe::optional::kMagic, 2) == static_cast<uint16_t>(pe::OptionalMagic::Pe32Plus);
  if (!image) throw UsageError(named + ": not an x64 PE32+ image (" + name + ")");
  return path;
}

// A video BIOS file with a legacy x86 image for the card, as the provider
// will check it: refused here, naming what is wrong (whose IDs it holds),
// before anything boots.
std::optional<fs::path> CheckedRom(const std::optional<fs::path>& given, const std::string& card) {
  if (!given) return std::nullopt;
  const std::string named = "--rom " + given->string();
  std::error_code error;
  const fs::file_status status = fs::status(*given, error);
  if (!fs::exists(status)) throw UsageError(named + ": no such file");
  if (fs::is_directory(status)) throw UsageError(named + ": is a folder, not a video BIOS file");
  const uintmax_t bytes = fs::file_size(*given, error);
  if (error || bytes > kMaxRomFileBytes) {
    throw UsageError(named + (error ? ": cannot be read: " + error.message() : ": larger than 16 MiB, no video BIOS"));
  }
  std::ifstream in(*given, std::ios::binary);
  std::vector<uint8_t> rom(static_cast<size_t>(bytes));
  if (!in || !in.read(reinterpret_cast<char*>(rom.data()), static_cast<std::streamsize>(rom.size()))) {
    throw UsageError(named + ": cannot be read: " + std::strerror(errno));
  }
  const PciIds ids = QemuCardIds(card);
  const sim::option_rom::RomVerdict verdict = sim::option_rom::FindLegacyImage(rom, ids.vendor, ids.device);
  if (!verdict.image) {
    throw UsageError(named + ": no video BIOS for the card " + card + ": " + verdict.problem);
  }
  return given;
}

// A temporary folder for the ESP, the variable store and the pipes, in
// TMPDIR, removed with the object.
class WorkDir {
 public:
  WorkDir() {
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    if (error) {
      throw UsageError("TMPDIR: " + error.message() + " (the folder for the run's temporary files)");
    }
    std::string pattern = (folder / "legacy-video-firmware-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw InternalError(pattern.substr(0, pattern.size() - 6) +
                          "...: cannot make the temporary folder: " + std::strerror(errno));
    }
    path_ = pattern;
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

// JSON for a command that gave up; the failure is the one the user hears
// of, even when standard output cannot take this either.
void PrintFailureJson(const nlohmann::ordered_json& json) {
  try {
    WriteStandardOutput(JsonText(json));
  } catch (const InternalError&) {
  }
}

void WritePictures(OutputDir& out, const std::vector<Picture>& pictures) {
  for (const Picture& picture : pictures) {
    std::string error;
    std::optional<std::vector<uint8_t>> png = sim::EncodePng(picture.image, &error);
    if (!png) {
      throw InternalError((out.Given() / picture.name).string() + ": cannot make the picture: " + error);
    }
    out.Write(picture.name, *png);
  }
}

// Each step as it starts, with the seconds since the command started.
std::function<void(const std::string&)> Progress(bool quiet, Clock::time_point start) {
  if (quiet) return [](const std::string&) {};
  return [start](const std::string& step) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%5.1f s] ", elapsed);
    std::cerr << stamp << step << std::endl;
  };
}

// The Secure Boot check (secure_boot.h): its logs and pictures go into
// --out as a plain run's do, also when it fails; the report, and exit
// status 1 with the reason when the firmware ran the unsigned images or the
// signed ones did not draw.
int RunSecureBoot(const FirmwareOptions& options, const FirmwareSessionSetup& setup, OutputDir& out) {
  SecureBootFindings findings;
  auto logPath = [&out](const std::string& name) { return out.Reserve(name); };
  try {
    RunSecureBootSession(setup, logPath, findings);
  } catch (const InternalError& failure) {
    WritePictures(out, findings.pictures);
    out.Commit();
    if (options.json) PrintFailureJson(SecureBootReportJson(findings, options.out, failure.what(), kExitFailure));
    throw;
  }
  ThrowIfInterrupted();
  WritePictures(out, findings.pictures);
  out.Commit();
  setup.onStep("done");
  const std::string failure = SecureBootFailure(findings);
  const std::string error =
      failure.empty() ? "" : "the Secure Boot check failed: " + failure + " (see " + options.out.string() + ")";
  const int status = failure.empty() ? kExitOk : kExitFailure;
  if (options.json) {
    WriteStandardOutput(JsonText(SecureBootReportJson(findings, options.out, error, status)));
  } else {
    std::ostringstream text;
    PrintSecureBootReport(text, findings, options.out);
    WriteStandardOutput(text.str());
    if (!error.empty()) std::cerr << "legacy-video: " << error << "\n";
  }
  ThrowIfInterrupted();
  return status;
}

int RunFirmware(const FirmwareOptions& options) {
  // First, so that it goes last: every object below undoes its part (QEMU
  // stopped, the temporary folders removed) before the signal ends the
  // tool.
  SignalsDeferred deferred;
  const Clock::time_point start = Clock::now();
  if (options.accel == Accel::Kvm) CheckKvm();
  FirmwareSessionSetup setup;
  setup.card = options.card;
  setup.accel = options.accel;
  setup.driver = CheckedImage(options.driver, "--driver", kVideoImageName);
  setup.provider = CheckedImage(options.provider, "--provider", kProviderImageName);
  setup.rom = CheckedRom(options.rom, options.card);
  setup.qemu = FindQemu();
  // The Secure Boot build, and the programs the check runs, are named
  // before anything is written when they are missing.
  setup.firmware = options.secureBoot ? FindSecureBootOvmf(options.ovmf) : FindOvmf(options.ovmf);
  OutputDir out(options.out, IsFirmwareOutput);
  WorkDir work;
  setup.work = work.Path();
  setup.serialLog = out.Reserve(kSerialLog);
  setup.debugLog = out.Reserve(kDebugLog);
  setup.serialLogShown = (options.out / kSerialLog).string();
  setup.debugLogShown = (options.out / kDebugLog).string();
  setup.deadline = start + std::chrono::seconds(options.timeoutSeconds);
  setup.deadlineText = "--timeout " + std::to_string(options.timeoutSeconds) + " s";
  setup.onStep = Progress(options.quiet, start);
  if (options.secureBoot) return RunSecureBoot(options, setup, out);

  FirmwareFindings findings;
  try {
    RunFirmwareSession(setup, findings);
  } catch (const InternalError& failure) {
    // What the run saw goes into --out, for a look at what went wrong.
    WritePictures(out, findings.pictures);
    out.Commit();
    if (options.json) PrintFailureJson(FirmwareReportJson(findings, options.out, failure.what(), kExitFailure));
    throw;
  }
  ThrowIfInterrupted();
  WritePictures(out, findings.pictures);
  ThrowIfInterrupted();
  out.Commit();
  setup.onStep("done");
  if (options.json) {
    WriteStandardOutput(JsonText(FirmwareReportJson(findings, options.out, "", kExitOk)));
  } else {
    std::ostringstream text;
    PrintFirmwareReport(text, findings, options.out);
    WriteStandardOutput(text.str());
  }
  ThrowIfInterrupted();
  return kExitOk;
}

std::string CardList() {
  std::string list;
  for (const std::string& name : QemuCardNames()) {
    list += (list.empty() ? "" : ", ") + name;
  }
  return list;
}

// The options of the command, one reader each: a new option is one more
// member of FirmwareOptions, one more line in SetupFirmware and one here.
struct FirmwareArguments {
  const ValueOption& card;
  const ValueOption& out;
  const ValueOption& driver;
  const ValueOption& provider;
  const ValueOption& ovmf;
  const ValueOption& rom;
  const ValueOption& accel;
  const ValueOption& timeout;
  const FlagOption& secureBoot;
  const FlagOption& quiet;
  const FlagOption& json;
};

std::string ReadCard(const ValueOption& card) {
  std::optional<std::string> name = card.Get();
  if (!name) {
    throw UsageError("--card: the QEMU display card is required (" + CardList() + ")");
  }
  const std::vector<std::string>& names = QemuCardNames();
  if (std::find(names.begin(), names.end(), *name) == names.end()) {
    throw UsageError("--card " + *name + ": not a QEMU display card this command knows (" + CardList() + ")");
  }
  return *name;
}

Accel ReadAccel(const ValueOption& accel) {
  std::optional<std::string> value = accel.Get();
  if (!value || *value == "tcg") return Accel::Tcg;
  if (*value == "kvm") return Accel::Kvm;
  throw UsageError("--accel " + *value + ": expected kvm or tcg");
}

int ReadTimeout(const ValueOption& timeout) {
  std::optional<std::string> value = timeout.Get();
  if (!value) return kDefaultTimeoutSeconds;
  int seconds = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seconds);
  if (error != std::errc() || end != value->data() + value->size() || seconds < 1 || seconds > kMaxTimeoutSeconds) {
    throw UsageError("--timeout " + *value + ": expected a whole number of seconds from 1 to " +
                     std::to_string(kMaxTimeoutSeconds));
  }
  return seconds;
}

// The options as given, or UsageError in the tool's words.
FirmwareOptions ReadOptions(const FirmwareArguments& given) {
  FirmwareOptions options;
  options.json = given.json.Get();
  options.quiet = given.quiet.Get();
  options.card = ReadCard(given.card);
  std::optional<fs::path> out = PathOption(given.out);
  if (!out) {
    throw UsageError("--out: the folder for the screenshots and logs is required (--out DIR)");
  }
  options.out = *out;
  options.driver = PathOption(given.driver);
  options.provider = PathOption(given.provider);
  options.ovmf = PathOption(given.ovmf);
  options.rom = PathOption(given.rom);
  options.accel = ReadAccel(given.accel);
  options.timeoutSeconds = ReadTimeout(given.timeout);
  options.secureBoot = given.secureBoot.Get();
  if (options.rom && options.secureBoot) {
    throw UsageError("--rom " + options.rom->string() +
                     ": not with --secure-boot, whose check runs the card's own ROM");
  }
  return options;
}

}  // namespace

int FirmwareCommand(const FirmwareOptions& options) {
  try {
    return RunFirmware(options);
  } catch (const UsageError& error) {
    if (options.json) PrintFailureJson(FirmwareCommonJson(error.what(), kExitBadInput));
    throw;
  }
}

CommandMain SetupFirmware(Arguments& arguments) {
  FirmwareArguments given{
      arguments.Value("--card", "The QEMU display card: " + CardList(), "CARD"),
      arguments.Value("--out",
                      "Folder for the screenshots and logs (created; an earlier output of this command is replaced)",
                      "DIR"),
      arguments.Value("--driver", "LegacyVideo.efi to register. Default: the one built beside the tool", "IMAGE.efi"),
      arguments.Value("--provider", "LegacyBiosProvider.efi to register. Default: the one built beside the tool",
                      "IMAGE.efi"),
      arguments.Value("--ovmf",
                      "A folder with another OVMF build (OVMF_CODE_4M.fd and OVMF_VARS_4M.fd, or OVMF_CODE.fd and "
                      "OVMF_VARS.fd). Default: Debian's, in /usr/share/OVMF",
                      "DIR"),
      arguments.Value("--rom",
                      "A video BIOS file (an option ROM image with a legacy x86 image for the card) for the provider "
                      "to take instead of the card's own ROM: copied onto the run's disk and named by the provider's "
                      "variable LegacyBiosProviderRom",
                      "FILE"),
      arguments.Value("--accel",
                      "How QEMU runs the processor: tcg (software emulation, default) or kvm (the host's "
                      "virtualisation, /dev/kvm)",
                      "kvm|tcg"),
      arguments.Value("--timeout",
                      "Give up (exit status 1) when the run takes longer than S seconds. Default: " +
                          std::to_string(kDefaultTimeoutSeconds),
                      "S"),
      arguments.Flag("--secure-boot",
                     "Under enforced Secure Boot, on OVMF's Secure Boot build with a throw-away key enrolled "
                     "(Debian's openssl, sbsigntool, efitools): the images unsigned (refused), then signed with the "
                     "key (drawn)"),
      arguments.Flag("--quiet", "No progress on standard error"),
      arguments.Flag("--json", "Print the findings as JSON instead of the text report"),
  };
  arguments.CommandRefusesLeftovers();
  return [&arguments, given] {
    FirmwareOptions options;
    options.json = given.json.Given();
    try {
      arguments.RefuseLeftovers();
      options = ReadOptions(given);
    } catch (const UsageError& error) {
      if (options.json) PrintFailureJson(FirmwareCommonJson(error.what(), kExitBadInput));
      throw;
    }
    return FirmwareCommand(options);
  };
}

}  // namespace lvtool
