// The child device end to end: what a connected controller publishes, the
// hook cell two controllers share, teardown back to text mode, and the
// teardowns that cannot go through.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "driver/child_device.h"
#include "hw/vbe_blocks.h"
#include "sim/bios/rom_font.h"
#include "sim/machine/graphics_consumer.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The single _ADR value expected in the node that the driver adds to the controller's path.
// AdrNode stores it low byte first, so it shows up in a path as 00 01 01 80.
constexpr uint32_t kDefaultAdr = 0x80010100;
// The order counts: the tests that look at a fresh child compare this list in installation order,
// while those that look at a child after a failed teardown compare it without order.
const std::vector<std::string> kChildProtocols = {"device path",      "graphics output", "EDID discovered",
                                                  "EDID active",      "video ROM info",  "DDC EDID info",
                                                  "display hook cell"};

// The controller's path without its end node, then `node`, then the end.
std::vector<uint8_t> ChildPath(const std::vector<uint8_t>& parent, const std::vector<uint8_t>& node) {
  // The parent's own end node has to go, or a reader of the path would stop before the appended
  // node. The parent must be at least an end node long. With one 8-byte _ADR node the result is 8
  // bytes longer than the parent.
  std::vector<uint8_t> path(parent.begin(), parent.end() - END_DEVICE_PATH_LENGTH);
  path.insert(path.end(), node.begin(), node.end());
  path.insert(path.end(), std::begin(kEndNode), std::end(kEndNode));
  return path;
}

using ModeKey = std::tuple<uint32_t, uint32_t, uint32_t>;  // width, height, bits per pixel

std::set<ModeKey> CardLinearTrueColourModes(const sim::CardProfile& card) {
  std::set<ModeKey> modes;
  for (const sim::ModeProfile& mode : card.modes) {
    if ((mode.attributes & VBE_MODE_ATTR_LINEAR) != 0 && (mode.bitsPerPixel == 24 || mode.bitsPerPixel == 32)) {
      modes.insert({mode.width, mode.height, mode.bitsPerPixel});
    }
  }
  return modes;
}

// The actual side of the comparison. It really sets every mode, so it leaves the display in the
// last one, and a check of the initial mode has to come before it.
std::set<ModeKey> OfferedModes(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, sim::VgaController& display) {
  std::set<ModeKey> modes;
  for (uint32_t mode = 0; mode < gop->Mode->MaxMode; ++mode) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    EXPECT_EQ(gop->QueryMode(gop, mode, &size, &info), EFI_SUCCESS);
    // The depth shows on the display once the mode is set.
    EXPECT_EQ(gop->SetMode(gop, mode), EFI_SUCCESS);
    // The size comes from the queried record and the depth from the display, so this must stand
    // after SetMode and before the record is freed. QueryMode allocates the record and leaves the
    // caller to free it.
    modes.insert({info->HorizontalResolution, info->VerticalResolution, display.CurrentScanout().bpp});
    sim::Platform::Current().BootServices()->FreePool(info);
  }
  return modes;
}

class ChildDeviceTest : public E2eTest {};

