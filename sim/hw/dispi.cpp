// Bochs DISPI registers: geometry, enable (with clear and capability
// reads), bank, virtual size and display start.
#include "sim/hw/dispi.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

constexpr bool ValidBpp(uint16_t bpp) {
  return bpp == 4 || bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
}

constexpr uint32_t BytesPerPixel(uint32_t bpp) { return bpp == 4 ? 0 : (bpp + 7) / 8; }

}  // namespace

Dispi::Dispi(std::span<uint8_t> vram) : vram_(vram) {
  if (vram_.empty() || vram_.size() % dispi::kBankSize != 0) {
    throw std::invalid_argument("Dispi: video memory must be a multiple of 64 KiB");
  }
}

uint32_t Dispi::In(uint16_t port, unsigned bytes) {
  // A 32-bit access covers index (low half) and data (high half).
  if (bytes == 4 && port == dispi::kIndexPort) return index_ | (static_cast<uint32_t>(Read(index_)) << 16);
  const uint32_t value = port == dispi::kIndexPort ? index_ : Read(index_);
  return bytes == 1 ? (value & 0xFF) : value;
}

void Dispi::Out(uint16_t port, uint32_t value, unsigned bytes) {
  if (bytes == 4 && port == dispi::kIndexPort) {
    index_ = static_cast<uint16_t>(value);
    Write(index_, static_cast<uint16_t>(value >> 16));
    return;
  }
  const uint16_t word = static_cast<uint16_t>(bytes == 1 ? (value & 0xFF) : value);
  if (port == dispi::kIndexPort) {
    index_ = word;
  } else {
    Write(index_, word);
  }
}

uint16_t Dispi::Read(uint16_t index) const {
  const bool caps = (enable_ & dispi::kGetCaps) != 0;
  switch (static_cast<DispiIndex>(index)) {
    case DispiIndex::Id: return id_;
    case DispiIndex::XRes: return caps ? dispi::kMaxXRes : xres_;
    case DispiIndex::YRes: return caps ? dispi::kMaxYRes : yres_;
    case DispiIndex::Bpp: return caps ? dispi::kMaxBpp : bpp_;
    case DispiIndex::Enable: return enable_;
    case DispiIndex::Bank: return bank_;
    case DispiIndex::VirtWidth: return virtWidth_;
    case DispiIndex::VirtHeight: return virtHeight_;
    case DispiIndex::XOffset: return xOffset_;
    case DispiIndex::YOffset: return yOffset_;
    case DispiIndex::VideoMemory64K:
      return static_cast<uint16_t>(std::min<size_t>(vram_.size() / dispi::kBankSize, 0xFFFF));
  }
  return 0;
}

void Dispi::Write(uint16_t index, uint16_t value) {
  switch (static_cast<DispiIndex>(index)) {
    case DispiIndex::Id:
      if (value >= dispi::kId0 && value <= dispi::kId5) id_ = value;
      return;
    case DispiIndex::XRes: xres_ = std::min(value, dispi::kMaxXRes); break;
    case DispiIndex::YRes: yres_ = std::min(value, dispi::kMaxYRes); break;
    case DispiIndex::Bpp: bpp_ = value == 0 ? 8 : value; break;
    case DispiIndex::Enable: WriteEnable(value); return;
    case DispiIndex::Bank:
      // The window reaches as many 64 KiB banks as the memory has.
      if (static_cast<uint64_t>(value) * dispi::kBankSize < vram_.size()) bank_ = value;
      return;
    case DispiIndex::VirtWidth:
      virtWidth_ = value;
      virtHeight_ = 0;
      break;
    case DispiIndex::VirtHeight: virtHeight_ = value; break;
    case DispiIndex::XOffset: xOffset_ = value; break;
    case DispiIndex::YOffset: yOffset_ = value; break;
    case DispiIndex::VideoMemory64K: return;  // read only
    default: return;
  }
  Fixup();
}

void Dispi::WriteEnable(uint16_t value) {
  const bool wasEnabled = Enabled();
  enable_ = value & (dispi::kEnabled | dispi::kGetCaps | dispi::kDac8Bit | dispi::kLfbEnabled | dispi::kNoClearMem);
  if (!Enabled()) {
    bank_ = 0;
    return;
  }
  if (wasEnabled) return;
  // Enabling starts a new mode: the virtual screen is the visible one,
  // panned to its origin, and (unless asked not to) blank.
  virtWidth_ = xres_;
  virtHeight_ = 0;  // as many lines as fit
  xOffset_ = 0;
  yOffset_ = 0;
  Fixup();
  if (!(value & dispi::kNoClearMem)) {
    const Geometry g = Current();
    const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(g.pitch) * g.yres, vram_.size());
    std::fill_n(vram_.begin(), bytes, uint8_t{0});
  }
}

uint32_t Dispi::BytesPerLine(uint32_t width) const { return bpp_ == 4 ? width / 2 : width * BytesPerPixel(bpp_); }

// Keeps the registers describing a screen that fits in video memory: the
// virtual width at least the visible width, the virtual height as many
// lines as fit (at least the visible height when the memory allows), and the
// display start inside the virtual screen.
void Dispi::Fixup() {
  if (!ValidBpp(bpp_)) bpp_ = 8;
  virtWidth_ = std::max(virtWidth_, xres_);
  const uint32_t line = BytesPerLine(virtWidth_);
  if (line == 0) return;
  const uint64_t maxLines = std::min<uint64_t>(vram_.size() / line, 0xFFFF);
  if (virtHeight_ < yres_ || virtHeight_ > maxLines) virtHeight_ = static_cast<uint16_t>(maxLines);
  xOffset_ = static_cast<uint16_t>(std::min<uint32_t>(xOffset_, virtWidth_ - xres_));
  const uint32_t maxY = virtHeight_ > yres_ ? virtHeight_ - yres_ : 0;
  yOffset_ = static_cast<uint16_t>(std::min<uint32_t>(yOffset_, maxY));
}

Dispi::Geometry Dispi::Current() const {
  Geometry g;
  g.xres = xres_;
  g.yres = yres_;
  g.bpp = bpp_;
  g.bytesPerPixel = BytesPerPixel(bpp_);
  g.virtWidth = virtWidth_;
  g.virtHeight = virtHeight_;
  g.pitch = BytesPerLine(virtWidth_);
  g.xOffset = xOffset_;
  g.yOffset = yOffset_;
  g.start = static_cast<uint64_t>(yOffset_) * g.pitch +
            (bpp_ == 4 ? xOffset_ / 2 : static_cast<uint64_t>(xOffset_) * g.bytesPerPixel);
  return g;
}

}  // namespace sim
