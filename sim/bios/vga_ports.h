// The VGA and Bochs DISPI registers as an option ROM reaches them: port
// cycles on the processor's I/O space, nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "hw/vga.h"
#include "sim/hw/dispi.h"
#include "sim/hw/io_space.h"

namespace sim::bios {

class VgaPorts {
 public:
  explicit VgaPorts(IoSpace& io) : io_(io) {}

  uint8_t In(vga::Port port) { return static_cast<uint8_t>(io_.In(static_cast<uint16_t>(port), 1)); }
  void Out(vga::Port port, uint8_t value) { io_.Out(static_cast<uint16_t>(port), value, 1); }

  uint8_t Seq(vga::Seq reg) { return Indexed(vga::Port::SequencerIndex, vga::Port::SequencerData, uint8_t(reg)); }
  void SetSeq(vga::Seq reg, uint8_t value) {
    SetIndexed(vga::Port::SequencerIndex, vga::Port::SequencerData, uint8_t(reg), value);
  }
  uint8_t Gc(vga::Gc reg) { return Indexed(vga::Port::GraphicsIndex, vga::Port::GraphicsData, uint8_t(reg)); }
  void SetGc(vga::Gc reg, uint8_t value) {
    SetIndexed(vga::Port::GraphicsIndex, vga::Port::GraphicsData, uint8_t(reg), value);
  }
  // Colour CRTC addresses: every mode this BIOS sets selects them.
  uint8_t Crtc(vga::Crtc reg) { return Indexed(vga::Port::CrtcIndexColor, vga::Port::CrtcDataColor, uint8_t(reg)); }
  void SetCrtc(vga::Crtc reg, uint8_t value) {
    SetIndexed(vga::Port::CrtcIndexColor, vga::Port::CrtcDataColor, uint8_t(reg), value);
  }

  // Attribute controller writes; leaves the palette address source clear
  // (display off) until EnableDisplay.
  void SetAttr(uint8_t index, uint8_t value);
  void EnableDisplay();
  void SetDac(uint8_t first, std::span<const std::array<uint8_t, 3>> colours);

  uint16_t Dispi(DispiIndex index);
  void SetDispi(DispiIndex index, uint16_t value);

  IoSpace& Io() { return io_; }

 private:
  uint8_t Indexed(vga::Port index, vga::Port data, uint8_t reg) {
    Out(index, reg);
    return In(data);
  }
  void SetIndexed(vga::Port index, vga::Port data, uint8_t reg, uint8_t value) {
    Out(index, reg);
    Out(data, value);
  }

  IoSpace& io_;
};

}  // namespace sim::bios
