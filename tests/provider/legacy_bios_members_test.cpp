// The provider's Legacy BIOS protocol on a fake PCI I/O, with a tiny ROM
// run by the emulated processor: which controller it serves, the ROM's
// initialisation, and the caller's ES:DI buffer carried into the private
// MiB the ROM runs in and back out, for the calls that take one. A buffer
// the ROM could not see where the caller put it is refused before the ROM
// runs. The legacy VGA ranges are the served controller's for each run of
// its ROM and go back to where they were after it.
#include <gmock/gmock.h>

#include <cstring>
#include <memory>

#include "emu/real_mode_machine.h"
#include "firmware/firmware_lib.h"
#include "hw/pci.h"
#include "hw/video_bios.h"
#include "provider/provider.h"
#include "sim/firmware/platform.h"
#include "tests/emu/tiny_rom.h"
#include "tests/provider/fake_pci_io.h"
#include "tests/provider/messages.h"

namespace provider_test {
namespace {

using provider::FirmwareEmuHost;
using ::testing::HasSubstr;

// The tiny ROM's INT 10h handler. 4F00h writes "VESA" over the first four
// bytes at ES:DI and points the mode list (the far pointer at 0Eh) at
// offset 22h of the block, as a VBE 2.0 BIOS does; any other call takes
// the word at ES:DI into CX and writes EEEEh there. Both answer AX = 004Fh.
const emu_test::Code kHandler = {
    0x3D, 0x00, 0x4F,              // cmp ax, 4F00h
    0x75, 0x22,                    // jne other
    0x26, 0xC6, 0x05, 'V',         // mov byte [es:di], 'V'
    0x26, 0xC6, 0x45, 0x01, 'E',   // mov byte [es:di+1], 'E'
    0x26, 0xC6, 0x45, 0x02, 'S',   // mov byte [es:di+2], 'S'
    0x26, 0xC6, 0x45, 0x03, 'A',   // mov byte [es:di+3], 'A'
    0x8D, 0x45, 0x22,              // lea ax, [di+22h]
    0x26, 0x89, 0x45, 0x0E,        // mov [es:di+0Eh], ax
    0x26, 0x8C, 0x45, 0x10,        // mov [es:di+10h], es
    0xB8, 0x4F, 0x00,              // mov ax, 004Fh
    0xCF,                          // iret
    0x26, 0x8B, 0x0D,              // other: mov cx, [es:di]
    0x26, 0xC7, 0x05, 0xEE, 0xEE,  // mov word [es:di], 0EEEEh
    0xB8, 0x4F, 0x00,              // mov ax, 004Fh
    0xCF,                          // iret
};
const emu_test::Code kRetf = {0xCB};

// A caller's buffer, in the simulated platform's memory below 1 MiB.
constexpr uint32_t kCallerBuffer = 0x20000;
constexpr uint8_t kFill = 0xAB;
constexpr uint8_t kBeyond = 0x5C;  // the byte after the buffer

EFI_HANDLE ControllerHandle() { return reinterpret_cast<EFI_HANDLE>(uintptr_t(0x1000)); }

class LegacyBiosMembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeFirmwareLib(platform_.SystemTable());
    ProviderLines().clear();
    pci_.SetRom(emu_test::TinyRom(Then(emu_test::HookInt10(), kRetf), kHandler));
    image_.assign(FirmwareEmuHost::kImageBytes, 0);
    host_ = std::make_unique<FirmwareEmuHost>(
        pci_.Protocol(), image_.data(), emu::EmuHost::PlainMemory{},
        provider::RomWindow{static_cast<const uint8_t*>(pci_.Protocol()->RomImage), pci_.Protocol()->RomSize});
    ASSERT_EQ(host_->Attach(), EFI_SUCCESS);
    machine_ = std::make_unique<emu::RealModeMachine>(*host_, clock_);
    ASSERT_TRUE(machine_->Ready());
    self_.Controller = ControllerHandle();
    self_.PciIo = pci_.Protocol();
    self_.VendorId = FakePciIo::kVendor;
    self_.DeviceId = FakePciIo::kDevice;
    self_.ImagePages = reinterpret_cast<uintptr_t>(image_.data());
    self_.Clock = &clock_;
    self_.Host = host_.get();
    self_.Machine = machine_.get();
    provider::FillProtocol(self_.Protocol);
  }
  void TearDown() override {
    machine_.reset();
    host_.reset();
    for (const auto& failure : platform_.Finish()) ADD_FAILURE() << failure;
  }

