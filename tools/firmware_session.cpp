/*
 * Boots OVMF under QEMU twice and drives the UEFI shell over the serial line to see whether both
 * images do their part. The first boot registers them; in the second, the shell's listings are
 * parsed to learn who manages the card, which is handed over if another driver has it. Then come
 * the mode list, the timed scrolling and the pictures. Shell ties each command to the prompt that
 * follows it, so commands run strictly one after another on one machine. Findings are stored as
 * they come in, so a check that throws leaves the earlier ones in place.
 */
#include "tools/firmware_session.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "tools/errors.h"
#include "tools/qemu_machine.h"

namespace lvtool {

namespace fs = std::filesystem;

namespace {

using std::chrono::seconds;

// A video BIOS file, where the provider's variable names it.
const char kRomName[] = "video.rom";
const char kProviderGuid[] = "D6C3C52D-2215-4CFA-AE29-A57DA97FCBC0";
// Two screens of lines: the first fills the screen (text.png), the second
// scrolls all of it away (scroll.png), so that the pictures differ.
const char kLinesName[] = "lines.txt";
const char kMoreLinesName[] = "more.txt";
// One screen of the console at 1280 x 800 (100 x 31 cells of 8 x 19).
constexpr uint32_t kScrollLines = 31;
constexpr seconds kCommandTimeout{180};

// The dollar sign ties the prompt to the end of the text, so an earlier prompt with a typed
// command behind it does not match. Both forms are needed: "fs0:" changes the prompt from "Shell>
// " to "FS0:\> ".
const std::regex kPrompt(R"(\n(?:Shell|FS0:\\)> $)");
const std::regex kCountdown(R"(Press ESC in \d+ seconds)");
const std::regex kBootOption(R"(BdsDxe: loading Boot)");

// Holds only a reference, so the machine must outlive it. Run expects the shell to be waiting at
// its prompt, which WaitForPrompt brings about after a boot and each Run leaves behind.
class Shell {
 public:
  explicit Shell(QemuMachine& machine) : machine_(machine) {}

  // Needed once after each boot, before the first Run. The long limit covers the boot up to the
  // countdown; after the key the prompt has 60 seconds.
  void WaitForPrompt() {
    machine_.Expect(kCountdown, kFirmwareBootTimeout, "the shell's startup countdown");
    // Any key but ESC, which the serial terminal holds for two seconds as
    // the start of an escape sequence; with no startup.nsh on the ESP any
    // key leads straight to the prompt.
    machine_.Send(" ");
    machine_.Expect(kPrompt, seconds(60), "the shell's prompt");
  }

  // The command's output (without its echo and the prompt after it), and
  // the seconds from Enter to the prompt.
  std::pair<std::string, double> Run(const std::string& command) {
    // Taken before the line is typed, so that the text read back below starts with the command's
    // echo.
    const size_t from = machine_.Consumed();
    const double sent = machine_.TypeLine(command);
    const double prompt = machine_.Expect(kPrompt, kCommandTimeout, "the prompt after `" + command + "`").seconds;
    std::string text = machine_.Text(from);
    // The first line break ends the echo and the last one precedes the prompt: "ver\nabc\nShell> "
    // is cut to "abc\nShell> " and then to "abc". A command that prints nothing leaves only the
    // prompt, without a line break, and gives an empty string.
    const size_t echo = text.find('\n');
    text = echo == std::string::npos ? "" : text.substr(echo + 1);
    const size_t last = text.rfind('\n');
    return {last == std::string::npos ? "" : text.substr(0, last), prompt - sent};
  }

  std::string Output(const std::string& command) { return Run(command).first; }

