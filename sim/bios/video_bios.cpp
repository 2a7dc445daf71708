/*
 * Answers INT 10h by dispatching on AH, and for VBE calls on AL, to handlers that work directly on
 * the caller's register set. Mode sets pass through SetVideoMode, which programs the hardware and
 * then records the result in current_. Requests it does not recognise return with the registers
 * untouched.
 */
#include "sim/bios/video_bios.h"

#include <utility>

#include "sim/bios/profile_limits.h"
#include "sim/bios/vbe_blocks.h"
#include "sim/bios/vga_mode_set.h"

namespace sim {
namespace {

constexpr uint8_t kSetMode = 0x00;
constexpr uint8_t kCharacterGenerator = 0x11;
constexpr uint8_t kVbe = 0x4F;
constexpr uint8_t kKeepMemory = 0x80;  // AL bit 7 of function 00h
constexpr uint8_t kModeMask = 0x7F;
constexpr uint8_t kLoad8x16 = 0x04;
constexpr uint8_t kLoad8x16Activate = 0x14;
constexpr uint8_t kTextMode = 0x03;

}  // namespace

// Nothing is programmed until Initialize or Int10 runs. The I/O space is held by reference and
// must outlive this object.
BuiltinVideoBios::BuiltinVideoBios(IoSpace& io, CardProfile card, PciConfigRead readConfig)
    : ports_(io), io_(io), card_(std::move(card)), readConfig_(std::move(readConfig)) {}

// Uses the same path as a caller's function 00h. AL bit 7 is clear, so video memory is wiped and
// current_ is set.
void BuiltinVideoBios::Initialize() {
  EFI_IA32_REGISTER_SET regs{};
  regs.H.AL = kTextMode;
  SetVideoMode(regs);
}

void BuiltinVideoBios::Int10(EFI_IA32_REGISTER_SET& regs) {
  switch (regs.H.AH) {
    case kSetMode: SetVideoMode(regs); break;
    case kCharacterGenerator: CharacterGenerator(regs); break;
    case kVbe: Vbe(regs); break;
    default: break;  // not provided: the registers come back as they went in
  }
}

void BuiltinVideoBios::SetVideoMode(EFI_IA32_REGISTER_SET& regs) {
  // AL = 83h selects mode 03h with memory kept: the low seven bits are the mode and bit 7 is the
  // flag.
  uint8_t number = regs.H.AL & kModeMask;
  std::optional<bios::VgaModeTable> mode = bios::FindVgaMode(number);
  if (!mode) {
    return;  // a mode this BIOS does not have: nothing changes
  }
  bool keepMemory = (regs.H.AL & kKeepMemory) != 0;
  bios::SetVgaMode(ports_, *mode, keepMemory);
  // Recorded only after a known mode was programmed, so a rejected number leaves the previous
  // record valid. The two false values mark a mode that is neither VBE nor linear.
  current_ = CurrentMode{number, false, false, keepMemory};
}

void BuiltinVideoBios::CharacterGenerator(EFI_IA32_REGISTER_SET& regs) {
  // Both checks come before any port access; LoadRomFont relies on this one for its block range.
  if ((regs.H.AL != kLoad8x16 && regs.H.AL != kLoad8x16Activate) || regs.H.BL >= bios::kFontBlocks) {
    return;
  }
  bios::LoadRomFont(ports_, regs.H.BL);
  if (regs.H.AL == kLoad8x16Activate) {
    bios::ActivateCellHeight16(ports_);
  }
}

void BuiltinVideoBios::Vbe(EFI_IA32_REGISTER_SET& regs) {
  uint16_t status = 0;
  switch (regs.H.AL) {
    case 0x00: status = ControllerInfo(regs); break;
    case 0x01: status = ModeInfo(regs); break;
    case 0x02: status = SetVbeMode(regs); break;
    case 0x03: status = GetVbeMode(regs); break;
    case 0x05: status = BankWindow(regs); break;
    case 0x15: status = Ddc(regs); break;
    case 0x4F: status = vbe::kFailed; break;  // no such function, yet AL would read "supported"
    default: return;                          // not supported: AX unchanged, AL is the function number
  }
  // The status replaces all of AX, so handlers must return their results in other registers or in
  // memory.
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