  static emu_test::Code Then(emu_test::Code first, const emu_test::Code& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }
  EFI_LEGACY_BIOS_PROTOCOL* Csm() { return &self_.Protocol; }
  EFI_STATUS Install() {
    UINTN flags = 0;
    return Csm()->InstallPciRom(Csm(), ControllerHandle(), nullptr, &flags, nullptr, nullptr, nullptr, nullptr);
  }
  // A buffer of `bytes` at `linear`, filled, with a marker after it.
  static uint8_t* CallerBuffer(uint32_t linear, uint32_t bytes) {
    uint8_t* buffer = sim::Memory::Low(linear, bytes + 1);
    std::memset(buffer, kFill, bytes);
    buffer[bytes] = kBeyond;
    return buffer;
  }
  static EFI_IA32_REGISTER_SET Call(uint16_t ax, uint32_t buffer, uint16_t bx = 0) {
    EFI_IA32_REGISTER_SET regs{};
    regs.X.AX = ax;
    regs.X.BX = bx;
    regs.X.ES = static_cast<uint16_t>(buffer >> 4);
    regs.X.DI = static_cast<uint16_t>(buffer & 0xF);
    return regs;
  }
  // The image at `linear`; the copy of a caller's buffer, as the ROM saw
  // it, is in the buffer the layout keeps for it.
  uint8_t* ImageCopy(uint32_t linear) { return image_.data() + linear; }
  uint8_t* TheRomsCopy() { return ImageCopy(emu::layout::kCallerBuffer); }

  sim::Platform platform_;
  FakePciIo pci_;
  std::vector<uint8_t> image_;
  std::unique_ptr<FirmwareEmuHost> host_;
  emu::VirtualClock clock_;
  std::unique_ptr<emu::RealModeMachine> machine_;
  provider::Provider self_{};
};

TEST_F(LegacyBiosMembersTest, ServesItsControllerOnlyAndRunsTheRomsInitialisationOnce) {
  VOID* image = nullptr;
  UINTN size = 0;
  UINTN flags = 0;
  EXPECT_EQ(Csm()->CheckPciRom(Csm(), nullptr, &image, &size, &flags), EFI_UNSUPPORTED);
  EXPECT_EQ(flags, NO_ROM);
  ASSERT_EQ(Csm()->CheckPciRom(Csm(), ControllerHandle(), &image, &size, &flags), EFI_SUCCESS);
  EXPECT_EQ(image, pci_.Protocol()->RomImage);
  EXPECT_EQ(size, pci_.Protocol()->RomSize);
  EXPECT_EQ(flags, UINTN(ROM_FOUND | VALID_LEGACY_ROM));

  EFI_IA32_REGISTER_SET regs = Call(VBE_GET_CONTROLLER_INFO, kCallerBuffer);
  EXPECT_TRUE(Csm()->Int86(Csm(), VIDEO_BIOS_INTERRUPT, &regs)) << "no ROM is initialised yet";
  EXPECT_EQ(regs.X.AX, VBE_RETURN_FAILED);
  EXPECT_EQ(regs.X.Flags.CF, 1u);

  ASSERT_EQ(Install(), EFI_SUCCESS);
  // The card's decoding stays; the legacy VGA ranges were its own for the
  // initialisation only.
  EXPECT_EQ(pci_.Enabled(), uint64_t(EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY));
  EXPECT_THAT(pci_.AttributeCalls(),
              testing::ElementsAre(AttributeCall{EfiPciIoAttributeOperationEnable,
                                                 EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY},
                                   AttributeCall{EfiPciIoAttributeOperationEnable,
                                                 EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO},
                                   AttributeCall{EfiPciIoAttributeOperationDisable,
                                                 EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO}));
  EXPECT_EQ(std::memcmp(ImageCopy(0xC0000), pci_.Protocol()->RomImage, pci_.Protocol()->RomSize), 0)
      << "shadowed at C0000h";
  ASSERT_EQ(Install(), EFI_SUCCESS);
  EXPECT_THAT(ProviderLines(), testing::Contains(HasSubstr("already installed and initialised: not run again")));
  EXPECT_THAT(ProviderLines(), testing::Not(testing::Contains(HasSubstr("say: "))));
}