 private:
  QemuMachine& machine_;
};

void WriteLines(const fs::path& file, uint32_t first) {
  std::ofstream lines(file, std::ios::binary);
  for (uint32_t n = first; n < first + kScrollLines; ++n) {
    char line[96];
    std::snprintf(line, sizeof line, "Line %02u: the quick brown fox jumps over the lazy dog %03u\r\n", n,
                  n * 37 % 1000);
    lines << line;
  }
}

void PrepareEsp(const FirmwareSessionSetup& setup, const fs::path& esp) {
  // Must come first, because it creates the ESP folder that the copies and files below go into.
  CopyImagesToEsp(setup.driver, setup.provider, esp);
  std::error_code error;
  if (setup.rom) {
    // The file gets a fixed name whatever it was called before, since the variable set in Register
    // names it so.
    fs::copy_file(*setup.rom, esp / kRomName, fs::copy_options::overwrite_existing, error);
    if (error) throw UsageError(setup.rom->string() + ": cannot be copied: " + error.message());
  }
  WriteLines(esp / kLinesName, 1);
  WriteLines(esp / kMoreLinesName, 1 + kScrollLines);
}

// Gives the chosen group of the first match as a copy, so the result does not depend on `text`
// afterwards. No match gives nullopt.
std::optional<std::string> Search(const std::string& text, const std::regex& pattern, size_t group = 1) {
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return std::nullopt;
  return match[group].str();
}

// Meant for digits a pattern has already matched, without a prefix: "1F" in base 16 gives 31.
// strtoul reports no error here; text without digits would give 0.
uint32_t Number(const std::string& digits, int base = 10) {
  return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, base));
}

// A driver as the shell names it: its handle and its name.
struct Driver {
  std::string handle;
  std::string name;
};

// The handles the shell's lists give: the card (the controller just above
// a child with an ACPI _ADR node), that child, our driver and the drivers
// that manage the card.
struct Handles {
  std::string card;
  std::string child;
  std::string ours;
  std::vector<Driver> managers;

  // True only for a single manager with our handle; ours beside a second driver does not count.
  // The handles are compared as text, just as the shell printed them.
  bool Ours() const { return managers.size() == 1 && managers.front().handle == ours; }
  // "QEMU Video Driver (Drv[A4])", or with `possessive` "QEMU Video
  // Driver's (Drv[A4])", for messages.
  std::string ManagersText(bool possessive = false) const {
    std::string text;
    // Two managers read "A (Drv[A4]) and B (Drv[B2])"; none gives an empty string.
    for (const Driver& driver : managers) {
      text += (text.empty() ? "" : " and ") + driver.name + (possessive ? "'s" : "") + " (Drv[" + driver.handle + "])";
    }
    return text;
  }
};

// Asks the shell up to three questions and leaves a field empty when its listing shows nothing;
// the callers decide what that means. The result is a snapshot, so it has to be taken again after
// a disconnect or connect.
Handles FindHandles(Shell& shell) {
  Handles found;
  const std::string tree = shell.Output("devtree");
  std::smatch match;
  // A display child, ours or the firmware driver's, by its device path.
  static const std::regex kCardAndChild(
      R"(Ctrl\[(\w+)\] [^\n]*\n\s+Ctrl\[(\w+)\] PciRoot\(0x0\)/Pci\(0x\w+,0x\w+\)/AcpiAdr)");
  // The card's line must stand directly above the child's: "Ctrl[9F] ..." followed by an indented
  // "Ctrl[B1] PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr..." gives card 9F and child B1. The first such
  // pair in the tree is taken.
  if (std::regex_search(tree, match, kCardAndChild)) {
    found.card = match[1].str();
    found.child = match[2].str();
  }
  const std::string drivers = shell.Output("drivers");
  // The handle is the first column, followed by eight hex digits, and the same line must name
  // \LegacyVideo.efi. Without such a line `ours` stays empty, which RequireOurChild reports as a
  // driver not loaded.
  found.ours = Search(drivers, std::regex(R"((?:^|\n)\s*(\w+) [0-9A-F]{8} [^\n]*\\LegacyVideo\.efi)")).value_or("");
  if (!found.card.empty()) {
    const std::string card = shell.Output("dh -d " + found.card);
    static const std::regex kManagers(R"(Managed by\s*:\s*\n((?:\s+Drv\[\w+\]\s*:[^\n]*\n?)+))");
    static const std::regex kManager(R"(Drv\[(\w+)\]\s*:\s*([^\n]*?)\s*(?:\n|$))");
    // Two passes: the first pattern cuts out the run of Drv lines under "Managed by", so drivers
    // listed elsewhere in the output do not count; the second splits that run into handles and
    // names.
    if (std::regex_search(card, match, kManagers)) {
      // A named string, because the iterator below points into it for the whole loop.
      const std::string list = match[1].str();
      for (auto it = std::sregex_iterator(list.begin(), list.end(), kManager); it != std::sregex_iterator(); ++it) {
        found.managers.push_back({(*it)[1].str(), (*it)[2].str()});
      }
    }
  }
  return found;
}

