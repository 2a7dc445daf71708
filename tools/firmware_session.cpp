#include "tools/firmware_session.h"

#include <fstream>
#include <regex>

#include "tools/errors.h"
#include "tools/qemu_machine.h"

namespace lvtool {

namespace fs = std::filesystem;

namespace {

using std::chrono::seconds;

const char kVideoName[] = "LegacyVideo.efi";
const char kProviderName[] = "LegacyBiosProvider.efi";
const char kLinesName[] = "lines.txt";
// One screen of the console at 1280 x 800 (100 x 31 cells of 8 x 19).
constexpr uint32_t kScrollLines = 31;
// A mode set through an emulated ROM takes seconds under TCG.
constexpr seconds kBootTimeout{240};
constexpr seconds kCommandTimeout{180};

const std::regex kPrompt(R"(\n(?:Shell|FS0:\\)> $)");
const std::regex kCountdown(R"(Press ESC in \d+ seconds)");
const std::regex kBootOption(R"(BdsDxe: loading Boot)");

class Shell {
 public:
  explicit Shell(QemuMachine& machine) : machine_(machine) {}

  void WaitForPrompt() {
    machine_.Expect(kCountdown, kBootTimeout, "the shell's startup countdown");
    machine_.Send("\x1b");  // no startup.nsh: straight to the prompt
    machine_.Expect(kPrompt, seconds(60), "the shell's prompt");
  }

  // The command's output (without its echo and the prompt after it), and
  // the seconds from Enter to the prompt.
  std::pair<std::string, double> Run(const std::string& command) {
    const size_t from = machine_.Consumed();
    const double sent = machine_.TypeLine(command);
    const double prompt = machine_.Expect(kPrompt, kCommandTimeout, "the prompt after `" + command + "`").seconds;
    std::string text = machine_.Text(from);
    const size_t echo = text.find('\n');
    text = echo == std::string::npos ? "" : text.substr(echo + 1);
    const size_t last = text.rfind('\n');
    return {last == std::string::npos ? "" : text.substr(0, last), prompt - sent};
  }

  std::string Output(const std::string& command) { return Run(command).first; }

