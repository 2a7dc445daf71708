// The Bochs "DISPI" VBE register interface: index at port 0x1CE, data at
// 0x1CF, 16 bits each. It replaces the VGA core's scan-out with a linear
// frame buffer in the geometry the registers describe.
#pragma once

#include <cstdint>
#include <span>

#include "hw/dispi.h"

namespace sim {

enum class DispiIndex : uint16_t {
  Id = 0x0,
  XRes = 0x1,
  YRes = 0x2,
  Bpp = 0x3,
  Enable = 0x4,
  Bank = 0x5,
  VirtWidth = 0x6,
  VirtHeight = 0x7,
  XOffset = 0x8,
  YOffset = 0x9,
  VideoMemory64K = 0xA,
};
inline constexpr uint16_t kDispiIndexCount = 0xB;

namespace dispi {
using ::dispi::kDataPort;
using ::dispi::kIndexPort;
inline constexpr uint16_t kId0 = 0xB0C0;
inline constexpr uint16_t kId5 = 0xB0C5;
// Enable register bits.
inline constexpr uint16_t kEnabled = 0x01;
inline constexpr uint16_t kGetCaps = 0x02;
inline constexpr uint16_t kDac8Bit = 0x20;
inline constexpr uint16_t kLfbEnabled = 0x40;
inline constexpr uint16_t kNoClearMem = 0x80;
// Largest geometry the interface accepts (reported with kGetCaps).
inline constexpr uint16_t kMaxXRes = 16000;
inline constexpr uint16_t kMaxYRes = 12000;
inline constexpr uint16_t kMaxBpp = 32;
inline constexpr uint32_t kBankSize = 64 * 1024;
}  // namespace dispi

class Dispi {
 public:
  struct Geometry {
    uint32_t xres = 0;
    uint32_t yres = 0;
    uint32_t bpp = 0;
    uint32_t bytesPerPixel = 0;  // 0 for 4 bpp
    uint32_t pitch = 0;          // bytes per line: virtual width x bytes per pixel
    uint32_t virtWidth = 0;
    uint32_t virtHeight = 0;
    uint32_t xOffset = 0;
    uint32_t yOffset = 0;
    uint64_t start = 0;  // byte offset of the first visible pixel
  };

  // `vram` is the whole video memory (not owned); its size must be a
  // multiple of 64 KiB.
  explicit Dispi(std::span<uint8_t> vram);

  // Port cycles on 0x1CE/0x1CF (bytes 1, 2 or 4).
  uint32_t In(uint16_t port, unsigned bytes);
  void Out(uint16_t port, uint32_t value, unsigned bytes);
  // Register access by index (ports and the MMIO BAR both end here).
  // Unknown indices read 0 and ignore writes.
  uint16_t Read(uint16_t index) const;
  void Write(uint16_t index, uint16_t value);
  uint16_t Read(DispiIndex index) const { return Read(static_cast<uint16_t>(index)); }
  void Write(DispiIndex index, uint16_t value) { Write(static_cast<uint16_t>(index), value); }
  uint16_t IndexRegister() const { return index_; }

  bool Enabled() const { return (enable_ & dispi::kEnabled) != 0; }
  bool Dac8Bit() const { return (enable_ & dispi::kDac8Bit) != 0; }
  Geometry Current() const;
  // Byte offset in video memory of the 64 KiB window at 0xA0000.
  uint64_t BankOffset() const { return static_cast<uint64_t>(bank_) * dispi::kBankSize; }

 private:
  void WriteEnable(uint16_t value);
  void Fixup();
  uint32_t BytesPerLine(uint32_t width) const;

  std::span<uint8_t> vram_;
  uint16_t index_ = 0;
  uint16_t id_ = dispi::kId5;
  uint16_t xres_ = 640;
  uint16_t yres_ = 480;
  uint16_t bpp_ = 8;
  uint16_t enable_ = 0;
  uint16_t bank_ = 0;
  uint16_t virtWidth_ = 640;
  uint16_t virtHeight_ = 480;
  uint16_t xOffset_ = 0;
  uint16_t yOffset_ = 0;
};

}  // namespace sim
