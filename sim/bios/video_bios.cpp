#include "sim/bios/video_bios.h"

#include <utility>

#include "hw/video_bios.h"
#include "sim/bios/profile_limits.h"
#include "sim/bios/vga_mode_set.h"

namespace sim {
namespace {

// AX 4F4Fh names no function, yet the AL of its answer would read
// "supported": it is refused outright.
constexpr uint16_t kNoSuchVbeFunction = VBE_FUNCTION_AH << 8 | VBE_FUNCTION_AH;

}  // namespace

// Nothing is programmed until Initialize or Int10 runs. The I/O space is held by reference and
// must outlive this object.
BuiltinVideoBios::BuiltinVideoBios(IoSpace& io, CardProfile card, PciConfigRead readConfig)
    : ports_(io), io_(io), card_(std::move(card)), readConfig_(std::move(readConfig)) {}

void BuiltinVideoBios::Initialize() {
  EFI_IA32_REGISTER_SET regs{};
  regs.H.AL = BIOS_TEXT_MODE_80X25_COLOUR;
  SetVideoMode(regs);
}

void BuiltinVideoBios::Int10(EFI_IA32_REGISTER_SET& regs) {
  switch (regs.H.AH) {
    case BIOS_FUNCTION_SET_MODE: SetVideoMode(regs); break;
    case BIOS_FUNCTION_CHARACTER_GENERATOR: CharacterGenerator(regs); break;
    case VBE_FUNCTION_AH: Vbe(regs); break;
    default: break;  // not provided: the registers come back as they went in
  }
}

void BuiltinVideoBios::SetVideoMode(EFI_IA32_REGISTER_SET& regs) {
  uint8_t number = regs.H.AL & BIOS_SET_MODE_NUMBER_MASK;
  std::optional<bios::VgaModeTable> mode = bios::FindVgaMode(number);
  if (!mode) {
    return;  // a mode this BIOS does not have: nothing changes
  }
  bool keepMemory = (regs.H.AL & BIOS_SET_MODE_KEEP_MEMORY) != 0;
  bios::SetVgaMode(ports_, *mode, keepMemory);
  current_ = CurrentMode{number, false, false, keepMemory};
}

void BuiltinVideoBios::CharacterGenerator(EFI_IA32_REGISTER_SET& regs) {
  if ((regs.H.AL != BIOS_FONT_LOAD_ROM_8X16_ONLY && regs.H.AL != BIOS_FONT_LOAD_ROM_8X16) ||
      regs.H.BL >= bios::kFontBlocks) {
    return;
  }
  bios::LoadRomFont(ports_, regs.H.BL);
  if (regs.H.AL == BIOS_FONT_LOAD_ROM_8X16) {
    bios::ActivateCellHeight16(ports_);
  }
}

void BuiltinVideoBios::Vbe(EFI_IA32_REGISTER_SET& regs) {
  uint16_t status = 0;
  switch (regs.X.AX) {
    case VBE_GET_CONTROLLER_INFO: status = ControllerInfo(regs); break;
    case VBE_GET_MODE_INFO: status = ModeInfo(regs); break;
    case VBE_SET_MODE: status = SetVbeMode(regs); break;
    case VBE_GET_CURRENT_MODE: status = GetVbeMode(regs); break;
    case VBE_BANK_WINDOW: status = BankWindow(regs); break;
    case VBE_DDC: status = Ddc(regs); break;
    case kNoSuchVbeFunction: status = VBE_RETURN_FAILED; break;
    default: return;  // not supported: AX unchanged, AL is the function number
  }
  regs.X.AX = status;
}

// The first match wins if a number occurs twice. The pointer refers into card_.modes and is good
// only while that list is unchanged.
const ModeProfile* BuiltinVideoBios::FindMode(uint16_t number) const {
  for (const ModeProfile& mode : card_.modes) {
    if (mode.number == number) {
      return &mode;
    }
  }
  return nullptr;
}

}  // namespace sim
