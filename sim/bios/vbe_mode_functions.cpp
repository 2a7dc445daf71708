// Functions 4F01h (mode information), 4F02h (set mode), 4F03h (current
// mode) and 4F05h (bank window) over the card's mode table and the Bochs
// DISPI registers.
#include <algorithm>
#include <cstring>

#include "sim/bios/profile_limits.h"
#include "sim/bios/real_mode.h"
#include "sim/bios/vbe_blocks.h"
#include "sim/bios/vga_mode_set.h"
#include "sim/bios/video_bios.h"

namespace sim {
namespace {

constexpr uint16_t kModeNumberMask = limits::kMaxModeNumber;
constexpr uint16_t kUseCrtcBlock = 0x0800;       // BX bit 11 of 4F02h
constexpr uint16_t kLinearFrameBuffer = 0x4000;  // BX bit 14
constexpr uint16_t kKeepMemory = 0x8000;         // BX bit 15
constexpr uint16_t kFirstVbeMode = 0x100;
constexpr uint8_t kWindowUsable = 0x07;  // exists, readable, writable
constexpr uint16_t kWindowKiB = 64;
constexpr uint16_t kWindowSegment = 0xA000;
constexpr uint8_t kCharWidth = 8;
constexpr uint8_t kCharHeight = 16;
constexpr uint8_t kPlanarPlanes = 4;
constexpr uint8_t kDirectColorRsvdUsable = 0x02;
constexpr uint8_t kMaxImagePages = 0xFF;
constexpr uint8_t kBankSet = 0x00;  // BH of 4F05h
constexpr uint8_t kBankGet = 0x01;

bool Windowed(const ModeProfile& mode) { return (mode.attributes & mode_attr::kNoWindowedMode) == 0; }

// Pages beyond the first that fit in memory; planes share their offsets.
uint8_t ImagePages(const CardProfile& card, const ModeProfile& mode, uint16_t pitch) {
  uint64_t memory =
      mode.memoryModel == uint8_t(MemoryModel::Planar) ? card.memoryBytes / kPlanarPlanes : card.memoryBytes;
  uint64_t page = uint64_t(pitch) * mode.height;
  if (page == 0 || page > memory) {
    return 0;
  }
  return static_cast<uint8_t>(std::min<uint64_t>(memory / page - 1, kMaxImagePages));
}

void FillBanked(const CardProfile& card, const ModeProfile& mode, vbe::ModeInfoBlock& info) {
  info.modeAttributes = mode.attributes;
  if (Windowed(mode)) {
    info.winAAttributes = kWindowUsable;
    info.winGranularity = kWindowKiB;
    info.winSize = kWindowKiB;
    info.winASegment = kWindowSegment;
  }
  info.bytesPerScanLine = mode.banked.bytesPerScanLine;
  info.xResolution = mode.width;
  info.yResolution = mode.height;
  info.xCharSize = kCharWidth;
  info.yCharSize = kCharHeight;
  info.numberOfPlanes = mode.memoryModel == uint8_t(MemoryModel::Planar) ? kPlanarPlanes : 1;
  info.bitsPerPixel = mode.bitsPerPixel;
  info.numberOfBanks = 1;
  info.memoryModel = mode.memoryModel;
  info.numberOfImagePages = ImagePages(card, mode, mode.banked.bytesPerScanLine);
  info.reserved1 = 1;
  info.redMaskSize = mode.banked.red.size;
  info.redFieldPosition = mode.banked.red.position;
  info.greenMaskSize = mode.banked.green.size;
  info.greenFieldPosition = mode.banked.green.position;
  info.blueMaskSize = mode.banked.blue.size;
  info.blueFieldPosition = mode.banked.blue.position;
  info.rsvdMaskSize = mode.banked.reserved.size;
  info.rsvdFieldPosition = mode.banked.reserved.position;
  if (mode.memoryModel == uint8_t(MemoryModel::DirectColor) && mode.banked.reserved.size != 0) {
    info.directColorModeInfo = kDirectColorRsvdUsable;
  }
}

void FillLinear(const CardProfile& card, const ModeProfile& mode, vbe::ModeInfoBlock& info) {
  info.linBytesPerScanLine = mode.linear.bytesPerScanLine;
  info.bnkNumberOfImagePages = info.numberOfImagePages;
  info.linNumberOfImagePages = ImagePages(card, mode, mode.linear.bytesPerScanLine);
  info.linRedMaskSize = mode.linear.red.size;
  info.linRedFieldPosition = mode.linear.red.position;
  info.linGreenMaskSize = mode.linear.green.size;
  info.linGreenFieldPosition = mode.linear.green.position;
  info.linBlueMaskSize = mode.linear.blue.size;
  info.linBlueFieldPosition = mode.linear.blue.position;
  info.linRsvdMaskSize = mode.linear.reserved.size;
  info.linRsvdFieldPosition = mode.linear.reserved.position;
  if (mode.attributes & mode_attr::kGraphics) {
    info.maxPixelClock = card.vbe.maxPixelClock;
  }
}

// The CRTC block of 4F02h bit 11: this controller has no timing registers,
// so a block is accepted when it describes a timing that could drive the
// mode, and refused otherwise.
bool CrtcBlockFits(const vbe::CrtcInfoBlock& crtc, const ModeProfile& mode) {
  return crtc.pixelClock != 0 && crtc.horizontalSyncStart >= mode.width &&
         crtc.horizontalSyncEnd > crtc.horizontalSyncStart && crtc.horizontalTotal >= crtc.horizontalSyncEnd &&
         crtc.verticalSyncStart >= mode.height && crtc.verticalSyncEnd > crtc.verticalSyncStart &&
         crtc.verticalTotal >= crtc.verticalSyncEnd;
}

bool CrtcRequestFits(const EFI_IA32_REGISTER_SET& regs, const ModeProfile& mode) {
  const uint8_t* block = bios::CallerBuffer(regs, sizeof(vbe::CrtcInfoBlock));
  if (block == nullptr) {
    return false;
  }
  vbe::CrtcInfoBlock crtc;
  std::memcpy(&crtc, block, sizeof crtc);
  return CrtcBlockFits(crtc, mode);
}

}  // namespace

uint16_t BuiltinVideoBios::ModeInfo(EFI_IA32_REGISTER_SET& regs) {
  const ModeProfile* mode = FindMode(regs.X.CX & kModeNumberMask);
  uint8_t* caller = bios::CallerBuffer(regs, sizeof(vbe::ModeInfoBlock));
  if (Fails(VbeFunction::ModeInfo) || mode == nullptr || caller == nullptr) {
    return vbe::kFailed;
  }
  vbe::ModeInfoBlock info{};
  FillBanked(card_, *mode, info);
  if (card_.vbe.version >= limits::kVbe20) {
    info.physBasePtr = mode->physBasePtr;
  }
  if (card_.vbe.version >= limits::kVbe30) {
    FillLinear(card_, *mode, info);
  }
  std::memcpy(caller, &info, sizeof info);
  return vbe::kSuccess;
}

uint16_t BuiltinVideoBios::SetVbeMode(EFI_IA32_REGISTER_SET& regs) {
  uint16_t number = regs.X.BX & kModeNumberMask;
  bool linear = (regs.X.BX & kLinearFrameBuffer) != 0;
  bool keepMemory = (regs.X.BX & kKeepMemory) != 0;
  if (Fails(VbeFunction::SetMode) || card_.quirks.failingSetModes.contains(number)) {
    return vbe::kFailed;
  }
  if (number < kFirstVbeMode) {
    std::optional<bios::VgaModeTable> vga = bios::FindVgaMode(static_cast<uint8_t>(number));
    if (!vga) {
      return vbe::kFailed;
    }
    bios::SetVgaMode(ports_, *vga, keepMemory);
    current_ = CurrentMode{number, false, false, keepMemory};
    return vbe::kSuccess;
  }
  const ModeProfile* mode = FindMode(number);
  if (mode == nullptr || !(mode->attributes & mode_attr::kSupported) ||
      (linear && !(mode->attributes & mode_attr::kLinearFrameBuffer)) || (!linear && !Windowed(*mode))) {
    return vbe::kFailed;
  }
  // Bit 11 is reserved before VBE 3.0; such a BIOS never looks at ES:DI.
  if (card_.vbe.version >= limits::kVbe30 && (regs.X.BX & kUseCrtcBlock) && !CrtcRequestFits(regs, *mode)) {
    return vbe::kFailed;
  }
  if (!ProgramDispi(*mode, linear, keepMemory)) {
    return vbe::kFailed;
  }
  current_ = CurrentMode{number, true, linear, keepMemory};
  return vbe::kSuccess;
}

// The DISPI registers take a geometry in pixels; a table entry they cannot
// express (zero size, a pitch that is not whole pixels or is shorter than a
// line, more memory than the card has) is refused before any register moves.
// Before VBE 3.0 one set of fields describes both apertures, so that is the
// layout the hardware gets.
bool BuiltinVideoBios::ProgramDispi(const ModeProfile& mode, bool linear, bool keepMemory) {
  const PixelLayout& layout = linear && card_.vbe.version >= limits::kVbe30 ? mode.linear : mode.banked;
  uint16_t bpp = mode.bitsPerPixel;
  if (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) {
    return false;
  }
  uint32_t bytesPerPixel = (bpp + 7u) / 8u;
  uint32_t pitch = layout.bytesPerScanLine;
  if (mode.width == 0 || mode.height == 0 || mode.width > dispi::kMaxXRes || mode.height > dispi::kMaxYRes ||
      pitch % bytesPerPixel != 0 || pitch < uint32_t(mode.width) * bytesPerPixel ||
      uint64_t(pitch) * mode.height > card_.memoryBytes) {
    return false;
  }
  ports_.SetDispi(DispiIndex::Enable, 0);
  ports_.SetDispi(DispiIndex::Bpp, bpp);
  ports_.SetDispi(DispiIndex::XRes, mode.width);
  ports_.SetDispi(DispiIndex::YRes, mode.height);
  ports_.SetDispi(DispiIndex::Bank, 0);
  uint16_t enable = dispi::kEnabled | (linear ? dispi::kLfbEnabled : 0) | (keepMemory ? dispi::kNoClearMem : 0);
  ports_.SetDispi(DispiIndex::Enable, enable);
  // Enabling resets the virtual width to the visible one; the table's pitch
  // may be wider.
  ports_.SetDispi(DispiIndex::VirtWidth, static_cast<uint16_t>(pitch / bytesPerPixel));
  ports_.SetDispi(DispiIndex::XOffset, 0);
  ports_.SetDispi(DispiIndex::YOffset, 0);
  return true;
}

uint16_t BuiltinVideoBios::GetVbeMode(EFI_IA32_REGISTER_SET& regs) {
  if (Fails(VbeFunction::CurrentMode)) {
    return vbe::kFailed;
  }
  uint16_t bx = current_.number;
  if (current_.vbe && current_.linear) {
    bx |= kLinearFrameBuffer;
  }
  if (current_.keepMemory) {
    bx |= kKeepMemory;
  }
  regs.X.BX = bx;
  return vbe::kSuccess;
}

uint16_t BuiltinVideoBios::BankWindow(EFI_IA32_REGISTER_SET& regs) {
  if (Fails(VbeFunction::BankWindow) || regs.H.BL != 0) {  // window A only
    return vbe::kFailed;
  }
  if (!current_.vbe || current_.linear) {
    return vbe::kInvalidInCurrentMode;
  }
  if (regs.H.BH == kBankSet) {
    if (uint64_t(regs.X.DX) * dispi::kBankSize >= card_.memoryBytes) {
      return vbe::kFailed;
    }
    ports_.SetDispi(DispiIndex::Bank, regs.X.DX);
    return vbe::kSuccess;
  }
  if (regs.H.BH == kBankGet) {
    regs.X.DX = ports_.Dispi(DispiIndex::Bank);
    return vbe::kSuccess;
  }
  return vbe::kFailed;
}

}  // namespace sim
