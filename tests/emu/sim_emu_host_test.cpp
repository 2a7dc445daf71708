// The simulated PC as the emulated processor's host, beside its card: the
// bus's other functions read as they are and never written, and the
// native clear of a frame buffer that a ROM names by the low half of a
// 64-bit BAR above 4 GiB.
#include "sim/emu/sim_emu_host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace emu_test {
namespace {

constexpr emu::PciBdf kHostBridge = emu::MakeBdf(0, 0, 0);

TEST(SimEmuHost, TheHostBridgeAndTheOtherFunctionsAreReadButNeverWritten) {
  sim::VgaController controller;
  sim::SimEmuHost host(controller);
  struct Read {
    const char* what;
    emu::PciBdf bdf;
    uint8_t offset;
    unsigned bytes;
    bool answers;
    uint32_t value;
  };
  const Read reads[] = {
      {"the host bridge's IDs", kHostBridge, 0x00, 4, true, 0x29C08086},
      {"its class", kHostBridge, 0x08, 4, true, 0x06000000},
      {"its PCI Express window", kHostBridge, 0x60, 4, true, 0xB0000001},
      {"its command register", kHostBridge, 0x04, 2, true, 0x0007},
      {"no function", emu::MakeBdf(0, 5, 0), 0x00, 4, false, 0},
      {"the card itself", host.CardBdf(), 0x00, 4, true, 0x11111234},
  };
  for (const Read& each : reads) {
    SCOPED_TRACE(each.what);
    uint32_t value = 0;
    ASSERT_EQ(host.PciConfigRead(each.bdf, each.offset, each.bytes, value), each.answers);
    if (each.answers) {
      EXPECT_EQ(value, each.value);
    }
  }
  EXPECT_FALSE(host.PciConfigWrite(kHostBridge, 0x04, 2, 0)) << "the host bridge is not the card's";
  uint32_t command = 0;
  ASSERT_TRUE(host.PciConfigRead(kHostBridge, 0x04, 2, command));
  EXPECT_EQ(command, 0x0007u);

  // A machine names its other functions.
  host.SetBus([](emu::PciBdf bdf, uint8_t, unsigned, uint32_t& value) {
    value = 0x100E8086;
    return bdf == emu::MakeBdf(0, 5, 0);
  });
  uint32_t network = 0;
  ASSERT_TRUE(host.PciConfigRead(emu::MakeBdf(0, 5, 0), 0, 4, network));
  EXPECT_EQ(network, 0x100E8086u);
  EXPECT_FALSE(host.PciConfigWrite(emu::MakeBdf(0, 5, 0), 0x04, 2, 0));
}

// VBE's PhysBasePtr has 32 bits: a ROM reports the low half of a frame
// buffer BAR above 4 GiB, the driver maps it to the BAR, and the host's
// clear of a mode set goes there too.
TEST(SimEmuHost, AClearAtTheLowHalfOfA64BitBarAbove4GiBGoesToTheBar) {
  sim::VgaControllerConfig config;
  config.frameBuffer64Bit = true;
  config.frameBufferAddress = 0x8E0000000;
  sim::VgaController controller(config);
  sim::SimEmuHost host(controller);
  std::span<uint8_t> video = controller.VideoMemory();
  std::memset(video.data(), 0x11, 3 * 4096);
  EXPECT_EQ(host.FillMemory(0xE0001000, 4096, 0), 4096u);
  EXPECT_EQ(video[0x0FFF], 0x11);
  EXPECT_EQ(video[0x1000], 0x00);
  EXPECT_EQ(video[0x1FFF], 0x00);
  EXPECT_EQ(video[0x2000], 0x11);
  EXPECT_EQ(host.FillMemory(0xE0000000 + uint32_t(video.size()), 16, 0), 0u) << "past the BAR's low half";
  EXPECT_EQ(host.FillMemory(0xD0000000, 16, 0), 0u) << "no BAR's";
}

}  // namespace
}  // namespace emu_test