// A video BIOS from a file stands for the card's ROM: CheckPciRom hands
// it out and InstallPciRom shadows and runs it, while the PCI I/O's ROM is
// left alone.
TEST_F(LegacyBiosMembersTest, AVideoBiosFromAFileStandsForTheCardsRom) {
  std::vector<uint8_t> file = emu_test::TinyRom(Then(emu_test::HookInt10(), kRetf), kHandler);
  file[0x1F0] ^= 0x5A;  // not the card's image, byte for byte
  file.back() = 0;
  uint8_t sum = 0;
  for (uint8_t byte : file) sum = static_cast<uint8_t>(sum + byte);
  file.back() = static_cast<uint8_t>(-sum);
  self_.RomFile = file.data();
  self_.RomFileSize = file.size();
  VOID* image = nullptr;
  UINTN size = 0;
  UINTN flags = 0;
  ASSERT_EQ(Csm()->CheckPciRom(Csm(), ControllerHandle(), &image, &size, &flags), EFI_SUCCESS);
  EXPECT_EQ(image, file.data());
  EXPECT_EQ(size, file.size());
  ASSERT_EQ(Install(), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(ImageCopy(0xC0000), file.data(), file.size()), 0) << "the file, shadowed at C0000h";
  self_.RomFile = nullptr;
}

TEST_F(LegacyBiosMembersTest, ABufferTheRomFillsIsCopiedInAndBackOut) {
  ASSERT_EQ(Install(), EFI_SUCCESS);
  uint8_t* buffer = CallerBuffer(kCallerBuffer, VBE_INFO_BLOCK_SIZE);
  std::memcpy(buffer, "VBE2", 4);
  EFI_IA32_REGISTER_SET regs = Call(VBE_GET_CONTROLLER_INFO, kCallerBuffer);
  EXPECT_FALSE(Csm()->Int86(Csm(), VIDEO_BIOS_INTERRUPT, &regs));
  EXPECT_EQ(regs.X.AX, VBE_RETURN_SUCCESS);
  EXPECT_EQ(std::memcmp(buffer, "VESA", 4), 0);
  for (uint32_t i = 4; i < VBE_INFO_BLOCK_SIZE; i++) {
    if (i >= 0x0E && i < 0x12) continue;  // the mode list's pointer
    ASSERT_EQ(buffer[i], kFill) << "byte " << i << ": what the ROM left alone comes back as it went in";
  }
  EXPECT_EQ(buffer[VBE_INFO_BLOCK_SIZE], kBeyond) << "nothing past the block";
  EXPECT_EQ(TheRomsCopy()[VBE_INFO_BLOCK_SIZE], 0) << "nor in the image";
}

// The ROM sees the caller's block in the buffer the layout keeps for one,
// not at the caller's address, where the ROM's own memory may be (here its
// extended BIOS data area); the pointers it leaves into its copy name the
// caller's block.
TEST_F(LegacyBiosMembersTest, TheRomWorksOnACopyWhereNoRomOwnsMemoryAndItsPointersNameTheCallersBlock) {
  ASSERT_EQ(Install(), EFI_SUCCESS);
  struct Case {
    const char* what;
    uint16_t es;
    uint16_t di;
    uint32_t pointer;  // the mode list's, segment:offset
  };
  const Case cases[] = {
      {"a block at 2000:0000", 0x2000, 0x0000, 0x20000022},
      {"its address as 1FFF:0010", 0x1FFF, 0x0010, 0x1FFF0032},
      {"an offset that runs past 64 KiB", 0x1000, 0xFFF0, 0x20010002},
      {"over the ROM's extended BIOS data area", 0x9FA0, 0x0000, 0x9FA00022},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t linear = uint32_t(c.es) * 16 + c.di;
    uint8_t* buffer = CallerBuffer(linear, VBE_INFO_BLOCK_SIZE);
    EFI_IA32_REGISTER_SET regs{};
    regs.X.AX = VBE_GET_CONTROLLER_INFO;
    regs.X.ES = c.es;
    regs.X.DI = c.di;
    EXPECT_FALSE(Csm()->Int86(Csm(), VIDEO_BIOS_INTERRUPT, &regs));
    EXPECT_EQ(regs.X.ES, c.es) << "the caller's registers";
    EXPECT_EQ(regs.X.DI, c.di);
    EXPECT_EQ(std::memcmp(buffer, "VESA", 4), 0);
    uint32_t pointer = 0;
    std::memcpy(&pointer, buffer + 0x0E, 4);
    EXPECT_EQ(pointer, c.pointer);
    EXPECT_EQ(ImageCopy(emu::layout::kEbdaBase)[0], 1) << "the EBDA's size, as the ROM left it";
    EXPECT_NE(std::memcmp(ImageCopy(linear), "VESA", 4), 0) << "the ROM's memory there is its own";
  }
}

