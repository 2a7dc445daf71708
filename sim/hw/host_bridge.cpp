#include "sim/hw/host_bridge.h"

#include <cstring>

namespace sim {
namespace {

// The registers that are not zero, as the shell shows them.
struct Register {
  uint8_t offset;
  uint8_t value;
};
constexpr Register kSetUp[] = {
    {0x00, 0x86}, {0x01, 0x80}, {0x02, 0xC0}, {0x03, 0x29},  // 8086:29C0
    {0x04, 0x07},                                            // I/O, memory, bus master
    {0x0B, 0x06},                                            // class 060000h: host bridge
    {0x2C, 0xF4}, {0x2D, 0x1A}, {0x2E, 0x00}, {0x2F, 0x11},  // subsystem 1AF4:1100
    {0x3C, 0xFF},                                            // no interrupt line
    {0x50, 0x10},                                            // graphics control
    {0x60, 0x01}, {0x63, 0xB0},                              // PCI Express window at B0000000h, enabled
    {0x91, 0x01},                                            // PAM0: the BIOS area readable
    {0x9D, 0x02}, {0x9E, 0x38},                              // SMRAM, extended SMRAM control
};

}  // namespace

HostBridge::HostBridge() {
  for (const Register& each : kSetUp) config_[each.offset] = each.value;
}

bool HostBridge::Read(unsigned offset, unsigned bytes, uint32_t& value) const {
  if (bytes == 0 || bytes > 4 || offset + bytes > config_.size()) return false;
  value = 0;
  std::memcpy(&value, &config_[offset], bytes);
  return true;
}

}  // namespace sim
