/*
 * Takes one Secure Boot check from key to findings. Outside programs make a key, sign copies of
 * both images and turn the certificate into a signature list, and QEMU then boots three times. The
 * boots share one variable store and one ESP folder whose contents change between them, so the
 * order matters: the images are registered before the key is enrolled, and the signed copies
 * replace the unsigned ones only after the second boot. Findings are filled through a reference,
 * so what is already stored there survives an exception.
 */
#include "tools/secure_boot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

#include "efi/global_variable.h"
#include "efi/image_security.h"
#include "efi/runtime_services.h"
#include "tools/errors.h"
#include "tools/firmware_report.h"
#include "tools/qemu_machine.h"
#include "tools/variable_store.h"

// POSIX leaves this declaration to the program. Run hands it on, so the programs inherit the
// tool's environment.
extern char** environ;

namespace lvtool {

namespace fs = std::filesystem;

namespace {

using std::chrono::seconds;

// Debian's Secure Boot build and the blank store of the same flash layout.
const char kSecureBootCode[] = "OVMF_CODE_4M.secboot.fd";
const char kBlankVariables[] = "OVMF_VARS_4M.fd";
// openssl takes a subject as /type=value, hence the leading slash. The same text goes into the
// findings as keySubject.
const char kKeySubject[] = "/CN=legacy-video firmware --secure-boot throw-away key/";
// The signature owner of the key's list; any GUID names one.
const char kKeyOwner[] = "4C1F0E5A-7D0B-4E8A-9A3C-6B2D5E8F1A07";
// The Secure Boot build keeps its variables in SMM, behind a flash only SMM
// may write.
const std::vector<std::string> kSecureBootMachine = {"-machine", "smm=on", "-global",
                                                     "driver=cfi.pflash01,property=secure,value=on"};
// Counted from the moment `reset -s` has been typed, so the time the boot itself takes is not part
// of it.
constexpr seconds kPowerOffTimeout{60};
// What the boot manager says when it has nothing left to boot: the shell,
// its last option, was refused.
const std::regex kGaveUp(R"(Press any key to enter the Boot Manager Menu)");
// `[^\n]*` keeps the match on one line, so a violation reported for another boot option does not
// count as the shell's. `\w+` takes whatever number the shell's option has, such as Boot0003.
const std::regex kShellRefused(R"(failed to start Boot\w+ "EFI Internal Shell"[^\n]*Security Violation)");

// `name` is both what is looked up on the PATH and argv[0]; `package` serves only the message for
// a missing program, as the two can differ (sbsign comes in sbsigntool).
struct Program {
  const char* name;
  const char* package;
};
const Program kOpenssl = {"openssl", "openssl"};
const Program kSbsign = {"sbsign", "sbsigntool"};
const Program kCertToList = {"cert-to-efi-sig-list", "efitools"};

// Runs `arguments` with its output in `log`; InternalError unless it exits 0.
void Run(const Program& program, std::vector<std::string> arguments, const fs::path& log) {
  // argv[0] is the program's own name by convention. The vector was taken by value, so the
  // caller's list stays as it was.
  arguments.insert(arguments.begin(), program.name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that asks a question reads end of file here instead of waiting at the user's
  // terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // O_APPEND because the openssl, cert-to-efi-sig-list and sbsign runs of a session share one log;
  // truncating would lose the earlier output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added, so standard output is already the log when
  // standard error is made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  // argv points into these strings, so `arguments` must not change from here until the spawn.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, program.name, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // posix_spawnp returns its error number, and the short circuit keeps waitpid away from a pid
  // that was never set. An end by a signal fails WIFEXITED and so counts as a failure too.
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(log);
    std::string said((std::istreambuf_iterator<char>(in)), {});
    throw InternalError(std::string(program.name) + " failed: " + said);
  }
}

}  // namespace

// Stops at the first thing missing: the folder, then the programs, then the two files. That order
// decides which message the user sees when several are absent.
OvmfFiles FindSecureBootOvmf(const std::optional<fs::path>& dir) {
  FindOvmf(dir);  // the folder, or the ovmf package
  for (const Program& program : {kOpenssl, kSbsign, kCertToList}) {
    if (!ProgramOnPath(program.name)) {
      throw UsageError(std::string("--secure-boot: ") + program.name +
                       " is not installed: install the Debian package " + program.package);
    }
  }
  const fs::path folder = dir.value_or(kDebianOvmfDir);
  const OvmfFiles files{folder / kSecureBootCode, folder / kBlankVariables};
  // With an error code these checks do not throw, so a path that cannot be examined ends in the
  // same UsageError as a missing file.
  std::error_code error;
  if (!fs::is_regular_file(files.code, error) || !fs::is_regular_file(files.variables, error)) {
    throw UsageError(std::string("--secure-boot: no ") + kSecureBootCode + " with " + kBlankVariables + " in " +
                     folder.string() + (dir ? " (--ovmf)" : ": install the Debian package ovmf"));
  }
  return files;
}

namespace {

struct Key {
  fs::path key;
  fs::path certificate;
  fs::path signatureList;
};

// A key for this run only, in the run's temporary folder; it goes with it.
Key MakeThrowAwayKey(const fs::path& dir, const fs::path& log) {
  fs::create_directories(dir);
  Key key{dir / "key.pem", dir / "certificate.pem", dir / "certificate.esl"};
  // `-nodes` leaves the private key without a passphrase, which nobody could type with standard
  // input at /dev/null. `-x509` makes a self-signed certificate rather than a request.
  Run(kOpenssl,
      {"req", "-new", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes", "-days", "1", "-subj", kKeySubject,
       "-keyout", key.key.string(), "-out", key.certificate.string()},
      log);
  // Reads the certificate openssl has just written, so it has to be the second step.
  Run(kCertToList, {"-g", kKeyOwner, key.certificate.string(), key.signatureList.string()}, log);
  return key;
}

void Sign(const Key& key, const fs::path& image, const fs::path& signedImage, const fs::path& log) {
  Run(kSbsign,
      {"--key", key.key.string(), "--cert", key.certificate.string(), "--output", signedImage.string(), image.string()},
      log);
}

// EFI_TIME of now, in UTC: the time stamp of the enrolled variables.
std::vector<uint8_t> TimeStampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // tm_year counts from 1900: 125 gives 2025.
  const uint16_t year = static_cast<uint16_t>(utc.tm_year + 1900);
  // The bytes from 7 on stay zero: UEFI wants the nanosecond, time zone, daylight and padding
  // fields of an authenticated variable's time stamp to be zero.
  std::vector<uint8_t> stamp(16, 0);
  // Low byte first: 2025 is 0x07E9, stored as 0xE9, 0x07.
  stamp[0] = static_cast<uint8_t>(year);
  stamp[1] = static_cast<uint8_t>(year >> 8);
  // tm_mon runs from 0 to 11, EFI_TIME's month from 1 to 12.
  stamp[2] = static_cast<uint8_t>(utc.tm_mon + 1);
  stamp[3] = static_cast<uint8_t>(utc.tm_mday);
  stamp[4] = static_cast<uint8_t>(utc.tm_hour);
  stamp[5] = static_cast<uint8_t>(utc.tm_min);
  stamp[6] = static_cast<uint8_t>(utc.tm_sec);
  return stamp;
}

// The key as db, KEK and PK, the platform key last, as an enrolment
// orders them.
void Enrol(const fs::path& store, const Key& key) {
  std::ifstream in(key.signatureList, std::ios::binary);
  const std::vector<uint8_t> list((std::istreambuf_iterator<char>(in)), {});
  const uint32_t attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                              EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  // db lives under the image security GUID, KEK and PK under the global variable GUID; under the
  // wrong one the firmware would not find them. All three hold the same list and get the same time
  // stamp.
  AddToVariableStore(store,
                     {{EFI_IMAGE_SECURITY_DATABASE_NAME, gEfiImageSecurityDatabaseGuid, attributes, list},
                      {EFI_KEY_EXCHANGE_KEY_NAME, gEfiGlobalVariableGuid, attributes, list},
                      {EFI_PLATFORM_KEY_NAME, gEfiGlobalVariableGuid, attributes, list}},
                     TimeStampNow());
}

using LogPath = std::function<fs::path(const std::string&)>;

// A boot's machine; `logs` names its logs ("unsigned": unsigned-serial.log
// and unsigned-debug.log; "": serial.log and debug.log).
MachineSetup Machine(const FirmwareSessionSetup& setup, const fs::path& variables, const fs::path& esp,
                     const LogPath& logPath, const std::string& logs) {
  const std::string serial = logs.empty() ? kSerialLog : logs + "-serial.log";
  const std::string debug = logs.empty() ? kDebugLog : logs + "-debug.log";
  MachineSetup machine;
  machine.qemu = setup.qemu;
  machine.card = setup.card;
  machine.accel = setup.accel;
  machine.firmware = setup.firmware;
  machine.variables = variables;
  machine.esp = esp;
  machine.serialLog = logPath(serial);
  machine.debugLog = logPath(debug);
  // Only the file name is replaced: a shown path of out/serial.log becomes out/unsigned-serial.log
  // for the logs "unsigned".
  machine.serialLogShown = (fs::path(setup.serialLogShown).parent_path() / serial).string();
  machine.scratch = setup.work;
  machine.deadline = setup.deadline;
  machine.deadlineText = setup.deadlineText;
  // Goes to all three boots, the one in setup mode included, as they run the same firmware build.
  machine.extraArguments = kSecureBootMachine;
  return machine;
}

// Boot 1: registration from the shell, which runs as nothing is enrolled
// yet; then the machine powers off, so that the store can be written.
void RegisterInSetupMode(const MachineSetup& setup, const FirmwareSessionSetup& session) {
  QemuMachine machine(setup);
  RegisterDriverOptions(machine, session);
  machine.TypeLine("reset -s");
  const auto deadline = Clock::now() + kPowerOffTimeout;
  // The normal way out is Pump returning false. The deadline is looked at between pumps, so the
  // wait can overrun it by about one pump.
  while (machine.Pump(std::chrono::milliseconds(200))) {
    if (Clock::now() > deadline) throw InternalError("the firmware did not power off after `reset -s`");
  }
}

// One byte other than zero is enough; an image without bytes counts as not drawn.
bool AnythingDrawn(const sim::Image& image) {
  for (uint8_t byte : image.Bytes()) {
    if (byte != 0) return true;
  }
  return false;
}

// A boot with the key enrolled, up to the boot manager giving up, and what
// the provider and the screen showed.
SecureBootBoot BootEnrolled(const MachineSetup& setup, SecureBootFindings& findings, const std::string& picture,
                            const std::string& what) {
  QemuMachine machine(setup);
  // Works for both boots: the shell is unsigned in each, so the boot manager gets to this message
  // whether or not our images loaded.
  machine.Expect(kGaveUp, kFirmwareBootTimeout, "the boot manager's last word (" + what + ")");
  machine.Pump(std::chrono::milliseconds(1000));  // QEMU refreshes its picture from video memory
  SecureBootBoot boot;
  for (const DebugLine& line : machine.DebugLines()) {
    // rfind from position 0 can match only there, which makes it a test for the prefix.
    if (line.text.rfind("LegacyBiosProvider:", 0) != 0) continue;
    boot.providerLines.push_back(line.text);
    // The last line with a figure wins; a line without one leaves the earlier figure in place.
    if (auto instructions = RomInstructionsSaid(line.text)) boot.romInstructions = instructions;
    boot.childCreated = boot.childCreated || line.text.find("display hook: cell") != std::string::npos;
    boot.consoleConnected =
        boot.consoleConnected ||
        line.text.find("connect of the controller with its display node: done") != std::string::npos;
  }
  boot.providerRan = !boot.providerLines.empty();
  // Kept across boots: a refusal seen in either one is enough.
  findings.secureBootEnforced = findings.secureBootEnforced || std::regex_search(machine.Text(), kShellRefused);
  sim::Image image = machine.Screenshot();
  // The boot manager's text may reach the screen through the firmware's own driver, so pixels
  // count only when our child was made.
  boot.screenDrawn = boot.childCreated && AnythingDrawn(image);
  findings.pictures.push_back({picture, what, std::move(image)});
  // Comes last, so that the picture and the enforcement flag are already in the findings when it
  // throws.
  if (machine.SawException()) {
    throw InternalError("the firmware reported a CPU exception (see " + setup.serialLogShown + ")");
  }
  return boot;
}

}  // namespace