TEST_F(ChildDeviceTest, ConnectPublishesTheChildWithItsProtocolsAndRecords) {
  Boot();
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  EFI_HANDLE child = machine().Child(0);
  ASSERT_NE(child, nullptr);
  EXPECT_THAT(ProtocolNames(child), ElementsAreArray(kChildProtocols));
  EXPECT_EQ(PathBytes(On<EFI_DEVICE_PATH_PROTOCOL>(machine(), child, gEfiDevicePathProtocolGuid)),
            ChildPath(machine().DisplayPathBytes(0), AdrNode({kDefaultAdr})));

  auto* rom = On<VIDEO_ROM_INFO>(machine(), child, gVideoRomInfoGuid);
  // The record keeps the ROM address as a 64-bit integer, so the pointer to the simulated ROM's
  // bytes is converted before comparing.
  EXPECT_EQ(rom->RomImage, reinterpret_cast<uint64_t>(machine().Display(0).RomImage().data()));
  EXPECT_EQ(rom->RomSize, sim::Machine::kGeneratedRomBytes);

  const std::vector<uint8_t>& edid = machine().Card(0).edid;
  ASSERT_GE(edid.size(), 128u);
  // The discovered and active EDID protocols have the same layout, a size and a pointer, so one
  // struct type reads both. Just the first 128-byte block is published, even when the card's EDID
  // is longer.
  for (const EFI_GUID* guid : {&gEfiEdidDiscoveredProtocolGuid, &gEfiEdidActiveProtocolGuid}) {
    auto* published = On<EFI_EDID_DISCOVERED_PROTOCOL>(machine(), child, *guid);
    ASSERT_EQ(published->SizeOfEdid, 128u);
    EXPECT_TRUE(std::equal(edid.begin(), edid.begin() + 128, published->Edid));
  }
  auto* ddc = On<DDC_EDID_INFO>(machine(), child, gDdcEdidInfoGuid);
  EXPECT_EQ(ddc->EdidReadOk, 1);
  EXPECT_EQ(ddc->NoDdc2Reported, 0);
  EXPECT_EQ(ddc->SizeOfEdid, 128u);

  // The parent-child relation the firmware sees, and the controller's
  // decoding.
  auto opens = platform().protocols().OpenRecords(machine().DisplayHandle(0), gEfiPciIoProtocolGuid);
  // The order of the records is part of the check: first the driver's own open of the controller,
  // then the open made on behalf of the child, which is what ties the child to its parent.
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].agent, machine().DriverImage());
  EXPECT_EQ(opens[0].attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(opens[1].controller, child);
  EXPECT_EQ(opens[1].attributes, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  // Masking first lets other attribute bits be set; the test demands only that none of the
  // driver's decoding bits is missing.
  EXPECT_EQ(machine().Display(0).Attributes() & kDriverDecoding, kDriverDecoding);

  // A VBE child waits for its first SetMode and offers every true-colour
  // linear mode of the card.
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
  // 0xFFFF lies outside the mode list and means here that no mode is set yet. OfferedModes changes
  // this value, so the order of these checks matters.
  EXPECT_EQ(gop->Mode->Mode, 0xFFFFu);
  machine().Display(0).Log().SetDetailed(false);
  EXPECT_EQ(OfferedModes(gop, machine().Display(0)), CardLinearTrueColourModes(machine().Card(0)));
}

// The fallback child must look the same from outside, with an identical protocol list, although it
// has a single mode. Unlike a VBE child it has that mode set already: mode 0, 640 x 480 in 16
// colours.
TEST_F(ChildDeviceTest, WithVbeSwitchedOffTheChildIsVgaWithEmptyEdidRecords) {
  Boot({.platform = {.vbeEnabled = false}});
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  EFI_HANDLE child = machine().Child(0);
  ASSERT_NE(child, nullptr);
  EXPECT_THAT(ProtocolNames(child), ElementsAreArray(kChildProtocols));
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
  EXPECT_EQ(gop->Mode->MaxMode, 1u);
  EXPECT_EQ(gop->Mode->Mode, 0u);
  sim::Scanout scanout = machine().Display(0).CurrentScanout();
  EXPECT_EQ(scanout.kind, sim::ScanoutKind::Planar16);
  EXPECT_EQ(std::tie(scanout.width, scanout.height), std::make_tuple(640u, 480u));

  for (const EFI_GUID* guid : {&gEfiEdidDiscoveredProtocolGuid, &gEfiEdidActiveProtocolGuid}) {
    auto* published = On<EFI_EDID_DISCOVERED_PROTOCOL>(machine(), child, *guid);
    EXPECT_EQ(published->SizeOfEdid, 0u);
    EXPECT_EQ(published->Edid, nullptr);
  }
  // Comparing the whole record with a zeroed one covers the flags, the size and the pointer in one
  // step.
  DDC_EDID_INFO empty{};
  EXPECT_EQ(std::memcmp(On<DDC_EDID_INFO>(machine(), child, gDdcEdidInfoGuid), &empty, sizeof empty), 0);
}

// Another display controller holds the legacy VGA ranges and the PCI bus
// driver refuses them here (EFI_UNSUPPORTED): the rest of the decoding is
// enabled and the child draws through the VBE linear frame buffer; the
// planar back-end, which would draw through another card's VGA window, is
// not offered, so without VBE there is no child.
TEST_F(ChildDeviceTest, WithTheVgaRangesHeldElsewhereTheChildIsVbeOnlyAndWithoutVbeThereIsNone) {
  constexpr uint64_t kVgaRanges = EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO;
  for (bool vbe : {true, false}) {
    SCOPED_TRACE(vbe ? "VBE enabled" : "VBE switched off");
    Boot({.platform = {.vbeEnabled = vbe}});
    machine().Display(0).SetVgaRangesHeldElsewhere(true);
    const EFI_STATUS connected = machine().Connect(0);
    if (!vbe) {
      EXPECT_TRUE(EFI_ERROR(connected));
      EXPECT_EQ(machine().Child(0), nullptr);
      EXPECT_NE(machine().Display(0).CurrentScanout().kind, sim::ScanoutKind::Planar16);
      Shutdown();
      continue;
    }
    ASSERT_EQ(connected, EFI_SUCCESS);
    ASSERT_NE(machine().Child(0), nullptr);
    EXPECT_EQ(machine().Display(0).Attributes() & kDriverDecoding, kDriverDecoding & ~kVgaRanges);
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
    EXPECT_GT(gop->Mode->MaxMode, 1u);
    ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
    EXPECT_EQ(machine().Display(0).CurrentScanout().kind, sim::ScanoutKind::FrameBuffer);
    Shutdown();
  }
}

// The columns vary independently: a block can be read but not valid, and a valid block can belong
// to a child that fell back to VGA.
struct MonitorCase {
  const char* profile;
  bool vbe;        // the child runs the VBE back-end
  bool validEdid;  // the EDID protocols carry the block
  uint8_t readOk;  // DDC_EDID_INFO as published
  uint8_t noDdc2;
};

TEST_F(ChildDeviceTest, TheEdidRecordsShowWhatTheMonitorAnswered) {
  const MonitorCase cases[] = {
      {"default.json", true, true, 1, 0},
      {"bad-edid-checksum.json", true, false, 1, 0},
      // The DDC copy is of the cleared buffer that the failed read left alone.
      {"no-ddc.json", true, false, 0, 1},
      // The probe read the EDID before it found no mode: the VGA child
      // publishes what it read.
      {"no-usable-mode.json", false, true, 1, 0},
  };
  for (const MonitorCase& each : cases) {
    SCOPED_TRACE(each.profile);
    Boot({.displays = {{.card = Profile(each.profile)}}});
    ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
    EFI_HANDLE child = machine().Child(0);
    ASSERT_NE(child, nullptr);
    // The initial mode tells the back-ends apart: a VBE child still reports 0xFFFF, a VGA child
    // already reports mode 0.
    EXPECT_EQ(machine().Gop(0)->Mode->Mode, each.vbe ? 0xFFFFu : 0u);
    // Brings the profile's EDID to exactly one block: a longer one is cut, a shorter one is filled
    // with zeros, and a card without any gives 128 zeros, which matches a cleared buffer.
    std::vector<uint8_t> edid = machine().Card(0).edid;
    edid.resize(128, 0);
    for (const EFI_GUID* guid : {&gEfiEdidDiscoveredProtocolGuid, &gEfiEdidActiveProtocolGuid}) {
      auto* published = On<EFI_EDID_DISCOVERED_PROTOCOL>(machine(), child, *guid);
      // An unusable block is published as size 0 with a null pointer, so the bytes may be compared
      // only in the valid case. For the bad checksum the two EDID protocols are therefore empty,
      // while the DDC record below still holds all 128 bytes and reports a successful read.
      ASSERT_EQ(published->SizeOfEdid, each.validEdid ? 128u : 0u);
      EXPECT_EQ(published->Edid != nullptr, each.validEdid);
      if (each.validEdid) {
        EXPECT_TRUE(std::equal(edid.begin(), edid.begin() + 128, published->Edid));
      }
    }
    auto* ddc = On<DDC_EDID_INFO>(machine(), child, gDdcEdidInfoGuid);
    EXPECT_EQ(ddc->EdidReadOk, each.readOk);
    EXPECT_EQ(ddc->NoDdc2Reported, each.noDdc2);
    // The DDC record always carries the buffer as the BIOS left it.
    EXPECT_EQ(ddc->SizeOfEdid, 128u);
    ASSERT_NE(ddc->Edid, nullptr);
    EXPECT_TRUE(std::equal(edid.begin(), edid.begin() + 128, ddc->Edid));
    // Each case has to end with its own Shutdown. Boot would simply replace the machine, without
    // the disconnect and the leak checks, and here their failures still carry the profile's name
    // from the trace.
    Shutdown();
  }
}

TEST_F(ChildDeviceTest, TwoControllersShareTheOneHookCell) {
  Boot({.displays = {{}, {}}});
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  EFI_HANDLE first = machine().Child(0);
  EFI_HANDLE second = machine().Child(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, second);
  void* cell = platform().protocols().InterfaceOf(first, gDisplayHookCellGuid);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(platform().protocols().InterfaceOf(second, gDisplayHookCellGuid), cell);
  // The hook recorded two calls, both with the same address, so the second controller reused the
  // cell and did not bring one of its own.
  EXPECT_THAT(platform().displayHook().Calls(), ElementsAre(cell, cell));
  uint64_t value = 0;
  std::memcpy(&value, cell, sizeof value);
  EXPECT_EQ(value, sim::DisplayHook::kCellValue);
  // Everything else is the child's own.
  EXPECT_NE(machine().Gop(0), machine().Gop(1));
  // Both children carry the same default _ADR node, so it is the controller's part in front of it
  // that keeps their paths apart.
  EXPECT_EQ(PathBytes(On<EFI_DEVICE_PATH_PROTOCOL>(machine(), second, gEfiDevicePathProtocolGuid)),
            ChildPath(machine().DisplayPathBytes(1), AdrNode({kDefaultAdr})));
}

// The glyph cell at text position (0, 0) as the monitor shows it.
void ExpectGlyphAtTopLeft(const sim::Image& screen, uint8_t code, sim::Rgb foreground, sim::Rgb background) {
  const auto& glyph = sim::bios::kRomFont8x16[code];
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      // The highest bit of a glyph row is its leftmost pixel. A row of 0x18, for example, lights x
      // = 3 and x = 4.
      bool on = (glyph[y] >> (7 - x)) & 1;
      ASSERT_EQ(screen.Pixel(x, y), on ? foreground : background) << "glyph pixel " << x << "," << y;
    }
  }
}

