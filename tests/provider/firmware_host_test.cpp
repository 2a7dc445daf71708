// The provider's emulator host on a fake PCI I/O: what a video ROM's memory
// accesses, port accesses and PCI configuration cycles reach. Only the
// card's own BARs and VGA window and its own function's configuration
// space (BARs and ROM BAR read-only) answer; everything else reads all ones
// and goes nowhere. A port access the host let through would run IN or OUT
// in this test process and kill it.
#include <gmock/gmock.h>

#include <cstring>

#include "firmware/firmware_lib.h"
#include "hw/pci.h"
#include "provider/firmware_host.h"
#include "sim/firmware/platform.h"
#include "tests/provider/fake_pci_io.h"

namespace provider_test {
namespace {

using provider::FirmwareEmuHost;

// The card's resources, placed in the simulated platform's low memory so
// that the host's pointer accesses land in memory the test can read.
constexpr uint64_t kFrameBuffer = 0x60000;
constexpr uint64_t kFrameBufferBytes = 0x8000;
constexpr uint64_t kMmio = 0x70000;
constexpr uint64_t kMmioBytes = 0x1000;
constexpr uint16_t kIoBar = 0xC000;
constexpr uint16_t kIoBarBytes = 0x40;

constexpr emu::PciBdf kCard = emu::MakeBdf(FakePciIo::kBus, FakePciIo::kDeviceNumber, FakePciIo::kFunction);

class FirmwareHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeFirmwareLib(platform_.SystemTable());
    pci_.SetBars(
        {{0, true, kFrameBuffer, kFrameBufferBytes}, {2, true, kMmio, kMmioBytes}, {4, false, kIoBar, kIoBarBytes}});
    image_.assign(FirmwareEmuHost::kImageBytes, 0);
    host_ = std::make_unique<FirmwareEmuHost>(pci_.Protocol(), image_.data());
    ASSERT_EQ(host_->Attach(), EFI_SUCCESS);
  }
  void TearDown() override {
    host_.reset();
    for (const auto& failure : platform_.Finish()) ADD_FAILURE() << failure;
  }
  static uint8_t* At(uint64_t address) { return sim::Memory::Low(address); }
  uint32_t ConfigRead(emu::PciBdf bdf, uint8_t offset, unsigned bytes) {
    uint32_t value = 0xFFFFFFFF;
    return host_->PciConfigRead(bdf, offset, bytes, value) ? value : 0xFFFFFFFF;
  }

  sim::Platform platform_;
  FakePciIo pci_;
  std::vector<uint8_t> image_;
  std::unique_ptr<FirmwareEmuHost> host_;
};

TEST_F(FirmwareHostTest, MemoryIsTheCardsOnlyInsideItsBarsAndVgaWindow) {
  struct Case {
    uint32_t address;
    unsigned bytes;
    bool card;
  };
  const Case cases[] = {
      {uint32_t(kFrameBuffer), 4, true},
      {uint32_t(kFrameBuffer + kFrameBufferBytes - 4), 4, true},   // the BAR's last dword
      {uint32_t(kFrameBuffer + kFrameBufferBytes - 2), 4, false},  // runs past its end
      {uint32_t(kFrameBuffer - 1), 2, false},                      // starts before it
      {uint32_t(kFrameBuffer + kFrameBufferBytes), 1, false},      // between two BARs
      {uint32_t(kMmio + kMmioBytes - 1), 1, true},
      {uint32_t(kMmio + kMmioBytes), 1, false},
      {0xA0000, 4, true},   // the VGA window
      {0xBFFFE, 4, false},  // running into the ROM area
      {0xC0000, 1, false},  // the shadowed ROM is the image's, not the card's
      {0x20000, 4, false},  // firmware memory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " x" << c.bytes);
    std::memset(At(c.address), 0x5A, c.bytes);
    const provider::HostCounters before = host_->Counters();
    EXPECT_EQ(host_->Write(c.address, c.bytes, 0xA1B2C3D4u), c.card);
    uint32_t value = 0x77;
    EXPECT_EQ(host_->Read(c.address, c.bytes, value), c.card);
    if (c.card) {
      uint32_t written = 0;
      std::memcpy(&written, At(c.address), c.bytes);
      EXPECT_EQ(written, 0xA1B2C3D4u & (c.bytes == 4 ? ~0u : (1u << 8 * c.bytes) - 1));
      EXPECT_EQ(value, written);
      EXPECT_EQ(host_->Counters().cardMemoryAccesses, before.cardMemoryAccesses + 2);
    } else {
      for (unsigned i = 0; i < c.bytes; i++) EXPECT_EQ(At(c.address)[i], 0x5A) << "byte " << i;
      EXPECT_EQ(value, 0x77u) << "a refused read leaves the value alone";
      EXPECT_EQ(host_->Counters().refusedMemoryAccesses, before.refusedMemoryAccesses + 2);
    }
  }
}