// One "dh -v" listing serves three searches: the current mode's number (hexadecimal), its
// resolution, and the list of modes. A number or resolution that is not found leaves its field as
// it was.
void ReadGopModes(Shell& shell, const std::string& child, FirmwareFindings& findings) {
  const std::string text = shell.Output("dh -v " + child);
  if (auto current = Search(text, std::regex(R"(Current Mode\.*: 0x([0-9A-Fa-f]+))"))) {
    findings.gopMode = Number(*current, 16);
  }
  static const std::regex kInformation(R"(HorizontalResolution: (\d+)\s*\n\s*VerticalResolution\.*: (\d+))");
  std::smatch match;
  if (std::regex_search(text, match, kInformation)) {
    findings.gopResolution = Resolution{Number(match[1]), Number(match[2])};
  }
  static const std::regex kListed(R"(Resolution\[\d+\]:\s*\n\s*Horizontal\.*: (\d+)\s*\n\s*Vertical\.*: (\d+))");
  // The list is rebuilt in the order of the listing, so a second call does not append to the first
  // one's modes.
  findings.modes.clear();
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kListed); it != std::sregex_iterator(); ++it) {
    findings.modes.push_back({Number((*it)[1]), Number((*it)[2])});
  }
}

// "100x31": the text mode the shell's `mode` marks as current.
std::string ConsoleMode(const std::string& listing) {
  std::smatch match;
  static const std::regex kCurrent(R"(Col\s+(\d+) Row\s+(\d+)\s+\*)");
  // The asterisk marks the current mode: "Col 100 Row 31 *" gives "100x31". Without a marked line
  // the result is "?", which the JSON passes on as text and not as null.
  return std::regex_search(listing, match, kCurrent) ? match[1].str() + "x" + match[2].str() : "?";
}

// What the provider said on the debug port so far, from the start.
void ReadDebugPort(const QemuMachine& machine, FirmwareFindings& findings) {
  // Each call reads all lines again, so counts and lists must start empty or a second call would
  // double them. connectSeconds is not reset, because HandOver may have stored the time of the
  // shell's commands there.
  findings.providerLines.clear();
  findings.romFileTaken = false;
  findings.romInitialisations = 0;
  findings.romInstructions.reset();
  findings.romSeconds.reset();
  findings.childSeconds.reset();
  std::optional<double> start;
  // Times count from the first "initialisation starts"; later starts only raise the count, and the
  // first line of each other kind wins. With a start at 4.0 s, an instructions line at 5.5 s gives
  // romSeconds 1.5, and a "display hook: cell" line at 6.0 s gives childSeconds 2.0.
  for (const DebugLine& line : machine.DebugLines()) {
    findings.providerLines.push_back(line.text);
    const std::optional<uint64_t> instructions = RomInstructionsSaid(line.text);
    if (line.text.ends_with("initialisation starts")) {
      ++findings.romInitialisations;
      if (!start) start = line.seconds;
    } else if (instructions && start && !findings.romInstructions) {
      findings.romInstructions = instructions;
      findings.romSeconds = line.seconds - *start;
    } else if (line.text.find("display hook: cell") != std::string::npos && start && !findings.childSeconds) {
      findings.childSeconds = line.seconds - *start;
    } else if (line.text.find("display node: done") != std::string::npos && start && !findings.connectSeconds &&
               !findings.handedOver) {
      findings.connectSeconds = line.seconds - *start;
    } else if (line.text.find(std::string("video ROM from the file \\") + kRomName) != std::string::npos) {
      findings.romFileTaken = true;
    }
  }
}

