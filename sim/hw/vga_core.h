// The VGA core: sequencer, graphics controller, CRTC, attribute controller,
// DAC and the four 64 KiB planes with their latches. It sees byte-wide port
// and memory cycles only; wider accesses are split by the bus.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "hw/vga.h"

namespace sim {

class VgaCore {
 public:
  static constexpr uint32_t kPlaneSize = 64 * 1024;
  static constexpr unsigned kPlanes = vga::kPlaneCount;
  static constexpr uint32_t kPlaneMemory = kPlaneSize * kPlanes;

  // `planeMemory` (kPlaneMemory bytes, not owned) holds the planes
  // interleaved: byte `offset` of plane p is planeMemory[offset * 4 + p].
  explicit VgaCore(std::span<uint8_t> planeMemory);

  // Port cycles, 0x3B0-0x3DF. Ports the core does not decode read 0xFF.
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);
  // Memory cycles, absolute addresses. Decodes() follows the memory map
  // select of the graphics controller and the RAM enable of misc output.
  bool Decodes(uint64_t address) const;
  uint8_t Read(uint64_t address);  // loads the latches; 0xFF when not decoded
  void Write(uint64_t address, uint8_t value);

  // Register state, for the display and for tests.
  uint8_t Seq(vga::Seq reg) const { return seq_[static_cast<unsigned>(reg)]; }
  uint8_t Gc(vga::Gc reg) const { return gc_[static_cast<unsigned>(reg)]; }
  uint8_t Crtc(vga::Crtc reg) const { return crtc_[static_cast<unsigned>(reg)]; }
  uint8_t Attr(uint8_t index) const { return index < vga::kAttrCount ? attr_[index] : 0; }
  uint8_t Attr(vga::Attr reg) const { return Attr(static_cast<uint8_t>(reg)); }
  bool PaletteAddressSource() const { return (attrIndex_ & vga::attr::kPaletteAddressSource) != 0; }
  uint8_t MiscOutput() const { return misc_; }
  uint8_t PelMask() const { return pelMask_; }
  std::array<uint8_t, 3> Dac(uint8_t entry) const { return dac_[entry]; }
  // Bochs DISPI switches the DAC between 6 and 8 significant bits.
  void SetDac8Bit(bool on) { dac8Bit_ = on; }
  bool Dac8Bit() const { return dac8Bit_; }
  std::array<uint8_t, 4> Latches() const { return latch_; }

  uint8_t Plane(unsigned plane, uint32_t offset) const {
    return planes_[(static_cast<size_t>(offset % kPlaneSize) << 2) | (plane & 3)];
  }
  void SetPlane(unsigned plane, uint32_t offset, uint8_t value) {
    planes_[(static_cast<size_t>(offset % kPlaneSize) << 2) | (plane & 3)] = value;
  }

 private:
  struct Target {
    uint8_t planeMask;   // planes a write may reach
    uint32_t offset;     // offset in each plane
    unsigned readPlane;  // plane a read mode 0 read returns
  };
  Target Address(uint32_t windowOffset, bool forWrite) const;
  std::array<uint8_t, 4> WriteMode(uint8_t value) const;
  uint8_t Alu(uint8_t data, uint8_t latch) const;
  uint8_t InputStatus1();
  void AttributeWrite(uint8_t value);
  void CrtcWrite(uint8_t value);
  void DacWrite(uint8_t value);
  uint8_t DacRead();
  bool IsCrtcPort(uint16_t port, vga::Port mono, vga::Port color) const;

  std::span<uint8_t> planes_;
  std::array<uint8_t, vga::kSeqCount> seq_{};
  std::array<uint8_t, vga::kGcCount> gc_{};
  std::array<uint8_t, vga::kCrtcCount> crtc_{};
  std::array<uint8_t, vga::kAttrCount> attr_{};
  std::array<std::array<uint8_t, 3>, 256> dac_{};
  std::array<uint8_t, 4> latch_{};
  uint8_t seqIndex_ = 0;
  uint8_t gcIndex_ = 0;
  uint8_t crtcIndex_ = 0;
  uint8_t attrIndex_ = 0;
  bool attrFlipFlopData_ = false;  // false: next 0x3C0 write is an index
  uint8_t misc_ = 0;
  uint8_t featureControl_ = 0;
  uint8_t pelMask_ = 0xFF;
  uint8_t dacWriteIndex_ = 0;
  uint8_t dacReadIndex_ = 0;
  uint8_t dacComponent_ = 0;  // 0..2: R, G, B of the current entry
  bool dacReading_ = false;   // last index set was the read index
  std::array<uint8_t, 3> dacPending_{};
  bool dac8Bit_ = false;
  uint32_t retracePhase_ = 0;
};

}  // namespace sim