TEST_F(FirmwareHostTest, AFillEndsWithTheBarThatHoldsItsStart) {
  std::memset(At(kFrameBuffer), 0, kFrameBufferBytes + 16);
  const uint32_t start = uint32_t(kFrameBuffer + kFrameBufferBytes - 0x100);
  EXPECT_EQ(host_->FillMemory(start, 0x10000, 0xAB), 0x100u);
  EXPECT_EQ(At(start)[0], 0xAB);
  EXPECT_EQ(At(start)[0xFF], 0xAB);
  EXPECT_EQ(At(start)[0x100], 0x00) << "past the BAR";
  EXPECT_EQ(At(start - 1)[0], 0x00);
  EXPECT_EQ(host_->FillMemory(0x20000, 0x100, 0xAB), 0u) << "no BAR holds firmware memory";
  EXPECT_EQ(At(0x20000)[0], 0x00);
}

TEST_F(FirmwareHostTest, PortsTheCardDoesNotDecodeReadAllOnesAndReachNothing) {
  struct Case {
    uint16_t port;
    unsigned bytes;
  };
  const Case cases[] = {
      {0x0080, 1},
      {0x0060, 1},
      {0x0064, 1},
      {0x0402, 1},  // POST code, keyboard, debug console
      {0x03AF, 1},
      {0x03E0, 1},
      {0x03DF, 2},  // beside the VGA registers, and across their end
      {0x01CD, 1},
      {0x01D1, 1},
      {0x01D0, 2},  // beside the VBE register ports
      {kIoBar + kIoBarBytes, 1},
      {kIoBar - 1, 2},  // beside the card's I/O BAR
      {0x0CF9, 1},
      {0x0CF8, 2},  // the reset port, half the address register
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.port << " x" << c.bytes);
    const uint64_t absent = host_->Counters().absentPortAccesses;
    EXPECT_EQ(host_->In(c.port, c.bytes), c.bytes == 1 ? 0xFFu : 0xFFFFu);
    host_->Out(c.port, c.bytes, 0);
    EXPECT_EQ(host_->Counters().absentPortAccesses, absent + 2);
  }
  EXPECT_EQ(host_->Counters().cardPortAccesses, 0u);
  EXPECT_EQ(pci_.ConfigReads(), 0u);
  EXPECT_TRUE(pci_.ConfigWrites().empty());
}

TEST_F(FirmwareHostTest, ConfigurationSpaceIsTheCardsOwnFunctionsOnly) {
  EXPECT_EQ(ConfigRead(kCard, PCI_VENDOR_ID_OFFSET, 4), uint32_t(FakePciIo::kDevice) << 16 | FakePciIo::kVendor);
  EXPECT_EQ(ConfigRead(kCard, PCI_VENDOR_ID_OFFSET + 2, 2), FakePciIo::kDevice);
  const unsigned cardReads = pci_.ConfigReads();
  EXPECT_EQ(ConfigRead(emu::MakeBdf(0, FakePciIo::kDeviceNumber + 1, 0), PCI_VENDOR_ID_OFFSET, 4), 0xFFFFFFFFu)
      << "another device";
  EXPECT_EQ(ConfigRead(emu::MakeBdf(0, FakePciIo::kDeviceNumber, 1), PCI_VENDOR_ID_OFFSET, 4), 0xFFFFFFFFu)
      << "another function of the card";
  EXPECT_EQ(ConfigRead(kCard, 1, 2), 0xFFFFFFFFu) << "a misaligned access";
  EXPECT_EQ(pci_.ConfigReads(), cardReads);
}

TEST_F(FirmwareHostTest, TheRomCannotMoveTheCardsBarsOrItsRom) {
  const auto config = pci_.Config();
  for (uint8_t offset : {0x10, 0x14, 0x24, 0x30}) {
    EXPECT_TRUE(host_->PciConfigWrite(kCard, offset, 4, 0xFFFFFFFFu));  // how BARs are sized
  }
  EXPECT_TRUE(host_->PciConfigWrite(kCard, 0x20, 2, 0xFFFF));
  EXPECT_TRUE(pci_.ConfigWrites().empty());
  EXPECT_EQ(pci_.Config(), config);

  EXPECT_TRUE(host_->PciConfigWrite(kCard, PCI_COMMAND_OFFSET, 2, 0x0007));
  EXPECT_TRUE(host_->PciConfigWrite(kCard, 0x3C, 1, 0x0B));  // interrupt line, after the ROM BAR
  EXPECT_FALSE(host_->PciConfigWrite(emu::MakeBdf(0, FakePciIo::kDeviceNumber + 1, 0), PCI_COMMAND_OFFSET, 2, 0x0007))
      << "another device";
  EXPECT_THAT(pci_.ConfigWrites(),
              testing::ElementsAre(ConfigWrite{PCI_COMMAND_OFFSET, 2, 0x0007}, ConfigWrite{0x3C, 1, 0x0B}));
}

TEST_F(FirmwareHostTest, TheFirstMibIsTheImageButTheVgaWindow) {
  for (uint32_t page = 0; page < emu::kFirstMiBPages; page++) {
    const uint32_t address = page * emu::kPageBytes;
    const bool vga = address >= 0xA0000 && address < 0xC0000;
    EXPECT_EQ(host_->RealModePage(page), vga ? nullptr : image_.data() + address) << std::hex << address;
  }
}

}  // namespace
}  // namespace provider_test