// What the debug port says of the ROM, for a message about a card our
// driver did not take.
std::string RomSeen(const FirmwareFindings& findings, const FirmwareSessionSetup& setup) {
  // Relies on ReadDebugPort having run just before, since a count of zero is taken to mean that no
  // start line was seen.
  if (findings.romInitialisations == 0) {
    return "the ROM's initialisation was not seen on the debug port, so no Legacy BIOS ran the card's ROM (is "
           "--provider " +
           std::string(kProviderImageName) + "?); see " + setup.debugLogShown;
  }
  return "the ROM was initialised (see " + setup.debugLogShown + ")";
}

void Take(QemuMachine& machine, FirmwareFindings& findings, const std::string& name, const std::string& what) {
  machine.Pump(std::chrono::milliseconds(300));  // QEMU refreshes its picture from video memory
  findings.pictures.push_back({name, what, machine.Screenshot()});
}

// Registration in the first boot; the firmware loads both images itself
// from the second boot on.
void Register(Shell& shell, const FirmwareSessionSetup& setup) {
  setup.onStep("first boot: waiting for the UEFI shell");
  shell.WaitForPrompt();
  setup.onStep("registering the images as driver load options (bcfg driver add), then a reset");
  // Makes the ESP the current volume: the commands below name the images without a path.
  shell.Run("fs0:");
  if (setup.rom) {
    // Non-volatile: the provider reads it in the boots after the reset.
    const std::string command =
        std::string("setvar LegacyBiosProviderRom -guid ") + kProviderGuid + " -nv -bs -rt =L\"\\" + kRomName + "\"";
    const std::string output = shell.Output(command);
    // For this command silence is success, and any output is taken as the error text. The bcfg
    // commands below are judged the other way round: they must print their "Add Driver" line.
    if (!output.empty()) throw InternalError("the shell's `" + command + "` failed: " + output);
  }
  // The positions 0 and 1 put the video driver ahead of the provider in the driver order.
  for (const std::string& command :
       {std::string("bcfg driver add 0 ") + kVideoImageName + " \"Legacy video driver\"",
        std::string("bcfg driver add 1 ") + kProviderImageName + " \"Legacy BIOS provider\""}) {
    const std::string output = shell.Output(command);
    if (output.find("bcfg: Add Driver") == std::string::npos) {
      throw InternalError("the shell's `" + command + "` failed: " + output);
    }
  }
}

// Types one screen of lines on a screen full of them: every line scrolls
// the whole screen. The seconds it took.
double ScrollOneScreen(Shell& shell) {
  shell.Run("cls");
  shell.Run(std::string("type ") + kLinesName);
  // Only the second file is timed, from Enter to the prompt, so the shell's reading of the file is
  // part of the figure.
  return shell.Run(std::string("type ") + kMoreLinesName).second;
}

// Needs a card handle and our driver's handle; the caller's test for managers and `ours` ensures
// both, as managers are looked up only for a card that was found.
void HandOver(Shell& shell, const Handles& handles, FirmwareFindings& findings, const FirmwareSessionSetup& setup) {
  setup.onStep("one screen of scrolling through the firmware's own driver, " + handles.ManagersText());
  // Has to be measured before the disconnect, which takes the firmware's driver off the card.
  findings.firmwareScrollSeconds = ScrollOneScreen(shell);
  setup.onStep("handing the card to " + std::string(kVideoImageName) + " (disconnect, connect)");
  shell.Run("disconnect " + handles.card);
  // Naming our handle asks for this one driver on the card, where a plain connect would leave the
  // choice to the firmware.
  auto [output, seconds] = shell.Run("connect " + handles.card + " " + handles.ours);
  if (output.find("Success") == std::string::npos) {
    throw InternalError("the shell's `connect " + handles.card + " " + handles.ours + "` failed: " + output);
  }
  // The two commands are added up: 1.2 s and 0.8 s give 2.0 s.
  findings.connectSeconds = seconds + shell.Run("connect -r").second;  // the console onto the new child
}