TEST_F(ChildDeviceTest, TeardownReturnsTheDisplayToTextModeWithTheRomFont) {
  for (bool vbe : {true, false}) {
    SCOPED_TRACE(vbe ? "VBE back-end" : "VGA back-end");
    Boot({.platform = {.vbeEnabled = vbe}});
    ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
    // The last mode of the list works for both back-ends: with the single VGA mode the index comes
    // to 0.
    ASSERT_EQ(gop->SetMode(gop, gop->Mode->MaxMode - 1), EFI_SUCCESS);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL white = Pixel(0xFF, 0xFF, 0xFF);
    // In the planar mode a white fill also writes to plane 2, where text mode keeps its font. The
    // glyph comparison below therefore shows that the font was loaded again and not merely left
    // over.
    ASSERT_EQ(gop->Blt(gop, &white, EfiBltVideoFill, 0, 0, 0, 0, 64, 64, 0), EFI_SUCCESS);
    sim::VgaController& display = machine().Display(0);
    ASSERT_NE(display.CurrentScanout().kind, sim::ScanoutKind::Text);
    EFI_HANDLE child = machine().Child(0);

    ASSERT_EQ(machine().Disconnect(0), EFI_SUCCESS);
    sim::Scanout scanout = display.CurrentScanout();
    EXPECT_EQ(scanout.kind, sim::ScanoutKind::Text);
    // Text mode has 80 columns of 9 or 8 dots, giving 720 or 640, and 25 rows of 16 lines, giving
    // 400. Either cell width is accepted.
    EXPECT_TRUE((scanout.width == 720 || scanout.width == 640) && scanout.height == 400)
        << scanout.width << "x" << scanout.height;
    // Font block 0 of plane 2 holds the ROM's 8 x 16 glyphs.
    for (unsigned code = 0; code < sim::bios::kRomFontGlyphs; ++code) {
      for (unsigned line = 0; line < 16; ++line) {
        ASSERT_EQ(display.Vga().Plane(2, code * 32 + line), sim::bios::kRomFont8x16[code][line])
            << "glyph " << code << " line " << line;
      }
    }
    // A character written to text memory shows in that font.
    const uint8_t cell[] = {'A', 0x1E};  // yellow on blue
    // A text cell is the character byte followed by its attribute. In 0x1E the high digit 1
    // selects the blue background and the low digit 14 the yellow foreground.
    display.CpuView().Write(0xB8000, cell, sizeof cell);
    ExpectGlyphAtTopLeft(display.Render(), 'A', {0xFF, 0xFF, 0x55}, {0x00, 0x00, 0xAA});

    // The child handle lives on with the hook cell alone; the controller
    // is closed but keeps its decoding.
    EXPECT_THAT(ProtocolNames(child), ElementsAre("display hook cell"));
    EXPECT_FALSE(machine().StartedByDriver(0));
    EXPECT_THAT(platform().protocols().OpenRecords(machine().DisplayHandle(0), gEfiPciIoProtocolGuid), IsEmpty());
    EXPECT_EQ(display.Attributes() & kDriverDecoding, kDriverDecoding);
    Shutdown();
  }
}