 private:
  QemuMachine& machine_;
};

void PrepareEsp(const FirmwareSessionSetup& setup, const fs::path& esp) {
  fs::create_directories(esp);
  for (const auto& [from, name] : {std::pair{setup.driver, kVideoName}, std::pair{setup.provider, kProviderName}}) {
    std::error_code error;
    fs::copy_file(from, esp / name, fs::copy_options::overwrite_existing, error);
    if (error) throw UsageError(from.string() + ": cannot be copied: " + error.message());
  }
  std::ofstream lines(esp / kLinesName, std::ios::binary);
  for (uint32_t n = 1; n <= kScrollLines; ++n) {
    char line[96];
    std::snprintf(line, sizeof line, "Line %02u: the quick brown fox jumps over the lazy dog %03u\r\n", n,
                  n * 37 % 1000);
    lines << line;
  }
}

std::optional<std::string> Search(const std::string& text, const std::regex& pattern, size_t group = 1) {
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return std::nullopt;
  return match[group].str();
}

// The handles the shell's lists give: the card (the controller just above
// a child with an ACPI _ADR node), that child, our driver and the driver
// that holds the card.
struct Handles {
  std::string card;
  std::string child;
  std::string ours;
  std::string holder;
};

Handles FindHandles(Shell& shell) {
  Handles found;
  const std::string tree = shell.Output("devtree");
  std::smatch match;
  // The child is ours by the name our driver gives it, the firmware
  // driver's by its device path.
  static const std::regex kCardAndChild(
      R"(Ctrl\[(\w+)\] [^\n]*\n\s+Ctrl\[(\w+)\] (?:Legacy video output|PciRoot\(0x0\)/Pci\(0x\w+,0x\w+\)/AcpiAdr))");
  if (std::regex_search(tree, match, kCardAndChild)) {
    found.card = match[1].str();
    found.child = match[2].str();
  }
  const std::string drivers = shell.Output("drivers");
  found.ours = Search(drivers, std::regex(R"((?:^|\n)\s*(\w+) [0-9A-F]{8} [^\n]*\\LegacyVideo\.efi)")).value_or("");
  if (!found.card.empty()) {
    found.holder =
        Search(shell.Output("dh -d " + found.card), std::regex(R"(Managed by\s*:\s*\n\s*Drv\[(\w+)\])")).value_or("");
  }
  return found;
}

void ReadGopModes(Shell& shell, const std::string& child, FirmwareFindings& findings) {
  const std::string text = shell.Output("dh -v " + child);
  if (auto current = Search(text, std::regex(R"(Current Mode\.*: 0x([0-9A-Fa-f]+))"))) {
    findings.gopMode = static_cast<uint32_t>(std::stoul(*current, nullptr, 16));
  }
  static const std::regex kInformation(R"(HorizontalResolution: (\d+)\s*\n\s*VerticalResolution\.*: (\d+))");
  std::smatch match;
  if (std::regex_search(text, match, kInformation)) {
    findings.gopResolution =
        Resolution{static_cast<uint32_t>(std::stoul(match[1])), static_cast<uint32_t>(std::stoul(match[2]))};
  }
  static const std::regex kListed(R"(Resolution\[\d+\]:\s*\n\s*Horizontal\.*: (\d+)\s*\n\s*Vertical\.*: (\d+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kListed); it != std::sregex_iterator(); ++it) {
    findings.modes.push_back(
        {static_cast<uint32_t>(std::stoul((*it)[1])), static_cast<uint32_t>(std::stoul((*it)[2]))});
  }
}

// "100x31": the text mode the shell's `mode` marks as current.
std::string ConsoleMode(const std::string& listing) {
  std::smatch match;
  static const std::regex kCurrent(R"(Col\s+(\d+) Row\s+(\d+)\s+\*)");
  return std::regex_search(listing, match, kCurrent) ? match[1].str() + "x" + match[2].str() : "?";
}

void ReadDebugPort(const QemuMachine& machine, FirmwareFindings& findings) {
  std::optional<double> start;
  static const std::regex kInitialised(R"(initialised in (\d+) instructions)");
  for (const DebugLine& line : machine.DebugLines()) {
    findings.providerLines.push_back(line.text);
    std::smatch match;
    if (line.text.ends_with("initialisation starts")) {
      ++findings.romInitialisations;
      if (!start) start = line.seconds;
    } else if (std::regex_search(line.text, match, kInitialised) && start && !findings.romInstructions) {
      findings.romInstructions = std::stoull(match[1]);
      findings.romSeconds = line.seconds - *start;
    } else if (line.text.find("display hook: cell") != std::string::npos && start && !findings.childSeconds) {
      findings.childSeconds = line.seconds - *start;
    } else if (line.text.find("display node: done") != std::string::npos && start && !findings.connectSeconds) {
      findings.connectSeconds = line.seconds - *start;
    }
  }
}

void Take(QemuMachine& machine, FirmwareFindings& findings, const std::string& name, const std::string& what) {
  machine.Pump(std::chrono::milliseconds(300));  // QEMU refreshes its picture from video memory
  findings.pictures.push_back({name, what, machine.Screenshot()});
}

// Registration in the first boot; the firmware loads both images itself
// from the second boot on.
void Register(Shell& shell) {
  shell.WaitForPrompt();
  shell.Run("fs0:");
  for (const std::string& command : {std::string("bcfg driver add 0 ") + kVideoName + " \"Legacy video driver\"",
                                     std::string("bcfg driver add 1 ") + kProviderName + " \"Legacy BIOS provider\""}) {
    const std::string output = shell.Output(command);
    if (output.find("bcfg: Add Driver") == std::string::npos) {
      throw InternalError("the shell's `" + command + "` failed: " + output);
    }
  }
}

void HandOver(Shell& shell, const Handles& handles, FirmwareFindings& findings) {
  shell.Run("cls");
  shell.Run(std::string("type ") + kLinesName);  // the screen is full: the next one scrolls all of it
  findings.firmwareScrollSeconds = shell.Run(std::string("type ") + kLinesName).second;
  shell.Run("disconnect " + handles.card);
  auto [output, seconds] = shell.Run("connect " + handles.card + " " + handles.ours);
  if (output.find("Success") == std::string::npos) {
    throw InternalError("the shell's `connect " + handles.card + " " + handles.ours + "` failed: " + output);
  }
  findings.connectSeconds = seconds + shell.Run("connect -r").second;  // the console onto the new child
  findings.handedOver = true;
}

}  // namespace

void RegisterDriverOptions(QemuMachine& machine) {
  Shell shell(machine);
  Register(shell);
}

FirmwareFindings RunFirmwareSession(const FirmwareSessionSetup& setup) {
  FirmwareFindings findings;
  findings.card = setup.card;
  findings.scrollLines = kScrollLines;
  const OvmfFiles firmware = FindOvmf();
  findings.firmware = firmware.code;
  const fs::path esp = setup.work / "esp";
  PrepareEsp(setup, esp);
  const fs::path variables = setup.work / "vars.fd";
  fs::copy_file(firmware.variables, variables, fs::copy_options::overwrite_existing);  // a fresh store every run

  QemuMachine machine({setup.card, firmware, variables, esp, setup.serialLog, setup.debugLog, setup.work, {}});
  Shell shell(machine);
  Register(shell);
  machine.TypeLine("reset");
  machine.Expect(kBootOption, kBootTimeout, "the boot manager's first boot option");
  Take(machine, findings, "boot.png", "the boot manager's screen in the second boot");
  shell.WaitForPrompt();
  shell.Run("fs0:");
  Handles handles = FindHandles(shell);
  if (handles.card.empty() || handles.ours.empty() || handles.holder.empty()) {
    throw InternalError("no driver made a display child on the card, or " + std::string(kVideoName) +
                        " is not loaded (see " + setup.serialLog.string() + " and " + setup.debugLog.string() + ")");
  }
  if (handles.holder != handles.ours) {
    HandOver(shell, handles, findings);
    handles = FindHandles(shell);
  }
  ReadGopModes(shell, handles.child, findings);
  findings.consoleMode = ConsoleMode(shell.Output("mode"));
  shell.Run("cls");
  shell.Run(std::string("type ") + kLinesName);
  Take(machine, findings, "text.png", "a screen of text");
  findings.scrollSeconds = shell.Run(std::string("type ") + kLinesName).second;
  Take(machine, findings, "scroll.png", "after one screen of scrolling");
  shell.Run("cls 1");
  shell.Run("help");
  Take(machine, findings, "help.png", "the shell's help on a blue background");
  shell.Run("cls 0");
  shell.Run("mode 80 25");
  shell.Run(std::string("type ") + kLinesName);
  Take(machine, findings, "mode-80x25.png", "text mode 80 x 25");
  machine.Pump(std::chrono::milliseconds(200));
  ReadDebugPort(machine, findings);
  if (machine.SawException()) {
    throw InternalError("the firmware reported a CPU exception (see " + setup.serialLog.string() + ")");
  }
  return findings;
}

}  // namespace lvtool
