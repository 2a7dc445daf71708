/*
 * Builds a simulated machine around one card, loads the video driver into it and connects the two.
 * The constructor runs the driver's entry point, Connect starts the driver and fetches its child
 * and GOP, and Disconnect drops them again. Finish collects the platform's violations; the
 * destructor runs the same end checks but discards the result. When a start fails, RomTrouble adds
 * the reason given by the ROM or the CSM.
 */
#include "tools/session.h"

#include <string_view>
#include <unordered_map>

#include "tools/errors.h"
#include "tools/image_crash.h"

namespace lvtool {

namespace {

// A card with an option ROM runs the ROM's code under the emulated
// processor; `rom` learns which code that is.
sim::MachineOptions MachineFor(const SessionOptions& options, sim::EmulatedRomCode*& rom) {
  sim::MachineOptions machine;
  machine.platform.vbeEnabled = options.vbeEnabled;
  sim::DisplaySpec display;
  // Without a ROM the display keeps its default code and `rom` is left as the caller set it.
  if (!options.card.rom.empty()) {
    const sim::PciIds ids{options.card.profile.pci.vendorId, options.card.profile.pci.deviceId};
    display = sim::RomDisplay(options.card.rom, ids);
    sim::RomCodeFactory factory = display.romCode;
    // The original factory is captured by value because this assignment replaces it. `rom` is
    // captured by reference and is written when the factory runs, so the caller's pointer must
    // still exist then. The cast gives null for code that is not emulated.
    display.romCode = [factory, &rom](sim::VgaController& controller, const sim::CardProfile& card) {
      std::unique_ptr<sim::OptionRomCode> code = factory(controller, card);
      rom = dynamic_cast<sim::EmulatedRomCode*>(code.get());
      return code;
    };
  }
  // Set after the ROM branch, which replaces `display` as a whole.
  display.card = options.card.profile;
  machine.displays = {std::move(display)};
  return machine;
}

// What a ROM that returns from its initialisation without hooking INT 10h
// has most likely done: looked for its own chip, not found it and given up.
constexpr std::string_view kNoHook = "returned without hooking INT 10h";

}  // namespace

// The ROM's first problem is preferred, the CSM's last one is the fallback, and with neither the
// text is empty. A null `rom` counts as having no problems.
std::string RomTrouble(sim::Machine& machine, const sim::EmulatedRomCode* rom) {
  // The ROM's own reason says more than the CSM's, which only knows that
  // the initialisation failed.
  const std::string own = rom != nullptr && !rom->Problems().empty() ? rom->Problems().front() : "";
  const std::string& csm = machine.Csm().LastProblem();
  std::string trouble = !own.empty() ? "the video ROM: " + own : !csm.empty() ? "the CSM: " + csm : "";
  if (own.find(kNoHook) != std::string::npos) {
    trouble +=
        " (the ROM most likely looked for its own graphics chip and did not find it: the simulated "
        "controller is a Bochs DISPI standard VGA, and a ROM made for other hardware does not run on it)";
  }
  return trouble;
}

Session::Session(SessionOptions options) : options_(std::move(options)) {
  machine_ = std::make_unique<sim::Machine>(MachineFor(options_, rom_));
  // The tool counts the card's PCI I/O calls; it does not keep each one.
  display().Log().SetDetailed(false);
  display().SetBarAttributesSupported(options_.barAttributes);
  // What the firmware reports from here on belongs to the driver.
  platform().statusCodes().Clear();
  // The entry used when the driver comes without a loaded image; otherwise the image's own
  // replaces it below.
  EFI_IMAGE_ENTRY_POINT entry = options_.driver.entry;
  if (options_.driver.image) {
    image_ = std::move(options_.driver.image);
    const EFI_LOADED_IMAGE_PROTOCOL& loaded = image_->Protocol();
    // Must come before LoadDriver, where the image's code runs for the first time.
    WatchImageCrashes(reinterpret_cast<uintptr_t>(loaded.ImageBase), loaded.ImageSize, options_.driver.file.string());
    entry = image_->Entry();
  }
  // A throw from here skips ~Session, as the object was never completed; the members are still
  // destroyed, the machine before the image.
  EFI_STATUS status = machine_->LoadDriver(entry, options_.driver.name);
  if (EFI_ERROR(status)) {
    throw InternalError("the driver's entry point failed: " + StatusName(status));
  }
}

Session::~Session() {
  if (!machine_) {
    return;
  }
  // Comes before the end checks, so that they see the driver stopped.
  machine_->DisconnectAll();
  platform().Finish();
  platform().checker().Clear();
}

void Session::Connect() {
  // The call list keeps growing, so the calls of this start are its tail: with 5 before and 12
  // after, the last 7.
  size_t before = platform().legacyBios().Calls().size();
  EFI_STATUS status = machine_->Connect(0);
  const auto& calls = platform().legacyBios().Calls();
  startCalls_.assign(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
  // A success status alone is not enough; the driver must also have started on the display.
  if (EFI_ERROR(status) || !machine_->StartedByDriver(0)) {
    // Told apart first, because an image without a driver binding is the wrong file and the ROM's
    // troubles would not explain it.
    if (machine_->DriverBinding() == nullptr) {
      const std::string image = options_.driver.file.empty() ? options_.driver.name : options_.driver.file.string();
      throw InternalError(image +
                          ": the image installed no driver binding, so no driver can start on the card "
                          "(the video driver is LegacyVideo.efi)");
    }
    std::string trouble = RomTrouble(*machine_, rom_);
    throw InternalError("the driver did not start on the card: ConnectController returned " + StatusName(status) +
                        (trouble.empty() ? "" : "; " + trouble));
  }
  // Set before the check of the child, so that Disconnect still works after the throw below.
  connected_ = true;
  child_ = machine_->Child(0);
  gop_ = machine_->Gop(0);
  if (child_ == nullptr || gop_ == nullptr || gop_->Mode == nullptr) {
    throw InternalError("the driver started but its child has no Graphics Output Protocol");
  }
}

void Session::Disconnect() {
  if (!connected_) {
    return;
  }
  EFI_STATUS status = machine_->Disconnect(0);
  // Cleared before the status is looked at, so a failed stop leaves no stale pointers and a second
  // call returns at once.
  child_ = nullptr;
  gop_ = nullptr;
  connected_ = false;
  if (EFI_ERROR(status)) {
    throw InternalError("the driver did not stop: DisconnectController returned " + StatusName(status));
  }
}

std::vector<std::string> Session::Finish() {
  std::vector<std::string> violations = platform().Finish();
  platform().checker().Clear();
  // The controller records a path's first frame buffer read and counts the
  // others.
  for (const sim::FrameBufferReads& reads : display().FrameBufferReadsByPath()) {
    // A violation is matched to its path by its ending. With a count of 40 it gains "(the first of
    // 40 reads through ...)"; a single read adds nothing.
    for (std::string& violation : violations) {
      if (reads.count > 1 && violation.ends_with(reads.violation)) {
        violation += " (the first of " + std::to_string(reads.count) + " reads through " + reads.path + ")";
      }
    }
  }
  // Only now, as the loop above still needed the display's records.
  display().ClearViolations();
  return FoldRepeats(violations);
}

// "a", "b", "a" becomes "a (2 times)", "b".
std::vector<std::string> FoldRepeats(const std::vector<std::string>& lines) {
  std::vector<std::string> folded;
  std::vector<size_t> counts;
  std::unordered_map<std::string, size_t> seen;
  for (const std::string& line : lines) {
    // folded.size() is the index the line gets if it is new; for a known line try_emplace keeps
    // the old index.
    auto [at, added] = seen.try_emplace(line, folded.size());
    if (added) {
      folded.push_back(line);
      counts.push_back(1);
    } else {
      ++counts[at->second];
    }
  }
  // The counts are added at the end, when each is final.
  for (size_t i = 0; i < folded.size(); ++i) {
    if (counts[i] > 1) {
      folded[i] += " (" + std::to_string(counts[i]) + " times)";
    }
  }
  return folded;
}

// Null before Connect and after Disconnect, when there is no child.
void* Session::ChildInterface(const EFI_GUID& guid) const {
  return child_ == nullptr ? nullptr : machine_->platform().protocols().InterfaceOf(child_, guid);
}

}  // namespace lvtool
