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
    host_ = std::make_unique<FirmwareEmuHost>(
        pci_.Protocol(), image_.data(), emu::EmuHost::PlainMemory{},
        provider::RomWindow{static_cast<const uint8_t*>(pci_.Protocol()->RomImage), pci_.Protocol()->RomSize});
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
  const unsigned configReads = pci_.ConfigReads();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.port << " x" << c.bytes);
    const uint64_t absent = host_->Counters().absentPortAccesses;
    EXPECT_EQ(host_->In(c.port, c.bytes), c.bytes == 1 ? 0xFFu : 0xFFFFu);
    host_->Out(c.port, c.bytes, 0);
    EXPECT_EQ(host_->Counters().absentPortAccesses, absent + 2);
  }
  EXPECT_EQ(host_->Counters().cardPortAccesses, 0u);
  EXPECT_EQ(pci_.ConfigReads(), configReads);
  EXPECT_TRUE(pci_.ConfigWrites().empty());
}

// The VGA registers and the card's I/O BAR are every card's; the Bochs VBE
// register ports only those of the cards that carry that interface, where
// the ROM programs its modes through them.
TEST_F(FirmwareHostTest, TheBochsVbePortsAreOnlyForTheCardsThatDecodeThem) {
  struct Case {
    const char* card;
    uint16_t vendor;
    uint16_t device;
    bool bochsVbe;
  };
  const Case cases[] = {
      {"QEMU standard VGA", 0x1234, 0x1111, true}, {"QXL", 0x1B36, 0x0100, true},
      {"virtio-vga", 0x1AF4, 0x1050, true},        {"VMware SVGA", 0x15AD, 0x0405, true},
      {"Cirrus CLGD5446", 0x1013, 0x00B8, false},  {"ATI Rage 128 Pro", 0x1002, 0x5046, false},
      {"an NVIDIA card", 0x10DE, 0x1C82, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    FakePciIo card;
    card.SetBars({{4, false, kIoBar, kIoBarBytes}});
    std::memcpy(&card.Config()[PCI_VENDOR_ID_OFFSET], &c.vendor, 2);
    std::memcpy(&card.Config()[PCI_DEVICE_ID_OFFSET], &c.device, 2);
    FirmwareEmuHost host(card.Protocol(), image_.data(), emu::EmuHost::PlainMemory{}, provider::RomWindow{});
    ASSERT_EQ(host.Attach(), EFI_SUCCESS);
    EXPECT_TRUE(host.CardPort(0x3B0, 1));
    EXPECT_TRUE(host.CardPort(0x3DE, 2));
    EXPECT_TRUE(host.CardPort(kIoBar, 4));
    EXPECT_EQ(host.CardPort(0x1CE, 2), c.bochsVbe) << "the index port";
    EXPECT_EQ(host.CardPort(0x1CF, 2), c.bochsVbe) << "the data port, a word wide";
    EXPECT_EQ(host.CardPort(0x1D0, 1), c.bochsVbe) << "the data register's second port";
    EXPECT_FALSE(host.CardPort(0x1D0, 2));
  }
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

namespace provider_test {
namespace {

// The registers the ROM sees of a card with a 32 KiB prefetchable BAR0, no
// BAR1, a 16 MiB 64-bit BAR2/3 above 4 GiB, a 64-byte I/O BAR4 and a 4 KiB
// ROM, as the firmware assigned them.
class CardBarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeFirmwareLib(platform_.SystemTable());
    pci_.SetBars({{0, true, 0x60000, 0x8000}, {2, true, 0x8E0000000, 16u << 20}, {4, false, 0xC000, 0x40}});
    Put(0x04, 0x0007);
    Put(0x10, 0x00060008);
    Put(0x18, 0x0000000C);
    Put(0x1C, 0x00000008);
    Put(0x20, 0x0000C001);
    Put(0x30, 0xFFFFF000);  // as OVMF leaves it: sized, never placed
    rom_.assign(4096, 0x11);
    rom_[0] = 0x55, rom_[1] = 0xAA;
    image_.assign(FirmwareEmuHost::kImageBytes, 0);
    host_ = std::make_unique<FirmwareEmuHost>(pci_.Protocol(), image_.data(), emu::EmuHost::PlainMemory{},
                                              provider::RomWindow{rom_.data(), rom_.size()});
    ASSERT_EQ(host_->Attach(), EFI_SUCCESS);
  }
  void TearDown() override {
    host_.reset();
    for (const auto& failure : platform_.Finish()) ADD_FAILURE() << failure;
  }
  void Put(uint8_t offset, uint32_t value) { std::memcpy(&pci_.Config()[offset], &value, 4); }
  uint32_t Register(uint8_t offset) {
    uint32_t value = 0;
    EXPECT_TRUE(host_->PciConfigRead(kCard, offset, 4, value));
    return value;
  }

  sim::Platform platform_;
  FakePciIo pci_;
  std::vector<uint8_t> rom_;
  std::vector<uint8_t> image_;
  std::unique_ptr<FirmwareEmuHost> host_;
};

TEST_F(CardBarsTest, SizingReadsTheMaskOfTheAssignedSizeAndTheCardsRegistersNeverMove) {
  struct Write {
    const char* what;
    uint8_t offset;
    unsigned bytes;
    uint32_t value;
    uint32_t reads;  // the dword afterwards
  };
  const Write writes[] = {
      {"BAR0 sized", 0x10, 4, 0xFFFFFFFF, 0xFFFF8008},
      {"BAR0 put back", 0x10, 4, 0x00060008, 0x00060008},
      {"BAR0 moved: the size's alignment", 0x10, 4, 0x12345678, 0x12340008},
      {"BAR0's top byte", 0x13, 1, 0xAB, 0xAB340008},
      {"BAR1, which holds nothing", 0x14, 4, 0xFFFFFFFF, 0},
      {"BAR2, a 64-bit BAR's low half", 0x18, 4, 0xFFFFFFFF, 0xFF00000C},
      {"BAR3, its high half", 0x1C, 4, 0xFFFFFFFF, 0xFFFFFFFF},
      {"BAR4, I/O", 0x20, 4, 0xFFFFFFFF, 0xFFFFFFC1},
      {"BAR4 by word", 0x20, 2, 0xC041, 0xFFFFC041},
      {"the ROM BAR sized", 0x30, 4, 0xFFFFF800, 0xFFFFF000},
      {"the ROM BAR placed, its decode on", 0x30, 4, 0xFEA00001, 0xFEA00001},
  };
  for (const Write& each : writes) {
    SCOPED_TRACE(each.what);
    EXPECT_TRUE(host_->PciConfigWrite(kCard, each.offset, each.bytes, each.value));
    EXPECT_EQ(Register(each.offset & ~3), each.reads);
  }
  uint32_t word = 0;
  ASSERT_TRUE(host_->PciConfigRead(kCard, 0x12, 2, word));
  EXPECT_EQ(word, 0xAB34u) << "a register's upper word";
  EXPECT_TRUE(pci_.ConfigWrites().empty()) << "the card's own registers were never written";

  // With the ROM BAR's decode on, the image reads back there (erased flash
  // past it); it takes no writes.
  uint32_t value = 0;
  ASSERT_TRUE(host_->Read(0xFEA00000, 2, value));
  EXPECT_EQ(value, 0xAA55u);
  EXPECT_TRUE(host_->Write(0xFEA00000, 2, 0));
  ASSERT_TRUE(host_->Read(0xFEA00000, 4, value));
  EXPECT_EQ(value, 0x1111AA55u);
  EXPECT_FALSE(host_->Read(0xFEA01000, 1, value)) << "past the ROM BAR";
  EXPECT_TRUE(host_->PciConfigWrite(kCard, 0x30, 4, 0xFEA00000));
  EXPECT_FALSE(host_->Read(0xFEA00000, 2, value)) << "decode off";
  EXPECT_TRUE(host_->PciConfigWrite(kCard, 0x30, 4, 0xFEA00001));
  EXPECT_TRUE(host_->PciConfigWrite(kCard, PCI_COMMAND_OFFSET, 2, 0x0005));
  EXPECT_FALSE(host_->Read(0xFEA00000, 2, value)) << "memory decoding off";
  EXPECT_THAT(pci_.ConfigWrites(), testing::ElementsAre(ConfigWrite{PCI_COMMAND_OFFSET, 2, 0x0005}));
}

TEST_F(CardBarsTest, ACardRegisterSomethingChangedIsWrittenBackAfterTheCall) {
  EXPECT_FALSE(host_->CheckCardBars().Any());
  Put(0x10, 0xFFFF8008);
  Put(0x30, 0x00000000);
  const emu::BarsPutBack bars = host_->CheckCardBars();
  EXPECT_EQ(bars.registers, 1u << 0 | 1u << emu::kExpansionRomRegister);
  EXPECT_EQ(bars.left[0], 0xFFFF8008u);
  EXPECT_EQ(bars.restored[0], 0x00060008u);
  EXPECT_THAT(pci_.ConfigWrites(),
              testing::ElementsAre(ConfigWrite{0x10, 4, 0x00060008}, ConfigWrite{0x30, 4, 0xFFFFF000}));
  EXPECT_FALSE(host_->CheckCardBars().Any());
}

TEST_F(CardBarsTest, AWriteToAnotherFunctionIsRefusedAndCounted) {
  const emu::PciBdf hostBridge = emu::MakeBdf(0, 0, 0);
  EXPECT_FALSE(host_->PciConfigWrite(hostBridge, PCI_COMMAND_OFFSET, 2, 0));
  EXPECT_FALSE(host_->PciConfigWrite(hostBridge, 0x50, 4, 0));
  EXPECT_EQ(host_->Counters().refusedConfigWrites, 2u);
  EXPECT_EQ(host_->Counters().lastRefusedBdf, hostBridge);
  EXPECT_EQ(host_->Counters().lastRefusedOffset, 0x50);
  EXPECT_TRUE(pci_.ConfigWrites().empty());
}

}  // namespace
}  // namespace provider_test
