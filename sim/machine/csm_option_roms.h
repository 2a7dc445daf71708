// The CSM's handling of PCI option ROMs, behind the Legacy BIOS protocol's
// CheckPciRom and InstallPciRom.
//
// CheckPciRom looks at the ROM image that the PCI bus driver read from the
// device's expansion ROM (PCI I/O RomImage and RomSize) and returns the x86
// image in it made for the device's vendor and device ID: its address, its
// size (the length byte) and ROM_FOUND | VALID_LEGACY_ROM. A device without
// a ROM, or whose ROM has no usable x86 image, gets EFI_UNSUPPORTED, the
// one failure a CSM reports here, with Flags NO_ROM or ROM_FOUND.
//
// InstallPciRom copies that image to the video ROM's place at C0000h of
// real-mode memory, runs its initialisation entry and leaves INT 10h hooked
// to it. The legacy VGA resources exist once, so the area holds one video
// ROM at a time: installing another controller's ROM replaces it, and INT
// 10h then serves that controller. An installed ROM stays for the rest of
// the boot; installing it again while it is in place changes nothing.
#pragma once

#include <map>
#include <span>
#include <string>

#include "sim/firmware/platform.h"
#include "sim/machine/option_rom_code.h"

namespace sim {

class CsmOptionRoms final : public PciRomBackEnd {
 public:
  static constexpr uint64_t kShadowBase = 0xC0000;
  static constexpr uint64_t kShadowEnd = 0xE0000;  // the end of the option ROM area

  // Plugs itself into the Legacy BIOS protocol.
  CsmOptionRoms(ProtocolDb& protocols, LegacyBios& legacyBios);
  // Unplugs itself and the INT 10h handler of the ROM it installed.
  ~CsmOptionRoms() override;
  CsmOptionRoms(const CsmOptionRoms&) = delete;
  CsmOptionRoms& operator=(const CsmOptionRoms&) = delete;

  // The code that runs when the ROM of `pciHandle` is installed (not
  // owned). A device without code has a ROM this CSM cannot run.
  void Attach(EFI_HANDLE pciHandle, OptionRomCode* code);
  // Whose ROM is at C0000h: null before the first installation.
  EFI_HANDLE Installed() const { return installed_; }
  unsigned Initializations() const { return initializations_; }
  // Why the last CheckPciRom or InstallPciRom found no usable image.
  const std::string& LastProblem() const { return problem_; }

  EFI_STATUS CheckPciRom(EFI_HANDLE pciHandle, void** romImage, UINTN* romSize, UINTN* flags) override;
  EFI_STATUS InstallPciRom(EFI_HANDLE pciHandle, void** romImage, UINTN* flags, UINT8* diskStart, UINT8* diskEnd,
                           void** romShadowAddress, UINT32* shadowedRomSize) override;

 private:
  struct Found {
    EFI_STATUS status = EFI_UNSUPPORTED;
    UINTN flags = NO_ROM;
    std::span<const uint8_t> image;
  };
  Found Locate(EFI_HANDLE pciHandle);
  bool Shadow(EFI_HANDLE pciHandle, std::span<const uint8_t> image, OptionRomCode& code);

  ProtocolDb& protocols_;
  LegacyBios& legacyBios_;
  std::map<EFI_HANDLE, OptionRomCode*> code_;
  EFI_HANDLE installed_ = nullptr;
  VideoBios* hooked_ = nullptr;  // the INT 10h handler of the installed ROM
  size_t shadowedBytes_ = 0;
  unsigned initializations_ = 0;
  std::string problem_;
};

}  // namespace sim
