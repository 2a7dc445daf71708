// One boot of the simulated machine: the platform with its CSM, the card
// on the PCI bus with its video BIOS in the option ROM, and the driver
// loaded through its entry point and connected by the boot services, as
// the firmware's boot manager does it. What the tool learns afterwards it
// reads from the child handle's interfaces, as another firmware component
// would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/bios/card_profile.h"
#include "sim/emu/emulated_rom_code.h"
#include "sim/machine/machine.h"
#include "tools/card_source.h"
#include "tools/driver_source.h"
#include "tools/efi_status.h"

namespace lvtool {

struct SessionOptions {
  Card card;
  bool vbeEnabled = true;     // byte 6 of the setup variable "System"
  bool barAttributes = true;  // GetBarAttributes describes the BARs
  DriverImage driver;
};

class Session {
 public:
  // Builds the machine and runs the driver's entry point. Throws
  // InternalError when the entry point fails.
  explicit Session(SessionOptions options);
  // Disconnects whatever is still connected and takes the platform's
  // records quietly: a command that gave up has already said why.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ConnectController on the display. Throws InternalError when the driver
  // does not start on it or its child has no Graphics Output Protocol.
  void Connect();
  // DisconnectController: the driver stops and the card is back in text mode.
  void Disconnect();
  // The platform's end checks (leaks, TPL); the violations it recorded,
  // which are then cleared, each repeated one once with its count.
  std::vector<std::string> Finish();

  sim::Machine& machine() { return *machine_; }
  sim::Platform& platform() { return machine_->platform(); }
  sim::VgaController& display() { return machine_->Display(0); }
  const sim::CardProfile& card() const { return options_.card.profile; }
  // The card's option ROM under the emulated processor; null for a
  // profile's built-in video BIOS.
  const sim::EmulatedRomCode* Rom() const { return rom_; }

  EFI_HANDLE Child() const { return child_; }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() const { return gop_; }
  // An interface on the child handle, or null when it is not there.
  void* ChildInterface(const EFI_GUID& guid) const;

  // The BIOS calls made while the driver started (its probe, its set-up).
  const std::vector<sim::Int86Call>& StartCalls() const { return startCalls_; }

 private:
  SessionOptions options_;
  // A driver image outlives the machine that runs its code.
  std::unique_ptr<sim::LoadedImage> image_;
  std::unique_ptr<sim::Machine> machine_;
  EFI_HANDLE child_ = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop_ = nullptr;
  std::vector<sim::Int86Call> startCalls_;
  bool connected_ = false;
  sim::EmulatedRomCode* rom_ = nullptr;  // owned by the machine
};

// Why the CSM or the card's option ROM let the driver down, when they did
// (empty otherwise): the CSM's reason, then the ROM's own. The probe and
// the driver's start report the same text.
std::string RomTrouble(sim::Machine& machine, const sim::EmulatedRomCode* rom);

// The lines in their order, each repeated one once with " (N times)".
std::vector<std::string> FoldRepeats(const std::vector<std::string>& lines);

}  // namespace lvtool