TEST_F(ChildDeviceTest, AConsumerThatWillNotLetGoKeepsTheChildAndItsPicture) {
  Boot();
  // Loaded before the connect, it binds to the child as a console would.
  sim::GraphicsConsumer consumer(platform());
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  EFI_HANDLE child = machine().Child(0);
  ASSERT_THAT(consumer.Held(), ElementsAre(child));
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
  ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL red = Pixel(0xFF, 0, 0);
  ASSERT_EQ(gop->Blt(gop, &red, EfiBltVideoFill, 0, 0, 0, 0, 16, 16, 0), EFI_SUCCESS);

  // The refusal must reach the caller as an error and leave everything as it was: protocols,
  // parent link, driver binding, mode and pixels are each checked below.
  EXPECT_EQ(machine().Disconnect(0), EFI_DEVICE_ERROR);
  EXPECT_GE(consumer.stopCalls, 1u);
  EXPECT_THAT(ProtocolNames(child), ::testing::UnorderedElementsAreArray(kChildProtocols));
  EXPECT_THAT(machine().Children(0), ElementsAre(child));
  EXPECT_TRUE(machine().StartedByDriver(0));
  sim::VgaController& display = machine().Display(0);
  EXPECT_EQ(display.CurrentScanout().kind, sim::ScanoutKind::FrameBuffer);
  EXPECT_EQ(display.Render().Pixel(8, 8), Rgb(red));
  // The child still draws.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL green = Pixel(0, 0xFF, 0);
  // Uses the interface pointer obtained before the failed disconnect, as a consumer still holding
  // it would.
  EXPECT_EQ(gop->Blt(gop, &green, EfiBltVideoFill, 0, 0, 0, 0, 16, 16, 0), EFI_SUCCESS);
  EXPECT_EQ(display.Render().Pixel(8, 8), Rgb(green));

  // Once it lets go the teardown goes through.
  consumer.refuse = false;
  // A failed attempt must not block a later one, so the same disconnect is simply repeated.
  EXPECT_EQ(machine().Disconnect(0), EFI_SUCCESS);
  EXPECT_EQ(display.CurrentScanout().kind, sim::ScanoutKind::Text);
  EXPECT_THAT(ProtocolNames(child), ElementsAre("display hook cell"));
}