// The card is ours, with a child, or the run fails saying whose it is.
void RequireOurChild(QemuMachine& machine, const Handles& handles, FirmwareFindings& findings,
                     const FirmwareSessionSetup& setup) {
  // Gives late debug output time to arrive before it is read.
  machine.Pump(std::chrono::milliseconds(200));
  ReadDebugPort(machine, findings);
  // The checks run from cause to effect: driver not loaded, card held by another, no child, ROM
  // file not taken. In another order a missing driver would be reported as a missing child.
  if (handles.ours.empty()) {
    throw InternalError(std::string(kVideoImageName) +
                        " is not among the shell's drivers: the firmware did not load it (see " + setup.serialLogShown +
                        ")");
  }
  if (!handles.managers.empty() && !handles.Ours()) {
    throw InternalError(std::string(kVideoImageName) + " made no child on the card: the GOP on it is " +
                        handles.ManagersText(true) + "; " + RomSeen(findings, setup));
  }
  if (handles.card.empty() || handles.child.empty()) {
    throw InternalError("no driver made a display child on the card: " + std::string(kVideoImageName) +
                        " did not start on it; " + RomSeen(findings, setup));
  }
  if (setup.rom && !findings.romFileTaken) {
    std::string said = "it said nothing of it";
    for (const std::string& line : findings.providerLines) {
      // The last line that names the variable ends up in the message.
      if (line.find("LegacyBiosProviderRom") != std::string::npos) said = "it said: " + line;
    }
    throw InternalError("the provider did not take the video BIOS file " + setup.rom->string() + " (\\" + kRomName +
                        " on the disk): " + said + " (see " + setup.debugLogShown + ")");
  }
}

}  // namespace

void CopyImagesToEsp(const fs::path& video, const fs::path& provider, const fs::path& esp) {
  std::error_code error;
  fs::create_directories(esp, error);
  // An existing folder is no error. A folder that cannot be made is an internal error, while an
  // image that cannot be copied is a usage error, as the caller supplied its path.
  if (error) throw InternalError(esp.string() + ": cannot be created: " + error.message());
  for (const auto& [from, name] : {std::pair{video, kVideoImageName}, std::pair{provider, kProviderImageName}}) {
    fs::copy_file(from, esp / name, fs::copy_options::overwrite_existing, error);
    if (error) throw UsageError(from.string() + ": cannot be copied: " + error.message());
  }
}

// QEMU gets this copy, so the template keeps its contents, and overwriting drops the driver
// options an earlier run registered in the same work folder.
fs::path FreshVariableStore(const FirmwareSessionSetup& setup) {
  const fs::path variables = setup.work / "vars.fd";
  std::error_code error;
  fs::copy_file(setup.firmware.variables, variables, fs::copy_options::overwrite_existing, error);
  if (error) throw UsageError(setup.firmware.variables.string() + ": cannot be copied: " + error.message());
  return variables;
}

// The phrase may stand anywhere in the line: "... initialised in 123456 instructions" gives
// 123456.
std::optional<uint64_t> RomInstructionsSaid(const std::string& line) {
  static const std::regex kInitialised(R"(initialised in (\d+) instructions)");
  std::smatch match;
  if (!std::regex_search(line, match, kInitialised)) return std::nullopt;
  return std::strtoull(match[1].str().c_str(), nullptr, 10);
}

// Does not reset the machine, so the options take effect only at the next boot. setup.onStep must
// be set, since calling an empty std::function throws.
void RegisterDriverOptions(QemuMachine& machine, const FirmwareSessionSetup& setup) {
  Shell shell(machine);
  Register(shell, setup);
}