TEST_F(LegacyBiosMembersTest, EachCallCarriesItsOwnBufferSize) {
  ASSERT_EQ(Install(), EFI_SUCCESS);
  struct Case {
    const char* what;
    uint16_t ax;
    uint16_t bx;
    uint32_t bytes;  // copied in; 0: no buffer at all
    bool written;    // copied back out
  };
  const Case cases[] = {
      {"mode information", VBE_GET_MODE_INFO, 0x0118, VBE_MODE_INFO_BLOCK_SIZE, true},
      {"EDID read", VBE_DDC, VBE_DDC_READ_EDID, EDID_BLOCK_SIZE, true},
      {"mode set with CRTC timings", VBE_SET_MODE, 0x0118 | VBE_MODE_CRTC_TIMINGS, VBE_CRTC_INFO_BLOCK_SIZE, false},
      {"mode set without", VBE_SET_MODE, 0x0118, 0, false},
      {"DDC capabilities", VBE_DDC, VBE_DDC_REPORT_CAPABILITIES, 0, false},
      {"a VGA BIOS call", 0x1130, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* buffer = CallerBuffer(kCallerBuffer, VBE_INFO_BLOCK_SIZE);
    buffer[0] = 0x34;
    buffer[1] = 0x12;
    std::memset(TheRomsCopy(), 0, VBE_INFO_BLOCK_SIZE + 1);
    std::memset(ImageCopy(kCallerBuffer), 0, VBE_INFO_BLOCK_SIZE + 1);  // what a call without a buffer reads
    EFI_IA32_REGISTER_SET regs = Call(c.ax, kCallerBuffer, c.bx);
    EXPECT_FALSE(Csm()->Int86(Csm(), VIDEO_BIOS_INTERRUPT, &regs));
    // The ROM read the image's copy: the caller's word when it went in.
    EXPECT_EQ(regs.X.CX, c.bytes != 0 ? 0x1234 : 0x0000);
    if (c.bytes != 0) {
      EXPECT_EQ(TheRomsCopy()[c.bytes - 1], kFill) << "the last byte went in";
      EXPECT_EQ(TheRomsCopy()[c.bytes], 0) << "one more did not";
    }
    const bool back = c.written;
    EXPECT_EQ(buffer[0], back ? 0xEE : 0x34) << "the ROM's word comes back only from a buffer the BIOS writes";
    EXPECT_EQ(buffer[VBE_INFO_BLOCK_SIZE], kBeyond);
  }
}

TEST_F(LegacyBiosMembersTest, ABufferOutsideTheAreaTheRomSeesIsRefusedBeforeTheRomRuns) {
  ASSERT_EQ(Install(), EFI_SUCCESS);
  struct Case {
    uint32_t linear;
    bool refused;
  };
  const Case cases[] = {
      {0x00500, true},                         // the BIOS data area, the core's own
      {0x0FFF0, true},                         // the core's 64 KiB
      {0x10000, false},                        // the area's first byte
      {0xA0000 - VBE_INFO_BLOCK_SIZE, false},  // ending at the VGA window
      {0xA0000 - VBE_INFO_BLOCK_SIZE + 1, true},
      {0xA0000, true},
      {0xF0000, true},  // the system BIOS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.linear);
    ProviderLines().clear();
    uint8_t* buffer = sim::Memory::Low(c.linear, 4);
    if (buffer != nullptr) std::memset(buffer, kFill, 4);
    std::memset(TheRomsCopy(), 0, 4);
    EFI_IA32_REGISTER_SET regs = Call(VBE_GET_CONTROLLER_INFO, c.linear);
    EXPECT_EQ(Csm()->Int86(Csm(), VIDEO_BIOS_INTERRUPT, &regs), c.refused ? TRUE : FALSE);
    EXPECT_EQ(regs.X.AX, c.refused ? VBE_RETURN_FAILED : VBE_RETURN_SUCCESS);
    EXPECT_EQ(regs.X.Flags.CF, c.refused ? 1u : 0u);
    if (c.refused) {
      ASSERT_EQ(ProviderLines().size(), 1u);
      EXPECT_THAT(ProviderLines()[0], HasSubstr("is outside 10000h-9FFFFh"));
      if (buffer != nullptr) {
        EXPECT_EQ(buffer[0], kFill) << "the ROM did not run";
      }
      EXPECT_NE(std::memcmp(TheRomsCopy(), "VESA", 4), 0);
    } else {
      EXPECT_EQ(std::memcmp(buffer, "VESA", 4), 0);
    }
  }
}

TEST_F(LegacyBiosMembersTest, ACallTheProcessorStopsFailsWithItsReason) {
  pci_.SetRom(emu_test::TinyRom(Then(emu_test::HookInt10(), kRetf), {0x0F, 0x0B}));  // ud2
  ASSERT_EQ(Install(), EFI_SUCCESS);
  EFI_IA32_REGISTER_SET regs = Call(VBE_GET_MODE_INFO, kCallerBuffer, 0x0118);
  uint8_t* buffer = CallerBuffer(kCallerBuffer, VBE_MODE_INFO_BLOCK_SIZE);
  EXPECT_TRUE(Csm()->Int86(Csm(), VIDEO_BIOS_INTERRUPT, &regs));
  EXPECT_EQ(regs.X.AX, VBE_RETURN_FAILED);
  EXPECT_EQ(regs.X.Flags.CF, 1u);
  EXPECT_THAT(ProviderLines(), testing::Contains(HasSubstr("INT 10h AX=4F01h: invalid opcode")));
  EXPECT_EQ(buffer[0], kFill) << "a stopped call copies nothing back";
}

TEST_F(LegacyBiosMembersTest, WhatAVideoRomHasNoPartInIsUnsupported) {
  EFI_IA32_REGISTER_SET regs{};
  EXPECT_TRUE(Csm()->FarCall86(Csm(), 0xC000, 0x0003, &regs, nullptr, 0));
  EXPECT_EQ(regs.X.Flags.CF, 1u);
  EXPECT_EQ(Csm()->LegacyBoot(Csm(), nullptr, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Csm()->UpdateKeyboardLedStatus(Csm(), 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Csm()->GetBbsInfo(Csm(), nullptr, nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Csm()->ShadowAllLegacyOproms(Csm()), EFI_UNSUPPORTED);
  EXPECT_EQ(Csm()->PrepareToBootEfi(Csm(), nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Csm()->GetLegacyRegion(Csm(), 0, 0, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Csm()->CopyLegacyRegion(Csm(), 0, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Csm()->BootUnconventionalDevice(Csm(), UDC_ATTRIBUTES{}, 0, nullptr, nullptr), EFI_UNSUPPORTED);
}

// The legacy VGA ranges routed to the served controller for each run of
// its ROM: here at 01:00.0 behind the bridge at 00:01.0, with another VGA
// controller beside it, all listed by the firmware's PCI I/O handles.
class VgaRoutingTest : public LegacyBiosMembersTest {
 protected:
  static constexpr uint16_t kBridgeControlBits = 0x0002;  // SERR# forwarding, which the routing keeps
  static constexpr uint16_t kCommandBits = PCI_COMMAND_IO_SPACE | PCI_COMMAND_MEMORY_SPACE | PCI_COMMAND_BUS_MASTER;
  static constexpr uint64_t kVga = EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO;

  void SetUp() override {
    pci_.SetLocation(1, 0);
    MakeBridge(bridge_, 1, 1, kBridgeControlBits);
    other_.Config()[PCI_COMMAND_OFFSET] = kCommandBits;
    for (FakePciIo* each : {&bridge_, &pci_, &other_}) AddHandle(*each);
    LegacyBiosMembersTest::SetUp();
  }
  void AddHandle(FakePciIo& pci) {
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(platform_.BootServices()->InstallProtocolInterface(&handle, &gEfiPciIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                                 pci.Protocol()),
              EFI_SUCCESS);
    handles_.push_back({handle, &pci});
  }
  void TearDown() override {
    for (auto [handle, each] : handles_) {
      EXPECT_EQ(platform_.BootServices()->UninstallProtocolInterface(handle, &gEfiPciIoProtocolGuid, each->Protocol()),
                EFI_SUCCESS);
    }
    LegacyBiosMembersTest::TearDown();
  }
  // A PCI-to-PCI bridge at 00:`device`.0 to bus `secondary` alone.
  static void MakeBridge(FakePciIo& bridge, uint8_t device, uint8_t secondary, uint16_t control) {
    bridge.SetLocation(0, device);
    auto& config = bridge.Config();
    config[PCI_CLASSCODE_OFFSET + 2] = 0x06;  // a bridge
    config[PCI_CLASSCODE_OFFSET + 1] = 0x04;  // from PCI to PCI
    config[PCI_HEADER_TYPE_OFFSET] = PCI_HEADER_LAYOUT_BRIDGE;
    config[PCI_BRIDGE_SECONDARY_BUS_OFFSET] = secondary;
    config[PCI_BRIDGE_SUBORDINATE_BUS_OFFSET] = secondary;
    std::memcpy(&config[PCI_BRIDGE_CONTROL_OFFSET], &control, sizeof control);
  }
  // The other controller holds the ranges, booked below the
  // same root bridge as the served one.
  void OtherHoldsTheRanges() {
    other_.Book(booking_);
    pci_.Book(booking_);
    ASSERT_EQ(other_.Protocol()->Attributes(other_.Protocol(), EfiPciIoAttributeOperationEnable, kVga, nullptr),
              EFI_SUCCESS);
  }
  void ClearRecords() {
    for (auto& each : handles_) each.second->ClearRecords();
  }
  // A VBE call the ROM answers by writing the caller's block: whether it ran.
  bool RomAnswered() {
    uint8_t* buffer = CallerBuffer(kCallerBuffer, VBE_INFO_BLOCK_SIZE);
    EFI_IA32_REGISTER_SET regs = Call(VBE_GET_CONTROLLER_INFO, kCallerBuffer);
    const bool failed = Csm()->Int86(Csm(), VIDEO_BIOS_INTERRUPT, &regs);
    EXPECT_EQ(failed, std::memcmp(buffer, "VESA", 4) != 0);
    return !failed;
  }
  static ConfigWrite Word(uint32_t offset, uint16_t value) { return {offset, 2, value}; }

  FakePciIo bridge_;
  FakePciIo other_;  // at 00:02.0, the fake's own place
  FakePciIo otherBridge_;
  FakeVgaBooking booking_;
  std::vector<std::pair<EFI_HANDLE, FakePciIo*>> handles_;
};

TEST_F(VgaRoutingTest, TheHolderGivesTheRangesUpForEachCallTheBridgeForwardsThemAndTheOtherControllerIsCut) {
  OtherHoldsTheRanges();
  ASSERT_EQ(Install(), EFI_SUCCESS);
  ClearRecords();
  ASSERT_TRUE(RomAnswered());
  EXPECT_THAT(other_.AttributeCalls(), testing::ElementsAre(AttributeCall{EfiPciIoAttributeOperationDisable, kVga},
                                                            AttributeCall{EfiPciIoAttributeOperationEnable, kVga}));
  EXPECT_THAT(pci_.AttributeCalls(), testing::ElementsAre(AttributeCall{EfiPciIoAttributeOperationEnable, kVga},
                                                          AttributeCall{EfiPciIoAttributeOperationDisable, kVga}));
  EXPECT_EQ(booking_.holder, &other_) << "the ranges are the holder's again";
  EXPECT_EQ(other_.Enabled() & kVga, kVga);
  EXPECT_THAT(bridge_.ConfigWrites(),
              testing::ElementsAre(Word(PCI_BRIDGE_CONTROL_OFFSET, kBridgeControlBits | PCI_BRIDGE_CONTROL_VGA_ENABLE),
                                   Word(PCI_BRIDGE_CONTROL_OFFSET, kBridgeControlBits)));
  // On the root bus, which the served controller's cycles cross, only its
  // own decoding keeps the other controller off them.
  EXPECT_THAT(other_.ConfigWrites(), testing::ElementsAre(Word(PCI_COMMAND_OFFSET, PCI_COMMAND_BUS_MASTER),
                                                          Word(PCI_COMMAND_OFFSET, kCommandBits)));
  EXPECT_THAT(ProviderLines(), testing::Not(testing::Contains(HasSubstr("say: "))));
}

// The other controller behind a bridge of its own is cut there; the
// served controller's bridge already forwards the ranges and is left alone.
TEST_F(VgaRoutingTest, AnotherControllerBehindItsOwnBridgeIsCutAtThatBridge) {
  constexpr uint16_t kForwarding = kBridgeControlBits | PCI_BRIDGE_CONTROL_VGA_ENABLE;
  MakeBridge(otherBridge_, 0x1C, 2, kForwarding);
  MakeBridge(bridge_, 1, 1, kForwarding);
  other_.SetLocation(2, 0);
  AddHandle(otherBridge_);
  ASSERT_EQ(Install(), EFI_SUCCESS);
  ClearRecords();
  ASSERT_TRUE(RomAnswered());
  EXPECT_THAT(otherBridge_.ConfigWrites(), testing::ElementsAre(Word(PCI_BRIDGE_CONTROL_OFFSET, kBridgeControlBits),
                                                                Word(PCI_BRIDGE_CONTROL_OFFSET, kForwarding)));
  EXPECT_THAT(bridge_.ConfigWrites(), testing::IsEmpty());
  EXPECT_THAT(other_.ConfigWrites(), testing::IsEmpty()) << "its decoding is left on";
  EXPECT_THAT(pci_.AttributeCalls(), testing::ElementsAre(AttributeCall{EfiPciIoAttributeOperationEnable, kVga},
                                                          AttributeCall{EfiPciIoAttributeOperationDisable, kVga}));
}

// A bus driver that will not take the ranges from their holder: the ROM
// does not run, the message names the holder, and nothing is changed.
TEST_F(VgaRoutingTest, WhenTheHolderCannotLetGoTheRomDoesNotRunAndNothingIsChanged) {
  OtherHoldsTheRanges();
  const auto refusedNamingTheHolder = [&] {
    EXPECT_THAT(ProviderLines(),
                testing::Contains(HasSubstr("the legacy VGA ranges cannot be routed to 01:00.0: 00:02.0 holds them and "
                                            "the PCI bus driver does not let them go")));
    EXPECT_EQ(booking_.holder, &other_);
    EXPECT_EQ(other_.Enabled() & kVga, kVga);
    EXPECT_EQ(pci_.Enabled() & kVga, 0u);
    EXPECT_THAT(bridge_.ConfigWrites(), testing::IsEmpty());
    EXPECT_THAT(other_.ConfigWrites(), testing::IsEmpty());
  };
  other_.KeepVgaRanges(true);
  EXPECT_EQ(Install(), EFI_ACCESS_DENIED) << "the ROM's initialisation";
  refusedNamingTheHolder();
  EXPECT_FALSE(RomAnswered()) << "not initialised";

  other_.KeepVgaRanges(false);
  ASSERT_EQ(Install(), EFI_SUCCESS);
  other_.KeepVgaRanges(true);
  ProviderLines().clear();
  ClearRecords();
  EXPECT_FALSE(RomAnswered()) << "an INT 10h call";
  refusedNamingTheHolder();
}

}  // namespace
}  // namespace provider_test