TEST_F(ChildDeviceTest, StopGoesOnPastAChildThatCannotBeTornDown) {
  if (DriverUnderTest::IsImage()) {
    GTEST_SKIP() << "makes children with the driver's own internal function, which an image does not export";
  }
  Boot();
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  // Two more children of the same controller, made by the driver's own
  // creation, each with an output node of its own.
  EFI_DRIVER_BINDING_PROTOCOL* binding = machine().DriverBinding();
  auto* pciIo = On<EFI_PCI_IO_PROTOCOL>(machine(), machine().DisplayHandle(0), gEfiPciIoProtocolGuid);
  for (uint32_t adr : {0x80010200u, 0x80010300u}) {
    // CreateChildDevice is given a complete device path, so the node needs an end node behind it.
    // The buffer lives only for this pass of the loop.
    std::vector<uint8_t> node = Concat({AdrNode({adr}), {std::begin(kEndNode), std::end(kEndNode)}});
    ASSERT_EQ(CreateChildDevice(binding, machine().DisplayHandle(0), pciIo, platform().legacyBios().Protocol(),
                                machine().DisplayPath(0), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(node.data()),
                                0xC0000, sim::Machine::kGeneratedRomBytes),
              EFI_SUCCESS);
  }
  // One child from ConnectAll and two made above. The handles are saved now because a child that
  // is torn down drops out of this list.
  std::vector<EFI_HANDLE> children = machine().Children(0);
  ASSERT_EQ(children.size(), 3u);
  sim::GraphicsConsumer consumer(platform());
  // Holding the middle child leaves one on each side of it, so a stop that gave up at the first
  // failure would leave another child standing.
  ASSERT_EQ(consumer.Attach(children[1]), EFI_SUCCESS);

  EXPECT_EQ(machine().Disconnect(0), EFI_DEVICE_ERROR);
  EXPECT_THAT(ProtocolNames(children[0]), ElementsAre("display hook cell"));
  EXPECT_THAT(ProtocolNames(children[1]), ::testing::UnorderedElementsAreArray(kChildProtocols));
  EXPECT_THAT(ProtocolNames(children[2]), ElementsAre("display hook cell"));
  EXPECT_THAT(machine().Children(0), ElementsAre(children[1]));
  // The driver stays bound to the controller as long as a child remains, which is what allows the
  // second disconnect to finish the work.
  EXPECT_TRUE(machine().StartedByDriver(0));

  consumer.refuse = false;
  EXPECT_EQ(machine().Disconnect(0), EFI_SUCCESS);
  EXPECT_THAT(machine().Children(0), IsEmpty());
  EXPECT_FALSE(machine().StartedByDriver(0));
}

}  // namespace
}  // namespace e2e
