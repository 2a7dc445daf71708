/*
 * Finds the legacy image in a PCI device's option ROM, copies it to low memory, initialises it and
 * makes its INT 10h handler the video BIOS. The object registers itself as the PCI ROM back end of
 * the LegacyBios. Attach must supply the code for a device before InstallPciRom can succeed.
 * CheckPciRom and InstallPciRom both start from Locate, and only the latter goes on to Shadow. The
 * shadow area holds one image at a time.
 */
#include "sim/machine/csm_option_roms.h"

#include <cstring>

#include "sim/machine/option_rom.h"

namespace sim {

namespace {
constexpr uint32_t kIdDwords = 1;  // vendor and device ID: configuration dword 0
}  // namespace

CsmOptionRoms::CsmOptionRoms(ProtocolDb& protocols, LegacyBios& legacyBios)
    : protocols_(protocols), legacyBios_(legacyBios) {
  legacyBios_.SetPciRomBackEnd(this);
}

CsmOptionRoms::~CsmOptionRoms() {
  legacyBios_.SetPciRomBackEnd(nullptr);
  // Withdraws the handler only while it is still the current one, so a video BIOS set by someone
  // else since then stays.
  if (hooked_ != nullptr && legacyBios_.CurrentVideoBios() == hooked_) {
    legacyBios_.SetVideoBios(nullptr);
  }
}

// Keeps only the pointer; a second call for the same handle replaces it, and a null one makes
// InstallPciRom refuse the device.
void CsmOptionRoms::Attach(EFI_HANDLE pciHandle, OptionRomCode* code) { code_[pciHandle] = code; }

// On failure problem_ says why; on success it is cleared. The returned image is a view into the
// device's RomImage, not a copy.
CsmOptionRoms::Found CsmOptionRoms::Locate(EFI_HANDLE pciHandle) {
  auto* pciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(protocols_.InterfaceOf(pciHandle, gEfiPciIoProtocolGuid));
  if (pciIo == nullptr) {
    problem_ = "not a PCI device";
    return {};
  }
  if (pciIo->RomImage == nullptr || pciIo->RomSize == 0) {
    problem_ = "the device has no option ROM";
    return {};
  }
  uint32_t ids = 0;
  if (EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0, kIdDwords, &ids))) {
    problem_ = "the device's IDs cannot be read";
    return {EFI_DEVICE_ERROR, ROM_FOUND, {}};
  }
  std::span<const uint8_t> rom(static_cast<const uint8_t*>(pciIo->RomImage), pciIo->RomSize);
  option_rom::RomVerdict verdict =
      option_rom::FindLegacyImage(rom, static_cast<uint16_t>(ids), static_cast<uint16_t>(ids >> 16));
  if (!verdict.image) {
    problem_ = verdict.problem;
    return {EFI_UNSUPPORTED, ROM_FOUND, {}};
  }
  problem_.clear();
  return {EFI_SUCCESS, ROM_FOUND | VALID_LEGACY_ROM, rom.subspan(verdict.image->offset, verdict.image->bytes)};
}

EFI_STATUS CsmOptionRoms::CheckPciRom(EFI_HANDLE pciHandle, void** romImage, UINTN* romSize, UINTN* flags) {
  Found found = Locate(pciHandle);
  // Set before the status check, so a caller learns that a ROM exists even when no legacy image in
  // it fits.
  if (flags != nullptr) {
    *flags = found.flags;
  }
  if (EFI_ERROR(found.status)) {
    return found.status;
  }
  if (romImage != nullptr) {
    *romImage = const_cast<uint8_t*>(found.image.data());
  }
  if (romSize != nullptr) {
    *romSize = found.image.size();
  }
  return EFI_SUCCESS;
}

// The previous video ROM's bytes go, so that nothing of it is left behind a
// shorter image.
// A ROM whose initialisation fails is not installed: INT 10h then has no
// video ROM behind it, as the previous one's image is gone.
bool CsmOptionRoms::Shadow(EFI_HANDLE pciHandle, std::span<const uint8_t> image, OptionRomCode& code) {
  // shadowedBytes_ still holds the previous image's size here, so this has to run before it is
  // updated below.
  std::memset(Memory::Low(kShadowBase, shadowedBytes_), 0, shadowedBytes_);
  std::memcpy(Memory::Low(kShadowBase, image.size()), image.data(), image.size());
  shadowedBytes_ = image.size();
  ++initializations_;
  if (!code.Initialize(kShadowBase)) {
    // Forgetting the device lets a later InstallPciRom try its initialisation again.
    installed_ = nullptr;
    hooked_ = nullptr;
    legacyBios_.SetVideoBios(nullptr);
    return false;
  }
  installed_ = pciHandle;
  hooked_ = &code.Int10Handler();
  legacyBios_.SetVideoBios(hooked_);
  return true;
}

// Every refusal comes before Shadow, so a rejected request leaves the installed ROM as it was.
EFI_STATUS CsmOptionRoms::InstallPciRom(EFI_HANDLE pciHandle, void** romImage, UINTN* flags, UINT8* diskStart,
                                        UINT8* diskEnd, void** romShadowAddress, UINT32* shadowedRomSize) {
  Found found = Locate(pciHandle);
  if (EFI_ERROR(found.status)) {
    return found.status;
  }
  // The platform carries no ROM images of its own: a caller's image must be
  // the one CheckPciRom found in the device's ROM.
  if (romImage != nullptr && *romImage != nullptr && *romImage != found.image.data()) {
    problem_ = "a ROM image that is not the device's";
    return EFI_UNSUPPORTED;
  }
  if (found.image.size() > kShadowEnd - kShadowBase) {
    problem_ = "the image does not fit in the option ROM area";
    return EFI_OUT_OF_RESOURCES;
  }
  auto code = code_.find(pciHandle);
  if (code == code_.end() || code->second == nullptr) {
    problem_ = "no code can run the device's ROM";
    return EFI_UNSUPPORTED;
  }
  // Repeating the call for the installed device skips the copy and initialisation but still fills
  // the outputs. Only the latest device is remembered, so installing A, B, then A initialises A
  // twice.
  if (installed_ != pciHandle && !Shadow(pciHandle, found.image, *code->second)) {
    problem_ = "the ROM's initialisation did not complete";
    return EFI_DEVICE_ERROR;
  }
  if (flags != nullptr) {
    *flags = found.flags;
  }
  // A video ROM adds no boot devices.
  if (diskStart != nullptr) *diskStart = 0;
  if (diskEnd != nullptr) *diskEnd = 0;
  if (romShadowAddress != nullptr) *romShadowAddress = Memory::Low(kShadowBase);
  if (shadowedRomSize != nullptr) *shadowedRomSize = static_cast<UINT32>(shadowedBytes_);
  return EFI_SUCCESS;
}

}  // namespace sim