void RunFirmwareSession(const FirmwareSessionSetup& setup, FirmwareFindings& findings) {
  // The inputs are stored before anything can fail, so the report of a failed run still names
  // them.
  findings.card = setup.card;
  findings.accel = setup.accel;
  findings.romFile = setup.rom;
  findings.scrollLines = kScrollLines;
  findings.firmware = setup.firmware.code;
  const fs::path esp = setup.work / "esp";
  PrepareEsp(setup, esp);
  const fs::path variables = FreshVariableStore(setup);

  setup.onStep(std::string("starting QEMU: OVMF, the card ") + setup.card + ", " +
               (setup.accel == Accel::Kvm ? "KVM" : "TCG (software emulation)"));
  // The values are matched by position, so their order must follow the fields of the machine's
  // options.
  QemuMachine machine({setup.qemu,
                       setup.card,
                       setup.accel,
                       setup.firmware,
                       variables,
                       esp,
                       setup.serialLog,
                       setup.debugLog,
                       setup.serialLogShown,
                       setup.work,
                       setup.deadline,
                       setup.deadlineText,
                       {}});
  // From here on each step is also named in the message of a wait in it
  // that runs out.
  FirmwareSessionSetup stepped = setup;
  // Calls the caller's function through `setup`, not through `stepped`, which would call itself
  // without end. It refers to the local machine and must not outlive this function.
  stepped.onStep = [&machine, &setup](const std::string& step) {
    setup.onStep(step);
    machine.SetStep(step);
  };
  Shell shell(machine);
  Register(shell, stepped);
  // TypeLine and not Run, because the reset leads into a new boot, whose first awaited text is the
  // boot option and not a prompt.
  machine.TypeLine("reset");
  stepped.onStep("second boot: the firmware loads both images and connects the card");
  machine.Expect(kBootOption, kFirmwareBootTimeout, "the boot manager's first boot option");
  Take(machine, findings, "boot.png", "the boot manager's screen in the second boot");
  shell.WaitForPrompt();
  // Needed again in the new boot: the shell starts without a current volume, and lines.txt and
  // more.txt are named without one.
  shell.Run("fs0:");
  stepped.onStep("who manages the card (devtree, drivers, dh -d)");
  Handles handles = FindHandles(shell);
  // If our driver is not loaded there is nothing to hand over to, and RequireOurChild below names
  // the reason.
  if (!handles.ours.empty() && !handles.managers.empty() && !handles.Ours()) {
    HandOver(shell, handles, findings, stepped);
    // The connect makes a new child, so the old handles no longer fit. handedOver comes from this
    // second look and not from the success the command printed.
    handles = FindHandles(shell);
    findings.handedOver = handles.Ours();
  }
  RequireOurChild(machine, handles, findings, stepped);
  stepped.onStep("the modes of " + std::string(kVideoImageName) + "'s child (dh -v), the console's mode");
  ReadGopModes(shell, handles.child, findings);
  if (findings.modes.empty()) {
    throw InternalError(std::string(kVideoImageName) + "'s child on the card lists no GOP modes (see " +
                        setup.serialLogShown + ")");
  }
  if (findings.romInitialisations == 0) {
    throw InternalError(std::string(kVideoImageName) +
                        "'s child is on the card, but the ROM's initialisation was not seen "
                        "on the debug port (see " +
                        setup.debugLogShown + ")");
  }
  // Read before "mode 80 25" below, so the report shows the mode the console had by itself.
  findings.consoleMode = ConsoleMode(shell.Output("mode"));
  stepped.onStep("a screen of text, then one screen of scrolling");
  // The same steps as ScrollOneScreen, written out because the picture of the first screen has to
  // be taken between the two files.
  shell.Run("cls");
  shell.Run(std::string("type ") + kLinesName);
  Take(machine, findings, "text.png", "a screen of text");
  findings.scrollSeconds = shell.Run(std::string("type ") + kMoreLinesName).second;
  Take(machine, findings, "scroll.png", "after one screen of scrolling");
  stepped.onStep("the shell's help on a blue background, then text mode 80 x 25");
  shell.Run("cls 1");
  shell.Run("help");
  Take(machine, findings, "help.png", "the shell's help on a blue background");
  shell.Run("cls 0");
  shell.Run("mode 80 25");
  shell.Run(std::string("type ") + kLinesName);
  Take(machine, findings, "mode-80x25.png", "text mode 80 x 25");
  machine.Pump(std::chrono::milliseconds(200));
  // Brings in the lines that came after RequireOurChild, such as a further ROM initialisation.
  ReadDebugPort(machine, findings);
  // Checked last, when the pictures and times are already in the findings.
  if (machine.SawException()) {
    throw InternalError("the firmware reported a CPU exception (see " + setup.serialLogShown + ")");
  }
}

}  // namespace lvtool
