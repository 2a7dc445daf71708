// The built-in video BIOS: what the card's option ROM answers on INT 10h,
// written in C++. It programs the controller only through the processor's
// view of it (ports, the legacy window, the MMIO BAR), reads and writes its
// callers' buffers at their real-mode addresses, and keeps its own tables in
// the ROM image at C0000h. Its behaviour comes from a card profile.
//
// Functions: 00h (modes 03h and 12h; AL bit 7 keeps video memory), 11h
// AL=04h/14h (8x16 font into a plane-2 block), 4F00h, 4F01h, 4F02h, 4F03h,
// 4F05h, 4F15h BL=00h/01h. Any other VBE function is not supported: AX comes
// back unchanged, so AL is not 4Fh.
#pragma once

#include <cstdint>
#include <functional>

#include "efi/protocols/legacy_bios.h"
#include "sim/bios/card_profile.h"
#include "sim/bios/vga_ports.h"
#include "sim/firmware/platform.h"
#include "sim/hw/io_space.h"

namespace sim {

// A dword of the controller's PCI configuration space, as an option ROM
// reads it through the system BIOS's PCI services.
using PciConfigRead = std::function<uint32_t(uint8_t offset)>;

class BuiltinVideoBios final : public VideoBios {
 public:
  // The ROM image's tables: [kRomDataBase, kRomDataBase + kRomDataBytes),
  // clear of the option ROM header at C0000h.
  static constexpr uint64_t kRomImageBase = 0xC0000;
  static constexpr uint64_t kRomDataBase = kRomImageBase + 0x1000;
  static constexpr uint64_t kRomDataBytes = 0x7000;
  // The end of real-mode memory, where an unterminated mode list runs to.
  static constexpr uint64_t kRealModeEnd = 0x100000;

  BuiltinVideoBios(IoSpace& io, CardProfile card, PciConfigRead readConfig);

  void Int10(EFI_IA32_REGISTER_SET& regs) override;
  // The ROM's initialisation entry, run when the CSM installs it: text
  // mode 03h, as a machine shows it after POST.
  void Initialize();

  const CardProfile& Card() const { return card_; }

 private:
  struct CurrentMode {
    uint16_t number = 0x03;
    bool vbe = false;
    bool linear = false;
    bool keepMemory = false;
  };

  void SetVideoMode(EFI_IA32_REGISTER_SET& regs);
  void CharacterGenerator(EFI_IA32_REGISTER_SET& regs);
  void Vbe(EFI_IA32_REGISTER_SET& regs);
  bool Fails(VbeFunction function) const { return card_.quirks.failingFunctions.contains(function); }
  const ModeProfile* FindMode(uint16_t number) const;

  uint16_t ControllerInfo(EFI_IA32_REGISTER_SET& regs);  // 4F00h
  uint16_t ModeInfo(EFI_IA32_REGISTER_SET& regs);        // 4F01h
  uint16_t SetVbeMode(EFI_IA32_REGISTER_SET& regs);      // 4F02h
  uint16_t GetVbeMode(EFI_IA32_REGISTER_SET& regs);      // 4F03h
  uint16_t BankWindow(EFI_IA32_REGISTER_SET& regs);      // 4F05h
  uint16_t Ddc(EFI_IA32_REGISTER_SET& regs);             // 4F15h
  uint16_t ReadEdid(EFI_IA32_REGISTER_SET& regs);
  bool ProgramDispi(const ModeProfile& mode, bool linear, bool keepMemory);

  bios::VgaPorts ports_;
  IoSpace& io_;
  CardProfile card_;
  PciConfigRead readConfig_;
  CurrentMode current_;
};

}  // namespace sim
