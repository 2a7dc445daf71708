// Functions 4F01h (mode information), 4F02h (set mode), 4F03h (current
// mode) and 4F05h (bank window) over the card's mode table and the Bochs
// DISPI registers.
#include <algorithm>
#include <cstring>

#include "hw/vbe_blocks.h"
#include "hw/vga.h"
#include "sim/bios/profile_limits.h"
#include "sim/bios/real_mode.h"
#include "sim/bios/vga_mode_set.h"
#include "sim/bios/video_bios.h"

namespace sim {
namespace {

constexpr uint8_t kWindowUsable = 0x07;  // exists, readable, writable
constexpr uint16_t kWindowKiB = 64;
constexpr uint16_t kWindowSegment = 0xA000;
constexpr uint8_t kCharWidth = 8;
constexpr uint8_t kCharHeight = 16;
constexpr uint8_t kPlanarPlanes = vga::kPlaneCount;
constexpr uint8_t kDirectColorRsvdUsable = 0x02;
constexpr uint8_t kMaxImagePages = 0xFF;

// The attribute bit is negative: set means that the mode has no bank window.
bool Windowed(const ModeProfile& mode) { return (mode.attributes & VBE_MODE_ATTR_NO_WINDOWED_MODE) == 0; }

// Pages beyond the first that fit in memory; planes share their offsets.
uint8_t ImagePages(const CardProfile& card, const ModeProfile& mode, uint16_t pitch) {
  uint64_t memory = mode.memoryModel == VBE_MEMORY_MODEL_PLANAR ? card.memoryBytes / kPlanarPlanes : card.memoryBytes;
  uint64_t page = uint64_t(pitch) * mode.height;
  // Keeps the division below from a zero divisor, and the subtraction of 1 from wrapping when not
  // even one page fits.
  if (page == 0 || page > memory) {
    return 0;
  }
  // Capped before the cast, which would otherwise keep just the low 8 bits of a large count.
  return static_cast<uint8_t>(std::min<uint64_t>(memory / page - 1, kMaxImagePages));
}

void FillBanked(const CardProfile& card, const ModeProfile& mode, VBE_MODE_INFO_BLOCK& info) {
  info.ModeAttributes = mode.attributes;
  // Without a window these fields stay zero from the caller's initialisation. Window B is left
  // zero in every mode, in step with BankWindow, which accepts window A alone.
  if (Windowed(mode)) {
    info.WinAAttributes = kWindowUsable;
    info.WinGranularity = kWindowKiB;
    info.WinSize = kWindowKiB;
    info.WinASegment = kWindowSegment;
  }
  info.BytesPerScanLine = mode.banked.bytesPerScanLine;
  info.XResolution = mode.width;
  info.YResolution = mode.height;
  info.XCharSize = kCharWidth;
  info.YCharSize = kCharHeight;
  info.NumberOfPlanes = mode.memoryModel == VBE_MEMORY_MODEL_PLANAR ? kPlanarPlanes : 1;
  info.BitsPerPixel = mode.bitsPerPixel;
  info.NumberOfBanks = 1;
  info.MemoryModel = mode.memoryModel;
  info.NumberOfImagePages = ImagePages(card, mode, mode.banked.bytesPerScanLine);
  info.Reserved1 = 1;
  info.RedMaskSize = mode.banked.red.size;
  info.RedFieldPosition = mode.banked.red.position;
  info.GreenMaskSize = mode.banked.green.size;
  info.GreenFieldPosition = mode.banked.green.position;
  info.BlueMaskSize = mode.banked.blue.size;
  info.BlueFieldPosition = mode.banked.blue.position;
  info.RsvdMaskSize = mode.banked.reserved.size;
  info.RsvdFieldPosition = mode.banked.reserved.position;
  // The reserved bits are offered to programs only in direct-colour modes whose layout has some,
  // such as an 8-bit reserved field in a 32-bit pixel.
  if (mode.memoryModel == VBE_MEMORY_MODEL_DIRECT_COLOUR && mode.banked.reserved.size != 0) {
    info.DirectColorModeInfo = kDirectColorRsvdUsable;
  }
}

// Must run after FillBanked, because the banked page count is copied from NumberOfImagePages. The
// linear count is worked out anew, since the linear pitch may differ.
void FillLinear(const CardProfile& card, const ModeProfile& mode, VBE_MODE_INFO_BLOCK& info) {
  info.LinBytesPerScanLine = mode.linear.bytesPerScanLine;
  info.BnkNumberOfImagePages = info.NumberOfImagePages;
  info.LinNumberOfImagePages = ImagePages(card, mode, mode.linear.bytesPerScanLine);
  info.LinRedMaskSize = mode.linear.red.size;
  info.LinRedFieldPosition = mode.linear.red.position;
  info.LinGreenMaskSize = mode.linear.green.size;
  info.LinGreenFieldPosition = mode.linear.green.position;
  info.LinBlueMaskSize = mode.linear.blue.size;
  info.LinBlueFieldPosition = mode.linear.blue.position;
  info.LinRsvdMaskSize = mode.linear.reserved.size;
  info.LinRsvdFieldPosition = mode.linear.reserved.position;
  if (mode.attributes & VBE_MODE_ATTR_GRAPHICS) {
    info.MaxPixelClock = card.vbe.maxPixelClock;
  }
}

// The CRTC block of 4F02h bit 11: this controller has no timing registers,
// so a block is accepted when it describes a timing that could drive the
// mode, and refused otherwise.
bool CrtcBlockFits(const VBE_CRTC_INFO_BLOCK& crtc, const ModeProfile& mode) {
  return crtc.PixelClock != 0 && crtc.HorizontalSyncStart >= mode.width &&
         crtc.HorizontalSyncEnd > crtc.HorizontalSyncStart && crtc.HorizontalTotal >= crtc.HorizontalSyncEnd &&
         crtc.VerticalSyncStart >= mode.height && crtc.VerticalSyncEnd > crtc.VerticalSyncStart &&
         crtc.VerticalTotal >= crtc.VerticalSyncEnd;
}

bool CrtcRequestFits(const EFI_IA32_REGISTER_SET& regs, const ModeProfile& mode) {
  const uint8_t* block = bios::CallerBuffer(regs, sizeof(VBE_CRTC_INFO_BLOCK));
  if (block == nullptr) {
    return false;
  }
  VBE_CRTC_INFO_BLOCK crtc;
  // Copied out because ES:DI may have any alignment.
  std::memcpy(&crtc, block, sizeof crtc);
  return CrtcBlockFits(crtc, mode);
}

}  // namespace

// The mode number is masked, so flag bits in CX do not spoil the lookup. All refusals come before
// the first write to the caller's buffer.
uint16_t BuiltinVideoBios::ModeInfo(EFI_IA32_REGISTER_SET& regs) {
  const ModeProfile* mode = FindMode(regs.X.CX & VBE_MODE_NUMBER_MASK);
  uint8_t* caller = bios::CallerBuffer(regs, sizeof(VBE_MODE_INFO_BLOCK));
  if (Fails(VbeFunction::ModeInfo) || mode == nullptr || caller == nullptr) {
    return VBE_RETURN_FAILED;
  }
  VBE_MODE_INFO_BLOCK info{};
  FillBanked(card_, *mode, info);
  // Older cards leave the fields of later VBE versions zero, though the full block is copied
  // whatever the version.
  if (card_.vbe.version >= VBE_VERSION_2_0) {
    info.PhysBasePtr = mode->physBasePtr;
  }
  if (card_.vbe.version >= VBE_VERSION_3_0) {
    FillLinear(card_, *mode, info);
  }
  std::memcpy(caller, &info, sizeof info);
  return VBE_RETURN_SUCCESS;
}

// Every check precedes the hardware, and current_ changes only after programming succeeded, so
// GetVbeMode and BankWindow go on describing the old mode after a refusal.
uint16_t BuiltinVideoBios::SetVbeMode(EFI_IA32_REGISTER_SET& regs) {
  uint16_t number = regs.X.BX & VBE_MODE_NUMBER_MASK;
  bool linear = (regs.X.BX & VBE_MODE_LINEAR_FRAME_BUFFER) != 0;
  bool keepMemory = (regs.X.BX & VBE_MODE_PRESERVE_MEMORY) != 0;
  // Tested on the masked number, so a listed mode fails with any flags, and plain VGA numbers can
  // be listed too.
  if (Fails(VbeFunction::SetMode) || card_.quirks.failingSetModes.contains(number)) {
    return VBE_RETURN_FAILED;
  }
  if ((number & VBE_MODE_NUMBER_VESA_BIT) == 0) {
    std::optional<bios::VgaModeTable> vga = bios::FindVgaMode(static_cast<uint8_t>(number));
    if (!vga) {
      return VBE_RETURN_FAILED;
    }
    bios::SetVgaMode(ports_, *vga, keepMemory);
    // With `vbe` false, BankWindow refuses to work in this mode. A linear request is dropped here
    // without an error.
    current_ = CurrentMode{number, false, false, keepMemory};
    return VBE_RETURN_SUCCESS;
  }
  const ModeProfile* mode = FindMode(number);
  // The requested aperture must exist in this mode: linear needs its attribute bit, banked needs a
  // window.
  if (mode == nullptr || !(mode->attributes & VBE_MODE_ATTR_SUPPORTED) ||
      (linear && !(mode->attributes & VBE_MODE_ATTR_LINEAR)) || (!linear && !Windowed(*mode))) {
    return VBE_RETURN_FAILED;
  }
  // Bit 11 is reserved before VBE 3.0; such a BIOS never looks at ES:DI.
  if (card_.vbe.version >= VBE_VERSION_3_0 && (regs.X.BX & VBE_MODE_CRTC_TIMINGS) && !CrtcRequestFits(regs, *mode)) {
    return VBE_RETURN_FAILED;
  }
  if (!ProgramDispi(*mode, linear, keepMemory)) {
    return VBE_RETURN_FAILED;
  }
  current_ = CurrentMode{number, true, linear, keepMemory};
  return VBE_RETURN_SUCCESS;
}

// The DISPI registers take a geometry in pixels; a table entry they cannot
// express (zero size, a pitch that is not whole pixels or is shorter than a
// line, more memory than the card has) is refused before any register moves.
// Before VBE 3.0 one set of fields describes both apertures, so that is the
// layout the hardware gets.
bool BuiltinVideoBios::ProgramDispi(const ModeProfile& mode, bool linear, bool keepMemory) {
  const PixelLayout& layout = linear && card_.vbe.version >= VBE_VERSION_3_0 ? mode.linear : mode.banked;
  uint16_t bpp = mode.bitsPerPixel;
  if (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) {
    return false;
  }
  // Rounds up to whole bytes, so 15 bpp takes 2 bytes like 16 bpp.
  uint32_t bytesPerPixel = (bpp + 7u) / 8u;
  uint32_t pitch = layout.bytesPerScanLine;
  // The product is taken in 64 bits so that a large pitch cannot wrap and slip under the memory
  // size.
  if (mode.width == 0 || mode.height == 0 || mode.width > dispi::kMaxXRes || mode.height > dispi::kMaxYRes ||
      pitch % bytesPerPixel != 0 || pitch < uint32_t(mode.width) * bytesPerPixel ||
      uint64_t(pitch) * mode.height > card_.memoryBytes) {
    return false;
  }
  // The DISPI interface accepts a new depth and resolution only while it is disabled, so this
  // comes before the geometry.
  ports_.SetDispi(DispiIndex::Enable, 0);
  ports_.SetDispi(DispiIndex::Bpp, bpp);
  ports_.SetDispi(DispiIndex::XRes, mode.width);
  ports_.SetDispi(DispiIndex::YRes, mode.height);
  ports_.SetDispi(DispiIndex::Bank, 0);
  // Enabling clears video memory unless the no-clear bit goes in with the same write.
  uint16_t enable = dispi::kEnabled | (linear ? dispi::kLfbEnabled : 0) | (keepMemory ? dispi::kNoClearMem : 0);
  ports_.SetDispi(DispiIndex::Enable, enable);
  // Enabling resets the virtual width to the visible one; the table's pitch
  // may be wider.
  ports_.SetDispi(DispiIndex::VirtWidth, static_cast<uint16_t>(pitch / bytesPerPixel));
  ports_.SetDispi(DispiIndex::XOffset, 0);
  ports_.SetDispi(DispiIndex::YOffset, 0);
  return true;
}

// Answers from current_, not from the hardware, so a mode set through the ports directly does not
// show. On failure BX is left alone.
uint16_t BuiltinVideoBios::GetVbeMode(EFI_IA32_REGISTER_SET& regs) {
  if (Fails(VbeFunction::CurrentMode)) {
    return VBE_RETURN_FAILED;
  }
  uint16_t bx = current_.number;
  if (current_.vbe && current_.linear) {
    bx |= VBE_MODE_LINEAR_FRAME_BUFFER;
  }
  if (current_.keepMemory) {
    bx |= VBE_MODE_PRESERVE_MEMORY;
  }
  regs.X.BX = bx;
  return VBE_RETURN_SUCCESS;
}

uint16_t BuiltinVideoBios::BankWindow(EFI_IA32_REGISTER_SET& regs) {
  if (Fails(VbeFunction::BankWindow) || regs.H.BL != 0) {  // window A only
    return VBE_RETURN_FAILED;
  }
  // Bank switching has meaning only in a banked VBE mode; this status tells the caller that the
  // mode, not the request, is the obstacle.
  if (!current_.vbe || current_.linear) {
    return VBE_RETURN_INVALID_IN_CURRENT_MODE;
  }
  if (regs.H.BH == VBE_BANK_WINDOW_SET) {
    // DX counts banks from 0: with 64 KiB banks and 4 MiB, 63 is the last one accepted and 64 is
    // refused.
    if (uint64_t(regs.X.DX) * dispi::kBankSize >= card_.memoryBytes) {
      return VBE_RETURN_FAILED;
    }
    ports_.SetDispi(DispiIndex::Bank, regs.X.DX);
    return VBE_RETURN_SUCCESS;
  }
  if (regs.H.BH == VBE_BANK_WINDOW_GET) {
    // Read back from the register, so it also reflects a bank that was set without this function.
    regs.X.DX = ports_.Dispi(DispiIndex::Bank);
    return VBE_RETURN_SUCCESS;
  }
  return VBE_RETURN_FAILED;
}

}  // namespace sim
