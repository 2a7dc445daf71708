// The simulated machine: the platform firmware with its CSM, the PCI bus
// with one or more VGA controllers (each with its card's video BIOS in an
// option ROM) and optionally a function that is no display, and a driver
// image loaded and run through its entry point. Connecting and
// disconnecting go through the boot services, as the firmware's boot
// manager does it.
//
// Only one machine can exist at a time (it owns the one platform). The
// ROM's contents and the code that runs it are pluggable per controller, so
// the same machine can later carry a real option ROM under an emulator.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/bios/card_profile.h"
#include "sim/bios/video_bios.h"
#include "sim/firmware/platform.h"
#include "sim/hw/host_bridge.h"
#include "sim/hw/vga_controller.h"
#include "sim/machine/csm_option_roms.h"
#include "sim/machine/option_rom.h"
#include "sim/machine/option_rom_code.h"
#include "sim/machine/pci_function.h"

namespace sim {

struct ClassCode {
  uint8_t baseClass = 0;
  uint8_t subClass = 0;
  uint8_t programmingInterface = 0;
};

using RomCodeFactory = std::function<std::unique_ptr<OptionRomCode>(VgaController&, const CardProfile&)>;
// The built-in video BIOS for the card.
std::unique_ptr<OptionRomCode> BuiltinRomCodeFor(VgaController& controller, const CardProfile& card);

struct DisplaySpec {
  std::optional<CardProfile> card;  // by default DefaultProfile()
  // PCI device number on bus 0, function 0; by default 2 for the first
  // display, 3 for the second and so on.
  std::optional<uint8_t> device;
  // The class code the function reports, when it is not the card's.
  std::optional<ClassCode> classCode;
  // The expansion ROM: by default a legacy image generated for the card
  // (the built-in BIOS's code is C++, the image only carries its header and
  // room for its tables); an empty image is a card without a ROM.
  std::optional<std::vector<uint8_t>> romImage;
  // The code the CSM runs for the ROM; no factory (or a null result) makes
  // a ROM that the CSM cannot run.
  RomCodeFactory romCode = BuiltinRomCodeFor;
};

struct MachineOptions {
  PlatformOptions platform;
  std::vector<DisplaySpec> displays{DisplaySpec{}};
  // A network controller (class 02h/00h/00h) on the bus after the displays:
  // a PCI function that a video driver must leave alone.
  bool networkController = false;
  // Every read of a display's frame buffer is a violation (the linear Blt
  // draws from its shadow copy and never reads the frame buffer).
  bool forbidFrameBufferReads = true;
};

class Machine {
 public:
  // The generated ROM covers the whole area the built-in BIOS uses: its
  // header at C0000h, its tables from BuiltinVideoBios::kRomDataBase.
  static constexpr size_t kGeneratedRomBytes =
      BuiltinVideoBios::kRomDataBase + BuiltinVideoBios::kRomDataBytes - BuiltinVideoBios::kRomImageBase;
  static constexpr ClassCode kNetworkClass{0x02, 0x00, 0x00};

  explicit Machine(MachineOptions options = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Platform& platform() { return *platform_; }
  CsmOptionRoms& Csm() { return *csm_; }

  size_t DisplayCount() const { return displays_.size(); }
  VgaController& Display(size_t index) { return *displays_.at(index).controller; }
  const CardProfile& Card(size_t index) const { return displays_.at(index).card; }
  EFI_HANDLE DisplayHandle(size_t index) const { return displays_.at(index).function->Handle(); }
  EFI_DEVICE_PATH_PROTOCOL* DisplayPath(size_t index) { return displays_.at(index).function->DevicePath(); }
  const std::vector<uint8_t>& DisplayPathBytes(size_t index) const {
    return displays_.at(index).function->DevicePathBytes();
  }
  // The non-display function; null without one.
  EFI_HANDLE NetworkHandle() const { return network_.function ? network_.function->Handle() : nullptr; }
  VgaController* Network() { return network_.controller.get(); }

  // Creates the image handle and calls the entry point with it and the
  // system table; returns what the entry point returned.
  EFI_STATUS LoadDriver(EFI_IMAGE_ENTRY_POINT entry, const std::string& name = "LegacyVideo.efi");
  EFI_HANDLE DriverImage() const { return driverImage_; }
  EFI_DRIVER_BINDING_PROTOCOL* DriverBinding() const;

  EFI_STATUS Connect(size_t index, EFI_DEVICE_PATH_PROTOCOL* remaining = nullptr, bool recursive = true);
  // Every function on the bus, recursively; EFI_SUCCESS when a driver
  // started on at least one of them.
  EFI_STATUS ConnectAll();
  EFI_STATUS Disconnect(size_t index);
  // Every function on the bus; EFI_SUCCESS when all came free.
  EFI_STATUS DisconnectAll();

  // The loaded driver's view of display `index`: whether it holds the PCI
  // I/O BY_DRIVER, and its children (the handles that hold the PCI I/O
  // BY_CHILD_CONTROLLER for it), in the order they opened it.
  bool StartedByDriver(size_t index) const;
  std::vector<EFI_HANDLE> Children(size_t index) const;
  EFI_HANDLE Child(size_t index) const;                   // the first child, or null
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop(size_t index) const;  // on the first child, or null

 private:
  struct Slot {
    CardProfile card;
    std::unique_ptr<VgaController> controller;
    std::unique_ptr<OptionRomCode> code;
    std::unique_ptr<PciFunction> function;
  };
  void AddDisplay(const DisplaySpec& spec, uint8_t device, bool forbidFrameBufferReads);
  bool ReadBus(uint16_t bdf, uint8_t offset, unsigned bytes, uint32_t& value) const;
  void Wire(VgaController& controller, const std::string& name);
  std::vector<EFI_HANDLE> PciHandles() const;

  std::unique_ptr<Platform> platform_;
  std::unique_ptr<CsmOptionRoms> csm_;
  HostBridge hostBridge_;  // 00:00.0
  std::vector<Slot> displays_;
  Slot network_;
  EFI_HANDLE driverImage_ = nullptr;
};

}  // namespace sim
