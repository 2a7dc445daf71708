/*
 * Assembles a simulated PC around one firmware platform and runs a UEFI display driver on it.
 * Construction makes the platform and its CSM, gives each display a controller, optional ROM code
 * and a published PCI function, and only then shows the ROM code the finished bus. Loading a
 * driver records its image handle; connecting and disconnecting go through the boot services, and
 * the queries afterwards find the driver's work by matching that handle against the open records
 * of a display's PCI I/O protocol. Teardown follows a fixed order, because the parts are joined by
 * raw pointers and references.
 */
#include "sim/machine/machine.h"

#include <algorithm>
#include <cstdio>

#include "hw/pci.h"
#include "sim/bios/controller_setup.h"
#include "sim/bios/profile_loader.h"
#include "sim/bios/video_bios.h"

namespace sim {

namespace {
constexpr uint8_t kFirstDisplayDevice = 2;
// The network controller: an Intel 82540EM's IDs, and no more memory than
// the smallest the controller model has.
constexpr uint16_t kNetworkVendorId = 0x8086;
constexpr uint16_t kNetworkDeviceId = 0x100E;
constexpr uint64_t kNetworkMemoryBytes = 1ull << 20;

static_assert(BuiltinVideoBios::kRomImageBase == CsmOptionRoms::kShadowBase,
              "the built-in BIOS's tables must lie in the ROM image where the CSM shadows it");

// The ROM names the device as its configuration space does.
option_rom::RomIdentity IdentityOf(VgaController& controller) {
  auto space = controller.ConfigSpace();
  // Configuration space is little-endian: bytes 86 80 give 8086h. The class code is stored the
  // same way, programming interface lowest, so the base class is read from offset + 2.
  auto word = [&space](size_t at) { return static_cast<uint16_t>(space[at] | space[at + 1] << 8); };
  return {word(PCI_VENDOR_ID_OFFSET), word(PCI_DEVICE_ID_OFFSET), space[PCI_CLASSCODE_OFFSET + 2],
          space[PCI_CLASSCODE_OFFSET + 1], space[PCI_CLASSCODE_OFFSET]};
}
}  // namespace

std::unique_ptr<OptionRomCode> BuiltinRomCodeFor(VgaController& controller, const CardProfile& card) {
  return std::make_unique<BuiltinRomCode>(controller, card);
}

Machine::Machine(MachineOptions options) : platform_(std::make_unique<Platform>(options.platform)) {
  csm_ = std::make_unique<CsmOptionRoms>(platform_->protocols(), platform_->legacyBios());
  // A display without a device number takes the one after the previous display's, not the lowest
  // free one: default, 5, default become devices 2, 5 and 6, and a network controller then gets 7.
  uint8_t device = kFirstDisplayDevice;
  for (const DisplaySpec& spec : options.displays) {
    uint8_t at = spec.device.value_or(device);
    AddDisplay(spec, at, options.forbidFrameBufferReads);
    device = static_cast<uint8_t>(at + 1);
  }
  if (options.networkController) {
    VgaControllerConfig config;
    config.videoMemoryBytes = kNetworkMemoryBytes;
    config.vendorId = kNetworkVendorId;
    config.deviceId = kNetworkDeviceId;
    config.device = device;
    network_.controller = std::make_unique<VgaController>(config);
    network_.controller->SetClassCode(kNetworkClass.baseClass, kNetworkClass.subClass,
                                      kNetworkClass.programmingInterface);
    Wire(*network_.controller, "network");
    network_.function =
        std::make_unique<PciFunction>(platform_->protocols(), network_.controller->PciIo(), device, 0, "network");
  }
  // The reader looks the functions up at each call through `this`, which stays valid because a
  // Machine can be neither copied nor moved. A slot without code has nobody to show the bus to.
  const PciBusReader bus = [this](uint16_t bdf, uint8_t offset, unsigned bytes, uint32_t& value) {
    return ReadBus(bdf, offset, bytes, value);
  };
  for (Slot& slot : displays_) {
    if (slot.code) slot.code->SeeBus(bus);
  }
}

// The host bridge, the displays and the network controller, on bus 0.
bool Machine::ReadBus(uint16_t bdf, uint8_t offset, unsigned bytes, uint32_t& value) const {
  constexpr uint16_t kHostBridge = HostBridge::kDevice << 3 | HostBridge::kFunction;
  if (bdf == kHostBridge) return hostBridge_.Read(offset, bytes, value);
  auto function = [&](const VgaController& controller) {
    const auto& config = controller.Config();
    // Bus 0, device 2, function 0 is 0010h. The masks keep an oversized device or function number
    // from spilling into the neighbouring field.
    if (bdf != (config.bus << 8 | (config.device & 0x1F) << 3 | (config.function & 7))) return false;
    auto space = controller.ConfigSpace();
    // A read that would run past the end fails and leaves `value` untouched. The sum is computed
    // as unsigned, so it does not wrap at 256 as `offset` alone would.
    if (offset + bytes > space.size()) return false;
    value = 0;
    for (unsigned i = 0; i < bytes; ++i) value |= uint32_t(space[offset + i]) << (8 * i);
    return true;
  };
  for (const Slot& slot : displays_) {
    if (function(*slot.controller)) return true;
  }
  return network_.controller && function(*network_.controller);
}

Machine::~Machine() {
  // The functions go first: drivers still bound to them are stopped while
  // their hardware and the ROM code they call are still there.
  network_.function.reset();
  for (Slot& slot : displays_) {
    slot.function.reset();
  }
  // The CSM was given raw pointers to the slots' ROM code, so it goes before the slots that own
  // that code. The platform goes last, as the controllers' callbacks refer to it.
  csm_.reset();
  displays_.clear();
  network_ = {};
  platform_.reset();
}

void Machine::Wire(VgaController& controller, const std::string& name) {
  Platform& platform = *platform_;
  // The callbacks capture the platform itself, which lives on the heap until the destructor's last
  // step, and their own copy of the name. Each controller access thus becomes a point where the
  // platform's TPL model can act.
  controller.onAccess = [&platform] { platform.tpl().Reach(InterruptPoint::PciIo); };
  controller.onViolation = [&platform, name](const std::string& what) {
    platform.checker().Fail(name + " controller: " + what);
  };
  controller.SetBootServices(platform.BootServices());
}

void Machine::AddDisplay(const DisplaySpec& spec, uint8_t device, bool forbidFrameBufferReads) {
  Slot slot;
  slot.card = spec.card.value_or(DefaultProfile());
  VgaControllerConfig config = ControllerConfigFor(slot.card);
  config.device = device;
  slot.controller = std::make_unique<VgaController>(config);
  VgaController& controller = *slot.controller;
  // The class code must be set before the ROM image is built below, because IdentityOf reads it
  // back from configuration space; otherwise the generated ROM would carry the card's class
  // instead of the override.
  if (spec.classCode) {
    controller.SetClassCode(spec.classCode->baseClass, spec.classCode->subClass, spec.classCode->programmingInterface);
  }
  controller.SetEdid(MonitorEdidFor(slot.card));
  controller.ForbidFrameBufferReads(forbidFrameBufferReads);
  controller.SetRomImage(spec.romImage ? *spec.romImage
                                       : option_rom::BuildLegacyImage(IdentityOf(controller), kGeneratedRomBytes));
  std::string name = "display " + std::to_string(displays_.size());
  Wire(controller, name);
  if (spec.romCode) {
    // The factory gets a reference to a card that moves with the slot at the end of this function,
    // so code that needs the card later must copy it, as BuiltinRomCode does.
    slot.code = spec.romCode(controller, slot.card);
  }
  slot.function = std::make_unique<PciFunction>(platform_->protocols(), controller.PciIo(), device, 0, name);
  csm_->Attach(slot.function->Handle(), slot.code.get());
  // Moving the slot leaves the controller, code and function at their heap addresses, so the
  // pointers handed out above survive this and later growth of the vector.
  displays_.push_back(std::move(slot));
}

EFI_STATUS Machine::LoadDriver(EFI_IMAGE_ENTRY_POINT entry, const std::string& name) {
  // The handle is stored before the entry point runs and stays even when that fails. Loading
  // another driver replaces it, and the queries below then see only the new driver's work.
  driverImage_ = platform_->protocols().NewHandle(name);
  return entry(driverImage_, platform_->SystemTable());
}

EFI_DRIVER_BINDING_PROTOCOL* Machine::DriverBinding() const {
  if (driverImage_ == nullptr) {
    return nullptr;
  }
  return static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(
      platform_->protocols().InterfaceOf(driverImage_, gEfiDriverBindingProtocolGuid));
}

std::vector<EFI_HANDLE> Machine::PciHandles() const {
  std::vector<EFI_HANDLE> handles;
  for (const Slot& slot : displays_) {
    handles.push_back(slot.function->Handle());
  }
  if (network_.function) {
    handles.push_back(network_.function->Handle());
  }
  return handles;
}

EFI_STATUS Machine::Connect(size_t index, EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive) {
  // The null driver image list lets the firmware consider every driver binding, not just the
  // loaded driver's. A bad index throws std::out_of_range from DisplayHandle.
  return platform_->BootServices()->ConnectController(DisplayHandle(index), nullptr, remaining,
                                                      recursive ? TRUE : FALSE);
}

EFI_STATUS Machine::ConnectAll() {
  bool started = false;
  for (EFI_HANDLE handle : PciHandles()) {
    // Failures are expected here and dropped: one display that starts is enough for EFI_SUCCESS,
    // even if no driver takes the network controller.
    if (!EFI_ERROR(platform_->BootServices()->ConnectController(handle, nullptr, nullptr, TRUE))) {
      started = true;
    }
  }
  return started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Machine::Disconnect(size_t index) {
  return platform_->BootServices()->DisconnectController(DisplayHandle(index), nullptr, nullptr);
}

EFI_STATUS Machine::DisconnectAll() {
  EFI_STATUS result = EFI_SUCCESS;
  for (EFI_HANDLE handle : PciHandles()) {
    if (EFI_STATUS status = platform_->BootServices()->DisconnectController(handle, nullptr, nullptr);
        EFI_ERROR(status)) {
      // The loop carries on after a failure so that the other functions are still released; with
      // several failures the last status is returned.
      result = status;
    }
  }
  return result;
}

bool Machine::StartedByDriver(size_t index) const {
  auto records = platform_->protocols().OpenRecords(DisplayHandle(index), gEfiPciIoProtocolGuid);
  return std::any_of(records.begin(), records.end(), [this](const OpenRecord& record) {
    // The comparison is exact, so an open with BY_DRIVER and EXCLUSIVE combined does not count.
    return record.agent == driverImage_ && record.attributes == EFI_OPEN_PROTOCOL_BY_DRIVER;
  });
}

std::vector<EFI_HANDLE> Machine::Children(size_t index) const {
  std::vector<EFI_HANDLE> children;
  for (const OpenRecord& record : platform_->protocols().OpenRecords(DisplayHandle(index), gEfiPciIoProtocolGuid)) {
    if (record.agent == driverImage_ && record.attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) {
      // In a BY_CHILD_CONTROLLER record the controller field names the child handle, while the PCI
      // I/O itself sits on the display's handle.
      children.push_back(record.controller);
    }
  }
  return children;
}

EFI_HANDLE Machine::Child(size_t index) const {
  std::vector<EFI_HANDLE> children = Children(index);
  return children.empty() ? nullptr : children.front();
}

EFI_GRAPHICS_OUTPUT_PROTOCOL* Machine::Gop(size_t index) const {
  EFI_HANDLE child = Child(index);
  // The lookup is made afresh on each call, so ask again after a disconnect or reconnect instead
  // of keeping the pointer.
  return child == nullptr ? nullptr
                          : static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(
                                platform_->protocols().InterfaceOf(child, gEfiGraphicsOutputProtocolGuid));
}

}  // namespace sim