// These must match the names Machine builds from "enrolment" and "unsigned", plus the log of the
// key programs.
const std::vector<std::string>& SecureBootLogNames() {
  static const std::vector<std::string> kNames = {"enrolment-serial.log", "enrolment-debug.log", "unsigned-serial.log",
                                                  "unsigned-debug.log", "keys.log"};
  return kNames;
}

void RunSecureBootSession(const FirmwareSessionSetup& setup, const LogPath& logPath, SecureBootFindings& findings) {
  // Set before any step that can fail, so a report on a broken run can still name them.
  findings.card = setup.card;
  findings.accel = setup.accel;
  findings.firmware = setup.firmware.code;
  findings.keySubject = kKeySubject;
  setup.onStep("a throw-away key (openssl), both images signed with it (sbsign)");
  const fs::path log = logPath("keys.log");
  const Key key = MakeThrowAwayKey(setup.work / "key", log);
  // A folder of their own lets the signed copies keep the images' file names, which the load
  // options of the first boot rely on.
  const fs::path signedDir = setup.work / "signed";
  fs::create_directories(signedDir);
  Sign(key, setup.driver, signedDir / kVideoImageName, log);
  Sign(key, setup.provider, signedDir / kProviderImageName, log);

  const fs::path esp = setup.work / "esp";
  CopyImagesToEsp(setup.driver, setup.provider, esp);
  const fs::path variables = FreshVariableStore(setup);
  setup.onStep("first boot, nothing enrolled yet: registering the images, then powering off");
  RegisterInSetupMode(Machine(setup, variables, esp, logPath, "enrolment"), setup);
  setup.onStep("enrolling the key as PK, KEK and db in the variable store");
  // Has to wait until the first boot is over: with the key enrolled, the shell that does the
  // registering would be refused.
  Enrol(variables, key);

  setup.onStep("second boot, Secure Boot on: the images unsigned");
  findings.unsignedImages = BootEnrolled(Machine(setup, variables, esp, logPath, "unsigned"), findings,
                                         "secure-boot-unsigned.png", "the images unsigned: refused");
  CopyImagesToEsp(signedDir / kVideoImageName, signedDir / kProviderImageName, esp);
  setup.onStep("third boot: the images signed with the key");
  findings.signedImages = BootEnrolled(Machine(setup, variables, esp, logPath, ""), findings, "secure-boot-signed.png",
                                       "the images signed with the enrolled key");
}

}  // namespace lvtool
