// The VBE probe: which modes of a card become Graphics Output modes, what
// each record holds, and what stays with the device when the BIOS refuses,
// lies, or the pool runs out.
//
// The shipped card profiles drive the main cases: the expected table is
// worked out from the profile itself (its mode list, the attributes, depth,
// frame buffer address and geometry each mode declares), so a card's BIOS
// and the driver have to agree through INT 10h alone.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <tuple>

#include "linear/linear_blt.h"
#include "modes/mode_services.h"
#include "tests/driver/vbe_fixture.h"

// Records compare field by field: the table is allocated without clearing,
// so the padding after BytesPerScanLine holds whatever the pool had.
static auto Fields(const VIDEO_MODE_RECORD& r) {
  return std::make_tuple(r.ModeNumber, r.BytesPerScanLine, r.FrameBufferBase, r.FrameBufferSize, r.HorizontalResolution,
                         r.VerticalResolution, r.BitsPerPixel, r.RedPosition, r.RedMask, r.GreenPosition, r.GreenMask,
                         r.BluePosition, r.BlueMask, r.ReservedPosition, r.ReservedMask, int(r.PixelFormat),
                         r.PixelBitMask.RedMask, r.PixelBitMask.GreenMask, r.PixelBitMask.BlueMask,
                         r.PixelBitMask.ReservedMask);
}
static bool operator==(const VIDEO_MODE_RECORD& a, const VIDEO_MODE_RECORD& b) { return Fields(a) == Fields(b); }
static void PrintTo(const VIDEO_MODE_RECORD& r, std::ostream* os) {
  *os << std::hex << "{mode " << r.ModeNumber << std::dec << ", " << r.HorizontalResolution << "x"
      << r.VerticalResolution << "x" << r.BitsPerPixel << ", pitch " << r.BytesPerScanLine << std::hex << ", base "
      << r.FrameBufferBase << ", size " << r.FrameBufferSize << ", R " << int(r.RedMask) << "@" << std::dec
      << int(r.RedPosition) << std::hex << " G " << int(r.GreenMask) << "@" << std::dec << int(r.GreenPosition)
      << std::hex << " B " << int(r.BlueMask) << "@" << std::dec << int(r.BluePosition) << std::hex << " X "
      << int(r.ReservedMask) << "@" << std::dec << int(r.ReservedPosition) << ", format " << int(r.PixelFormat)
      << std::hex << ", bitmask " << r.PixelBitMask.RedMask << "/" << r.PixelBitMask.GreenMask << "/"
      << r.PixelBitMask.BlueMask << "/" << r.PixelBitMask.ReservedMask << "}";
}

namespace test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint16_t kColourGraphicsLinear = 0x98;

// ---- The table a card should get, from its profile ----------------------

uint8_t MaskOfSize(uint8_t size) { return size >= 8 ? 0xFF : uint8_t((1u << size) - 1u); }
uint32_t Placed(uint8_t mask, uint8_t position) { return position >= 32 ? 0 : uint32_t(mask) << position; }

// The controller's memory BARs, as its PCI I/O describes them.
struct Bar {
  uint64_t base, length;
};
std::vector<Bar> MemoryBars(const sim::VgaController& controller) {
  return {{controller.FrameBufferAddress(), controller.VideoMemory().size()},
          {controller.MmioAddress(), sim::VgaController::kMmioSize}};
}

// Where a frame buffer of `bytes` at PhysBasePtr lies: inside a BAR at that
// address, or at the same offset in a BAR above 4 GiB whose low 32 bits
// PhysBasePtr repeats.
std::optional<uint64_t> FrameBufferIn(uint64_t base, uint64_t bytes, const std::vector<Bar>& bars) {
  for (const Bar& bar : bars) {
    if (base >= bar.base && base + bytes <= bar.base + bar.length) return base;
  }
  for (const Bar& bar : bars) {
    const uint64_t low = bar.base & 0xFFFFFFFF;
    if (bar.base >= (1ull << 32) && base >= low && base - low + bytes <= bar.length) return bar.base + (base - low);
  }
  return std::nullopt;
}

// A colour a consumer can see: a field of at least one bit, wholly inside
// the pixel.
bool ColourFieldDrawable(const sim::PixelField& field, uint8_t bitsPerPixel) {
  return field.size != 0 && unsigned(field.position) + field.size <= bitsPerPixel;
}

// Whether the driver can draw the mode the profile declares: a colour
// graphics mode with a linear frame buffer at a known address, 24 or 32 bits
// per pixel, rows that fit their pitch, a frame buffer that fits the card
// and lies inside one of the controller's memory BARs, and red, green and
// blue fields inside the pixel.
bool Drawable(const sim::ModeProfile& mode, const sim::PixelLayout& layout, uint64_t cardMemory,
              const std::vector<Bar>& bars) {
  if ((mode.number & 0x100) == 0 || (mode.attributes & kColourGraphicsLinear) != kColourGraphicsLinear ||
      (mode.bitsPerPixel != 24 && mode.bitsPerPixel != 32) || mode.physBasePtr == 0) {
    return false;
  }
  uint64_t rowBytes = uint64_t(mode.width) * (mode.bitsPerPixel / 8);
  uint64_t frameBytes = uint64_t(layout.bytesPerScanLine) * mode.height;
  return mode.width != 0 && mode.height != 0 && layout.bytesPerScanLine >= rowBytes && frameBytes <= cardMemory &&
         ColourFieldDrawable(layout.red, mode.bitsPerPixel) && ColourFieldDrawable(layout.green, mode.bitsPerPixel) &&
         ColourFieldDrawable(layout.blue, mode.bitsPerPixel) && FrameBufferIn(mode.physBasePtr, frameBytes, bars);
}

// The frame buffer is the mode's own: pitch x height bytes, where its BAR
// puts it.
VIDEO_MODE_RECORD RecordFor(const sim::ModeProfile& mode, const sim::PixelLayout& layout,
                            const std::vector<Bar>& bars) {
  VIDEO_MODE_RECORD r{};
  r.ModeNumber = mode.number;
  r.BytesPerScanLine = layout.bytesPerScanLine;
  r.FrameBufferSize = uint64_t(layout.bytesPerScanLine) * mode.height;
  r.FrameBufferBase = FrameBufferIn(mode.physBasePtr, r.FrameBufferSize, bars).value_or(0);
  r.HorizontalResolution = mode.width;
  r.VerticalResolution = mode.height;
  r.BitsPerPixel = mode.bitsPerPixel;
  r.RedPosition = layout.red.position;
  r.RedMask = MaskOfSize(layout.red.size);
  r.GreenPosition = layout.green.position;
  r.GreenMask = MaskOfSize(layout.green.size);
  r.BluePosition = layout.blue.position;
  r.BlueMask = MaskOfSize(layout.blue.size);
  r.ReservedPosition = layout.reserved.position;
  r.ReservedMask = MaskOfSize(layout.reserved.size);
  r.PixelFormat = PixelBitMask;
  bool eightBitChannels = r.RedMask == 0xFF && r.GreenMask == 0xFF && r.BlueMask == 0xFF;
  if (r.BitsPerPixel == 32 && eightBitChannels && r.GreenPosition == 8) {
    if (r.RedPosition == 0 && r.BluePosition == 16) r.PixelFormat = PixelRedGreenBlueReserved8BitPerColor;
    if (r.RedPosition == 16 && r.BluePosition == 0) r.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  }
  // A pitch of no whole number of pixels can only be drawn through Blt.
  if (layout.bytesPerScanLine * 8u % mode.bitsPerPixel != 0) r.PixelFormat = PixelBltOnly;
  r.PixelBitMask = {Placed(r.RedMask, r.RedPosition), Placed(r.GreenMask, r.GreenPosition),
                    Placed(r.BlueMask, r.BluePosition), Placed(r.ReservedMask, r.ReservedPosition)};
  return r;
}

std::vector<VIDEO_MODE_RECORD> ExpectedTable(const sim::CardProfile& card, const std::vector<Bar>& bars) {
  std::vector<VIDEO_MODE_RECORD> table;
  if (card.vbe.version < 0x0200) {
    return table;
  }
  for (const sim::ModeProfile& mode : card.modes) {
    // A VBE 3.0 BIOS reports the linear aperture's own layout; before that
    // one set of fields serves both.
    const sim::PixelLayout& layout = card.vbe.version >= 0x0300 ? mode.linear : mode.banked;
    if (Drawable(mode, layout, card.memoryBytes, bars)) {
      table.push_back(RecordFor(mode, layout, bars));
    }
  }
  return table;
}

// The table is one pool block that doubles from 16 records when full.
uint64_t TableBlockBytes(uint64_t records) {
  uint64_t capacity = 16;
  while (capacity < records) capacity *= 2;
  return capacity * sizeof(VIDEO_MODE_RECORD);
}

// ---- Shipped cards ------------------------------------------------------

struct CardCase {
  const char* file;
  EFI_STATUS status;
  std::vector<uint16_t> offered;  // GOP modes 0, 1, ... as VBE mode numbers
};

void PrintTo(const CardCase& c, std::ostream* os) { *os << c.file; }

class VbeProbeCardTest : public VbeTest, public ::testing::WithParamInterface<CardCase> {
 protected:
  void ExpectLowPageHeld() {
    const uint64_t base = device_->LowMemoryBase;
    EXPECT_EQ(device_->LowMemoryPageCount, 1u);
    EXPECT_NE(base, 0u);
    EXPECT_EQ(base % EFI_PAGE_SIZE, 0u);
    EXPECT_LE(base + EFI_PAGE_SIZE, REAL_MODE_ADDRESS_LIMIT) << "the page lies wholly below 1 MiB";
    bool live = false;
    for (const sim::AllocationRecord& record : platform_.memory().Live()) {
      live = live || (record.address == base && record.pages && record.size == EFI_PAGE_SIZE &&
                      record.type == EfiBootServicesData);
    }
    EXPECT_TRUE(live) << "one page of boot-services data";
    auto* page = reinterpret_cast<uint8_t*>(base);
    EXPECT_EQ(device_->VbeInfoBlock, page + 0);
    EXPECT_EQ(device_->ModeInfoBlock, page + 512);
    EXPECT_EQ(device_->EdidBlock, page + 768);
    EXPECT_EQ(device_->CrtcInfoBlock, page + 896);
  }

  void ExpectModeStructure(uint32_t count) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = device_->GraphicsOutput.Mode;
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->MaxMode, count);
    EXPECT_EQ(mode->Mode, 0xFFFFu) << "no mode set yet";
    EXPECT_EQ(mode->SizeOfInfo, 36u);
    EXPECT_EQ(mode->FrameBufferBase, 0u);
    EXPECT_EQ(mode->FrameBufferSize, 0u);
    EXPECT_EQ(LiveSize(mode), sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE));
    ASSERT_EQ(LiveSize(mode->Info), 36u);
    EXPECT_EQ(mode->Info->Version, 0u);
    EXPECT_EQ(mode->Info->HorizontalResolution, 0u);
    EXPECT_EQ(mode->Info->VerticalResolution, 0u);
    EXPECT_EQ(mode->Info->PixelFormat, PixelBltOnly);
    EXPECT_EQ(mode->Info->PixelsPerScanLine, 0u);
    EXPECT_EQ(LiveSize(device_->ModeTable), TableBlockBytes(count));
  }

  // What a Graphics Output consumer sees of each mode before any is set.
  void ExpectQueryModeAnswers(const std::vector<VIDEO_MODE_RECORD>& expected) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = &device_->GraphicsOutput;
    for (uint32_t i = 0; i < expected.size(); i++) {
      UINTN size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
      ASSERT_EQ(gop->QueryMode(gop, i, &size, &info), EFI_SUCCESS) << "mode " << i;
      const VIDEO_MODE_RECORD& r = expected[i];
      EXPECT_EQ(size, 36u);
      EXPECT_EQ(info->HorizontalResolution, r.HorizontalResolution) << "mode " << i;
      EXPECT_EQ(info->VerticalResolution, r.VerticalResolution) << "mode " << i;
      EXPECT_EQ(info->PixelFormat, r.PixelFormat) << "mode " << i;
      EXPECT_EQ(info->PixelsPerScanLine, r.BytesPerScanLine * 8u / r.BitsPerPixel) << "mode " << i;
      EXPECT_EQ(info->PixelInformation.RedMask, r.PixelBitMask.RedMask) << "mode " << i;
      EXPECT_EQ(info->PixelInformation.GreenMask, r.PixelBitMask.GreenMask) << "mode " << i;
      EXPECT_EQ(info->PixelInformation.BlueMask, r.PixelBitMask.BlueMask) << "mode " << i;
      EXPECT_EQ(info->PixelInformation.ReservedMask, r.PixelBitMask.ReservedMask) << "mode " << i;
      FreePoolBuffer(info);
    }
  }
};

TEST_P(VbeProbeCardTest, OffersTheCardsDrawableModesInListOrder) {
  const CardCase& c = GetParam();
  const sim::CardProfile card = ShippedProfile(c.file);
  UseCard(card);
  ASSERT_EQ(Probe(), c.status);

  EXPECT_THAT(TableNumbers(), ElementsAreArray(c.offered));
  ExpectLowPageHeld();
  EXPECT_EQ(device_->GraphicsOutput.Blt, LinearBlt);

  const auto& calls = platform_.legacyBios().Calls();
  ASSERT_FALSE(calls.empty());
  const uint64_t page = device_->LowMemoryBase;
  EXPECT_TRUE(CalledWith(calls.front().in, VBE_GET_CONTROLLER_INFO, 0, 0, 0, page));
  if (card.vbe.version < 0x0200) {
    EXPECT_EQ(calls.size(), 1u) << "a VBE 1.x BIOS is asked nothing more";
    EXPECT_EQ(device_->ModeTable, nullptr);
    EXPECT_EQ(device_->GraphicsOutput.Mode, nullptr);
    return;
  }
  // Every VESA mode of the list is asked for, once, in list order.
  std::vector<uint16_t> listed;
  for (const sim::ModeProfile& mode : card.modes) listed.push_back(mode.number);
  EXPECT_THAT(ModeInfoRequests(), ElementsAreArray(listed));
  for (const sim::Int86Call& call : CallsOf(VBE_GET_MODE_INFO)) {
    EXPECT_TRUE(CalledWith(call.in, VBE_GET_MODE_INFO, 0, call.in.X.CX, 0, page + 512));
  }

  const std::vector<VIDEO_MODE_RECORD> expected = ExpectedTable(card, MemoryBars(controller_));
  if (c.status != EFI_SUCCESS) {
    EXPECT_THAT(expected, IsEmpty()) << "the profile has a drawable mode";
    EXPECT_EQ(device_->ModeTable, nullptr);
    EXPECT_EQ(device_->GraphicsOutput.Mode, nullptr);
    EXPECT_THAT(CallsOf(VBE_FUNCTION_4F17), IsEmpty());
    return;
  }
  ASSERT_NO_FATAL_FAILURE(ExpectModeStructure(uint32_t(expected.size())));
  EXPECT_THAT(std::vector<VIDEO_MODE_RECORD>(device_->ModeTable, device_->ModeTable + expected.size()),
              ElementsAreArray(expected));
  ExpectQueryModeAnswers(expected);
  ASSERT_EQ(CallsOf(VBE_FUNCTION_4F17).size(), 1u);
  EXPECT_TRUE(CalledWith(calls.back().in, VBE_FUNCTION_4F17, 0, 0, 0, page + 512)) << "4F17h comes last";
}

std::string CardName(const ::testing::TestParamInfo<CardCase>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.find('.'));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    ShippedCards, VbeProbeCardTest,
    ::testing::Values(
        // VBE 3.0, 16 MiB: every 24- and 32-bit mode; 8, 15 and 16 bits never.
        CardCase{"default.json", EFI_SUCCESS, {0x112, 0x115, 0x118, 0x11B, 0x140, 0x141, 0x142, 0x143, 0x144,
                                               0x145, 0x147, 0x148, 0x14C, 0x14D, 0x176, 0x177, 0x179, 0x17A,
                                               0x17C, 0x17D, 0x17F, 0x180, 0x182, 0x183, 0x185, 0x186, 0x188,
                                               0x189, 0x18B, 0x18C, 0x18E, 0x18F, 0x191, 0x192, 0x194, 0x195}},
        // VBE 2.0: the banked (padded) pitch and layout are the ones used.
        CardCase{"vbe20.json", EFI_SUCCESS, {0x112, 0x115, 0x118, 0x142, 0x143, 0x144}},
        CardCase{"vbe12.json", EFI_DEVICE_ERROR, {}},
        CardCase{"rgb32-7bit-green.json", EFI_SUCCESS, {0x112, 0x115, 0x118, 0x142, 0x143, 0x144, 0x145, 0x192}},
        CardCase{"no-ddc.json", EFI_SUCCESS, {0x112, 0x115, 0x118, 0x142, 0x143, 0x144}},
        CardCase{"bad-edid-checksum.json", EFI_SUCCESS, {0x112, 0x115, 0x118, 0x142, 0x143, 0x144}},
        // Banked-only modes and a PhysBasePtr of 0: nothing to offer.
        CardCase{"no-usable-mode.json", EFI_DEVICE_ERROR, {}},
        // An unterminated list to 1 MiB; short pitches, zero sizes, a
        // 65535 x 65535 mode, colour fields beyond the pixel and a frame
        // buffer at the top of the address space are passed over.
        CardCase{"hostile.json", EFI_SUCCESS, {0x112, 0x144}},
        // A 64-bit frame-buffer BAR at 8E0000000h, PhysBasePtr its low half:
        // the modes are drawn there. One mode too near the BAR's end, and
        // one with the low half of no BAR, are passed over.
        CardCase{"bar-above-4g.json", EFI_SUCCESS, {0x112, 0x115, 0x142, 0x143, 0x144}}),
    CardName);

// The pixel formats and masks of a few modes, spelled out.
struct FormatCase {
  const char* file;
  uint16_t mode;
  EFI_GRAPHICS_PIXEL_FORMAT format;
  EFI_PIXEL_BITMASK bitmask;
};

TEST_F(VbeTest, PixelFormatsAndMasksOfShippedCards) {
  const FormatCase cases[] = {
      {"default.json", 0x142, PixelBlueGreenRedReserved8BitPerColor, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      {"default.json", 0x112, PixelBitMask, {0xFF0000, 0xFF00, 0xFF, 0}},
      {"rgb32-7bit-green.json", 0x142, PixelRedGreenBlueReserved8BitPerColor, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
      {"rgb32-7bit-green.json", 0x143, PixelBitMask, {0xFF, 0x7F00, 0xFF0000, 0xFF000000}},
      {"rgb32-7bit-green.json", 0x118, PixelBitMask, {0xFF, 0xFF00, 0xFF0000, 0}},
      {"hostile.json", 0x144, PixelBlueGreenRedReserved8BitPerColor, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " mode " + std::to_string(c.mode));
    UseCard(ShippedProfile(c.file));
    ASSERT_EQ(Probe(), EFI_SUCCESS);
    std::vector<uint16_t> numbers = TableNumbers();
    auto at = std::find(numbers.begin(), numbers.end(), c.mode);
    ASSERT_NE(at, numbers.end());
    const VIDEO_MODE_RECORD& r = device_->ModeTable[at - numbers.begin()];
    EXPECT_EQ(r.PixelFormat, c.format);
    EXPECT_EQ(r.PixelBitMask.RedMask, c.bitmask.RedMask);
    EXPECT_EQ(r.PixelBitMask.GreenMask, c.bitmask.GreenMask);
    EXPECT_EQ(r.PixelBitMask.BlueMask, c.bitmask.BlueMask);
    EXPECT_EQ(r.PixelBitMask.ReservedMask, c.bitmask.ReservedMask);
  }
}

// The hostile card's list has no terminator and ends exactly at 1 MiB: all
// its entries are asked for and nothing beyond, and every mode it gets is
// one the Blt can draw without running past the shadow, the card or the
// controller's BARs (its 4096 x 2048 mode needs twice the card's memory,
// its 0157h puts the frame buffer at FFFFFFF0h). 4F02h is answered as a
// BIOS that sets whatever it is asked, so only the probe stands between a
// bad table entry and the Blt.
TEST_F(VbeTest, HostileCardsModesCanAllBeSetAndFilled) {
  sim::CardProfile card = ShippedProfile("hostile.json");
  UseCard(card);
  ASSERT_EQ(Probe(), EFI_SUCCESS);
  EXPECT_EQ(ModeInfoRequests().size(), card.modes.size());
  EXPECT_THAT(TableNumbers(), ElementsAre(0x112, 0x144));

  sim::ScriptedBios lenient;
  lenient.OnAh(0x4F, [this](EFI_IA32_REGISTER_SET& regs) { builtin_->Int10(regs); });
  lenient.On(VBE_SET_MODE, [](EFI_IA32_REGISTER_SET& regs) { regs.X.AX = VBE_RETURN_SUCCESS; });
  platform_.legacyBios().SetVideoBios(&lenient);

  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = &device_->GraphicsOutput;
  for (uint32_t i = 0; i < gop->Mode->MaxMode; i++) {
    SCOPED_TRACE("mode " + std::to_string(device_->ModeTable[i].ModeNumber));
    ASSERT_EQ(gop->SetMode(gop, i), EFI_SUCCESS);
    const UINTN width = gop->Mode->Info->HorizontalResolution;
    const UINTN height = gop->Mode->Info->VerticalResolution;
    ASSERT_EQ(LiveSize(device_->ShadowBuffer), uint64_t(device_->ModeTable[i].BytesPerScanLine) * height);
    // A frame buffer outside the card's memory (the one at the top of the
    // address space) takes no write: the fill says so.
    const VIDEO_MODE_RECORD& record = device_->ModeTable[i];
    const bool onTheCard = record.FrameBufferBase >= controller_.FrameBufferAddress() &&
                           record.FrameBufferBase + uint64_t(record.BytesPerScanLine) * height <=
                               controller_.FrameBufferAddress() + controller_.VideoMemory().size();
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL white{0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(gop->Blt(gop, &white, EfiBltVideoFill, 0, 0, 0, 0, width, height, 0),
              onTheCard ? EFI_SUCCESS : EFI_DEVICE_ERROR);
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> row(width);
    EXPECT_EQ(gop->Blt(gop, row.data(), EfiBltVideoToBltBuffer, 0, height - 1, 0, 0, width, 1, 0), EFI_SUCCESS);
  }
  platform_.legacyBios().SetVideoBios(builtin_.get());
}

// ---- Scripted answers ---------------------------------------------------

TEST_F(VbeTest, ControllerInformationIsRefusedUnlessVesaTwoOrLater) {
  struct Case {
    const char* what;
    std::function<void(ScriptedVbe&)> edit;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"VBE 2.0", [](ScriptedVbe&) {}, EFI_SUCCESS},
      {"VBE 1.2", [](ScriptedVbe& s) { s.version = 0x0102; }, EFI_DEVICE_ERROR},
      {"VBE2 left in the signature", [](ScriptedVbe& s) { s.writeSignature = false; }, EFI_DEVICE_ERROR},
      {"another signature",
       [](ScriptedVbe& s) {
         s.signature = {'V', 'E', 'S', 'a'};
       },
       EFI_DEVICE_ERROR},
      {"function failed", [](ScriptedVbe& s) { s.controllerAx = VBE_RETURN_FAILED; }, EFI_DEVICE_ERROR},
      {"function not supported", [](ScriptedVbe& s) { s.controllerAx = VBE_GET_CONTROLLER_INFO; }, EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedVbe card;
    card.version = 0x0200;
    card.list = {0x118, 0xFFFF};
    card.modes[0x118] = LinearMode(1024, 768, 32, 4096);
    c.edit(card);
    sim::ScriptedBios answers;
    card.Install(answers);
    // What the block holds when the BIOS gets it.
    std::string askedWith;
    bios_ = sim::ScriptedBios{};
    bios_.OnAh(0x4F, [&](EFI_IA32_REGISTER_SET& regs) {
      if (regs.X.AX == VBE_GET_CONTROLLER_INFO) {
        askedWith.assign(reinterpret_cast<const char*>(sim::Memory::Low(EsDi(regs), 4)), 4);
      }
      answers.Int10(regs);
    });
    ASSERT_EQ(Probe(), c.status);
    EXPECT_EQ(askedWith, "VBE2") << "the full block is asked for";
    if (c.status == EFI_SUCCESS) {
      continue;
    }
    EXPECT_EQ(platform_.legacyBios().Calls().size(), 1u) << "nothing more is asked";
    EXPECT_NE(device_->LowMemoryBase, 0u) << "the page stays with the device";
    EXPECT_EQ(device_->GraphicsOutput.Mode, nullptr);
    EXPECT_EQ(device_->ModeTable, nullptr);
  }
}

// Where the list is looked for, and where reading it stops. A pointer into
// the interrupt vector table or the BIOS data area (below 500h) is an empty
// list: nothing there is read at all (the host maps no memory below
// 10000h, so a read would crash the test) and no mode is asked for.
TEST_F(VbeTest, ModeListIsReadInPlaceBetweenTheBiosDataAreaAndOneMebibyte) {
  struct Case {
    const char* what;
    uint32_t pointer;
    std::vector<uint16_t> words;
    std::vector<uint16_t> asked;
  };
  const Case cases[] = {
      // 0xC1230 + 0x4567 = 0xC5797; combining the bits instead would give
      // 0xC5777, where a decoy list waits.
      {"segment x 16 + offset", FarPointer(0xC123, 0x4567), {0x118, 0xFFFF}, {0x118}},
      {"end mark", FarPointer(0xC800, 0), {0x112, 0xFFFF, 0x118, 0xFFFF}, {0x112}},
      {"only BIOS mode numbers", FarPointer(0xC800, 0), {0x0003, 0x0012, 0x0013, 0x00FF, 0xFFFF}, {}},
      {"bit 8 decides, not the size", FarPointer(0xC800, 0), {0x0218, 0x0318, 0xFFFF}, {0x0318}},
      {"empty", FarPointer(0xC800, 0), {0xFFFF}, {}},
      {"no end mark before 1 MiB", FarPointer(0xF000, 0xFFFC), {0x112, 0x118}, {0x112, 0x118}},
      {"last entry straddles 1 MiB", FarPointer(0xF000, 0xFFFD), {0x118, 0x0112}, {0x118}},
      {"starts in the last byte", FarPointer(0xF000, 0xFFFF), {0x0118}, {}},
      {"starts at 1 MiB", FarPointer(0xFFFF, 0x0010), {}, {}},
      {"starts above 1 MiB", FarPointer(0xFFFF, 0xFFFF), {}, {}},
      {"0:0", FarPointer(0, 0), {}, {}},
      {"in the interrupt vector table", FarPointer(0, 0x0040), {}, {}},
      {"in the BIOS data area", FarPointer(0x0040, 0x00FE), {}, {}},
      {"in the last byte of the BIOS data area", FarPointer(0x0000, 0x04FF), {}, {}},
      {"BIOS data area's segment, offset past it", FarPointer(0x0040, 0xFFFF), {0x118, 0xFFFF}, {0x118}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bios_ = sim::ScriptedBios{};
    ScriptedVbe::WriteWords(0xC5777, {0x112, 0xFFFF});
    ScriptedVbe card;
    card.videoModePtr = c.pointer;
    card.list = c.words;
    for (uint16_t number : {0x112, 0x118, 0x318}) card.modes[number] = LinearMode(640, 480, 32, 2560);
    card.Install(bios_);

    EFI_STATUS status = Probe();
    EXPECT_THAT(ModeInfoRequests(), ElementsAreArray(c.asked));
    EXPECT_EQ(status, c.asked.empty() ? EFI_DEVICE_ERROR : EFI_SUCCESS);
    EXPECT_THAT(TableNumbers(), ElementsAreArray(c.asked));
  }
}

// One mode at a time: which answers of 4F01h make a Graphics Output mode,
// and the verdict that says why (the probe report shows it). The
// controller's memory BARs are BAR0 at FD000000h (16 MiB) and BAR2 at
// FEBF0000h (4 KiB).
TEST_F(VbeTest, AModeIsOfferedOnlyWhenTheDriverCanDrawIt) {
  struct Case {
    const char* what;
    std::function<void(VBE_MODE_INFO_BLOCK&)> edit;
    VBE_MODE_VERDICT verdict;
    uint16_t totalMemory = 0x0100;
    uint16_t version = 0x0300;
  };
  using Block = VBE_MODE_INFO_BLOCK;
  const Case cases[] = {
      {"1024x768x32 linear", [](Block&) {}, VbeModeUsable},
      {"not marked colour", [](Block& m) { m.ModeAttributes = 0x93; }, VbeModeNotColour},
      {"not marked graphics", [](Block& m) { m.ModeAttributes = 0x8B; }, VbeModeNotGraphics},
      {"no linear frame buffer", [](Block& m) { m.ModeAttributes = 0x1B; }, VbeModeNotLinear},
      {"not marked supported", [](Block& m) { m.ModeAttributes = 0x98; }, VbeModeUsable},
      {"high attribute byte set", [](Block& m) { m.ModeAttributes = 0xFF98; }, VbeModeUsable},
      {"attributes only in the high byte", [](Block& m) { m.ModeAttributes = 0x9B00; }, VbeModeNotLinear},
      {"8 bits", [](Block& m) { m.BitsPerPixel = 8; }, VbeModeUnsupportedDepth},
      {"15 bits", [](Block& m) { m.BitsPerPixel = 15; }, VbeModeUnsupportedDepth},
      {"16 bits", [](Block& m) { m.BitsPerPixel = 16; }, VbeModeUnsupportedDepth},
      {"24 bits, pitch 3072", [](Block& m) { m.BitsPerPixel = 24, m.LinBytesPerScanLine = 3072; }, VbeModeUsable},
      {"PhysBasePtr 0", [](Block& m) { m.PhysBasePtr = 0; }, VbeModeNoFrameBuffer},
      {"a planar memory model", [](Block& m) { m.MemoryModel = 0x03; }, VbeModeUsable},
      {"1 x 1", [](Block& m) { m.XResolution = m.YResolution = 1; }, VbeModeUsable},
      // Geometry that would put the Blt beyond its buffers or the card.
      {"pitch one byte short", [](Block& m) { m.LinBytesPerScanLine = 4095; }, VbeModePitchTooShort},
      {"pitch wider than a row", [](Block& m) { m.LinBytesPerScanLine = 4100; }, VbeModeUsable},
      {"24-bit pitch one byte short", [](Block& m) { m.BitsPerPixel = 24, m.LinBytesPerScanLine = 3071; },
       VbeModePitchTooShort},
      {"width 0", [](Block& m) { m.XResolution = 0; }, VbeModeZeroResolution},
      {"height 0", [](Block& m) { m.YResolution = 0; }, VbeModeZeroResolution},
      {"pitch 0", [](Block& m) { m.LinBytesPerScanLine = 0; }, VbeModePitchTooShort},
      {"frame buffer fills the card", [](Block&) {}, VbeModeUsable, 48},  // 3 MiB
      {"frame buffer 64 KiB too large", [](Block&) {}, VbeModeBeyondCardMemory, 47},
      {"no memory reported", [](Block&) {}, VbeModeBeyondCardMemory, 0},
      // Colours a consumer could not see: the Blt would draw black.
      {"red field empty", [](Block& m) { m.LinRedMaskSize = 0; }, VbeModeColourFieldEmpty},
      {"blue field empty", [](Block& m) { m.LinBlueMaskSize = 0; }, VbeModeColourFieldEmpty},
      {"green field up to bit 32", [](Block& m) { m.LinGreenFieldPosition = 24; }, VbeModeUsable},
      {"green field one bit past the pixel", [](Block& m) { m.LinGreenMaskSize = 9, m.LinGreenFieldPosition = 24; },
       VbeModeColourFieldBeyondPixel},
      {"24 bits, red at 17",
       [](Block& m) { m.BitsPerPixel = 24, m.LinBytesPerScanLine = 3072, m.LinRedFieldPosition = 17; },
       VbeModeColourFieldBeyondPixel},
      {"fields at bit 32 and beyond",
       [](Block& m) { m.LinRedFieldPosition = 32, m.LinGreenFieldPosition = 40, m.LinBlueFieldPosition = 48; },
       VbeModeColourFieldBeyondPixel},
      {"a mask size of 255", [](Block& m) { m.LinBlueMaskSize = 255; }, VbeModeColourFieldBeyondPixel},
      {"the reserved field is not judged", [](Block& m) { m.LinRsvdMaskSize = 40, m.LinRsvdFieldPosition = 250; },
       VbeModeUsable},
      {"VBE 3.0: the banked fields are not judged", [](Block& m) { m.RedMaskSize = 0, m.BlueFieldPosition = 40; },
       VbeModeUsable},
      {"VBE 2.0: the banked red field is empty", [](Block& m) { m.RedMaskSize = 0; }, VbeModeColourFieldEmpty, 0x100,
       0x0200},
      {"VBE 2.0: the linear fields are not judged", [](Block& m) { m.LinRedMaskSize = 0; }, VbeModeUsable, 0x100,
       0x0200},
      // The frame buffer must lie inside one of the controller's memory BARs.
      {"frame buffer ending with BAR0", [](Block& m) { m.PhysBasePtr = 0xFDD00000; }, VbeModeUsable},
      {"frame buffer one byte past BAR0", [](Block& m) { m.PhysBasePtr = 0xFDD00001; }, VbeModeFrameBufferOutsideBars},
      {"frame buffer one byte before BAR0", [](Block& m) { m.PhysBasePtr = 0xFCFFFFFF; },
       VbeModeFrameBufferOutsideBars},
      {"frame buffer at FFFFFFF0h", [](Block& m) { m.PhysBasePtr = 0xFFFFFFF0; }, VbeModeFrameBufferOutsideBars},
      {"frame buffer in no BAR, below them", [](Block& m) { m.PhysBasePtr = 0x80000000; },
       VbeModeFrameBufferOutsideBars},
      {"card memory larger than its BAR", [](Block& m) { m.YResolution = 8192; }, VbeModeFrameBufferOutsideBars,
       0x0200},
      // A pitch of no whole number of pixels: drawable through Blt only.
      {"24-bit pitch 3074", [](Block& m) { m.BitsPerPixel = 24, m.LinBytesPerScanLine = 3074; }, VbeModeUsableBltOnly},
      {"24-bit pitch 4096", [](Block& m) { m.BitsPerPixel = 24; }, VbeModeUsableBltOnly},
      {"32-bit pitch 4098", [](Block& m) { m.LinBytesPerScanLine = 4098; }, VbeModeUsableBltOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bios_ = sim::ScriptedBios{};
    ScriptedVbe card;
    card.totalMemory = c.totalMemory;
    card.version = c.version;
    card.list = {0x144, 0xFFFF};
    Block mode = LinearMode(1024, 768, 32, 4096);
    c.edit(mode);
    card.modes[0x144] = mode;
    card.Install(bios_);
    const bool offered = VbeVerdictUsable(c.verdict);
    EXPECT_EQ(Probe(), offered ? EFI_SUCCESS : EFI_DEVICE_ERROR);
    EXPECT_EQ(TableNumbers(), offered ? std::vector<uint16_t>{0x144} : std::vector<uint16_t>{});
    if (offered) {
      EXPECT_EQ(device_->ModeTable[0].PixelFormat == PixelBltOnly, c.verdict == VbeModeUsableBltOnly);
    }
    VBE_MEMORY_BARS bars;
    ASSERT_EQ(VbeGetMemoryBars(controller_.PciIo(), uint64_t(c.totalMemory) << 16, &bars), EFI_SUCCESS);
    VBE_MODE_INFO_BLOCK block;
    std::memcpy(&block, &mode, sizeof(block));
    EXPECT_EQ(VbeJudgeMode(&block, c.version, uint64_t(c.totalMemory) << 16, &bars, nullptr), c.verdict);
  }
}

// Masks of every size kept in 8 bits, placed at their positions in 32, and
// the formats that follow.
TEST_F(VbeTest, MasksAndPixelFormatFollowTheColourFields) {
  struct Field {
    uint8_t size, position;
  };
  struct Case {
    const char* what;
    uint8_t bits;
    Field red, green, blue, reserved;
    std::array<uint8_t, 4> masks;
    EFI_GRAPHICS_PIXEL_FORMAT format;
    EFI_PIXEL_BITMASK bitmask;
  };
  const Case cases[] = {
      {"BGR 32",
       32,
       {8, 16},
       {8, 8},
       {8, 0},
       {8, 24},
       {0xFF, 0xFF, 0xFF, 0xFF},
       PixelBlueGreenRedReserved8BitPerColor,
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      {"RGB 32",
       32,
       {8, 0},
       {8, 8},
       {8, 16},
       {8, 24},
       {0xFF, 0xFF, 0xFF, 0xFF},
       PixelRedGreenBlueReserved8BitPerColor,
       {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
      {"BGR 32, reserved not examined",
       32,
       {8, 16},
       {8, 8},
       {8, 0},
       {0, 0},
       {0xFF, 0xFF, 0xFF, 0},
       PixelBlueGreenRedReserved8BitPerColor,
       {0xFF0000, 0xFF00, 0xFF, 0}},
      {"BGR 32, 7-bit green",
       32,
       {8, 16},
       {7, 8},
       {8, 0},
       {8, 24},
       {0xFF, 0x7F, 0xFF, 0xFF},
       PixelBitMask,
       {0xFF0000, 0x7F00, 0xFF, 0xFF000000}},
      {"BGR 24", 24, {8, 16}, {8, 8}, {8, 0}, {0, 0}, {0xFF, 0xFF, 0xFF, 0}, PixelBitMask, {0xFF0000, 0xFF00, 0xFF, 0}},
      {"RGB 24", 24, {8, 0}, {8, 8}, {8, 16}, {0, 0}, {0xFF, 0xFF, 0xFF, 0}, PixelBitMask, {0xFF, 0xFF00, 0xFF0000, 0}},
      {"GRB 32",
       32,
       {8, 8},
       {8, 16},
       {8, 0},
       {8, 24},
       {0xFF, 0xFF, 0xFF, 0xFF},
       PixelBitMask,
       {0xFF00, 0xFF0000, 0xFF, 0xFF000000}},
      {"sizes 9, 16 and 32 are 8 bits wide",
       32,
       {9, 16},
       {16, 8},
       {32, 0},
       {8, 24},
       {0xFF, 0xFF, 0xFF, 0xFF},
       PixelBlueGreenRedReserved8BitPerColor,
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      {"small sizes",
       32,
       {1, 15},
       {5, 5},
       {1, 0},
       {2, 30},
       {0x01, 0x1F, 0x01, 0x03},
       PixelBitMask,
       {0x8000, 0x3E0, 0x1, 0xC0000000}},
      {"a colour field ending at bit 31",
       32,
       {1, 31},
       {8, 8},
       {8, 0},
       {0, 0},
       {0x01, 0xFF, 0xFF, 0},
       PixelBitMask,
       {0x80000000, 0xFF00, 0xFF, 0}},
      // The reserved field is not judged: placed past bit 31 it is cut or
      // shifted out.
      {"reserved at bit 31",
       32,
       {8, 16},
       {8, 8},
       {8, 0},
       {8, 31},
       {0xFF, 0xFF, 0xFF, 0xFF},
       PixelBlueGreenRedReserved8BitPerColor,
       {0xFF0000, 0xFF00, 0xFF, 0x80000000}},
      {"reserved at 32 and beyond",
       32,
       {8, 16},
       {8, 8},
       {8, 0},
       {8, 255},
       {0xFF, 0xFF, 0xFF, 0xFF},
       PixelBlueGreenRedReserved8BitPerColor,
       {0xFF0000, 0xFF00, 0xFF, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bios_ = sim::ScriptedBios{};
    ScriptedVbe card;
    card.list = {0x150, 0xFFFF};
    VBE_MODE_INFO_BLOCK mode = LinearMode(640, 480, c.bits, 640 * (c.bits / 8));
    mode.LinRedMaskSize = c.red.size, mode.LinRedFieldPosition = c.red.position;
    mode.LinGreenMaskSize = c.green.size, mode.LinGreenFieldPosition = c.green.position;
    mode.LinBlueMaskSize = c.blue.size, mode.LinBlueFieldPosition = c.blue.position;
    mode.LinRsvdMaskSize = c.reserved.size, mode.LinRsvdFieldPosition = c.reserved.position;
    card.modes[0x150] = mode;
    card.Install(bios_);
    ASSERT_EQ(Probe(), EFI_SUCCESS);
    const VIDEO_MODE_RECORD& r = device_->ModeTable[0];
    EXPECT_EQ((std::array<uint8_t, 4>{r.RedMask, r.GreenMask, r.BlueMask, r.ReservedMask}), c.masks);
    EXPECT_EQ((std::array<uint8_t, 4>{r.RedPosition, r.GreenPosition, r.BluePosition, r.ReservedPosition}),
              (std::array<uint8_t, 4>{c.red.position, c.green.position, c.blue.position, c.reserved.position}));
    EXPECT_EQ(r.PixelFormat, c.format);
    EXPECT_EQ(r.PixelBitMask.RedMask, c.bitmask.RedMask);
    EXPECT_EQ(r.PixelBitMask.GreenMask, c.bitmask.GreenMask);
    EXPECT_EQ(r.PixelBitMask.BlueMask, c.bitmask.BlueMask);
    EXPECT_EQ(r.PixelBitMask.ReservedMask, c.bitmask.ReservedMask);
  }
}

// A mode whose banked and linear descriptions differ: from VBE 3.0 the
// linear ones describe the frame buffer the driver draws into.
TEST_F(VbeTest, LinearFieldsAreUsedFromVbeThree) {
  struct Case {
    uint16_t version;
    uint16_t pitch;
    EFI_GRAPHICS_PIXEL_FORMAT format;
  };
  for (const Case& c : {Case{0x0200, 8192, PixelBlueGreenRedReserved8BitPerColor},
                        Case{0x0201, 8192, PixelBlueGreenRedReserved8BitPerColor},
                        Case{0x0300, 4096, PixelRedGreenBlueReserved8BitPerColor},
                        Case{0x0301, 4096, PixelRedGreenBlueReserved8BitPerColor}}) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    bios_ = sim::ScriptedBios{};
    ScriptedVbe card;
    card.version = c.version;
    card.list = {0x144, 0xFFFF};
    VBE_MODE_INFO_BLOCK mode = LinearMode(1024, 768, 32, 8192);
    mode.LinBytesPerScanLine = 4096;
    mode.LinRedFieldPosition = 0;
    mode.LinBlueFieldPosition = 16;
    card.modes[0x144] = mode;
    card.Install(bios_);
    ASSERT_EQ(Probe(), EFI_SUCCESS);
    EXPECT_EQ(device_->ModeTable[0].BytesPerScanLine, c.pitch);
    EXPECT_EQ(device_->ModeTable[0].PixelFormat, c.format);
  }
}

TEST_F(VbeTest, GopModeNumbersFollowTheListPassingOverRefusedModes) {
  ScriptedVbe card;
  card.totalMemory = 0x8000;  // 2 GiB
  card.list = {0x0103, 0x0112, 0x0118, 0xFFFF};
  card.modes[0x0103] = LinearMode(800, 600, 8, 800);
  card.modes[0x0112] = LinearMode(640, 480, 24, 1920);
  card.modes[0x0118] = LinearMode(1024, 768, 32, 4096);
  // A frame buffer above 2 GiB, where the controller's BAR0 now lies.
  controller_.SetFrameBufferAddress(0xC0000000);
  card.modes[0x0112].PhysBasePtr = card.modes[0x0118].PhysBasePtr = 0xC0000000;
  card.Install(bios_);
  bool clearedFor4F17 = false;
  bios_.On(VBE_FUNCTION_4F17, [&](EFI_IA32_REGISTER_SET& regs) {
    const uint8_t* block = sim::Memory::Low(EsDi(regs), 256);
    clearedFor4F17 = std::all_of(block, block + 256, [](uint8_t b) { return b == 0; });
  });
  ASSERT_EQ(Probe(), EFI_SUCCESS);

  EXPECT_THAT(TableNumbers(), ElementsAre(0x0112, 0x0118));
  EXPECT_EQ(device_->ModeTable[0].FrameBufferSize, 1920u * 480) << "the mode's own, not the card's 2 GiB";
  EXPECT_EQ(device_->ModeTable[1].FrameBufferSize, 4096u * 768);
  EXPECT_EQ(device_->ModeTable[1].FrameBufferBase, 0xC0000000u) << "widened without sign";
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = &device_->GraphicsOutput;
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  ASSERT_EQ(gop->QueryMode(gop, 1, &size, &info), EFI_SUCCESS);
  EXPECT_EQ(info->HorizontalResolution, 1024u);
  FreePoolBuffer(info);
  EXPECT_EQ(gop->QueryMode(gop, 2, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(clearedFor4F17) << "4F17h gets a cleared ModeInfoBlock";
}

// A BIOS lists each mode once: a number listed again is not asked for
// again and gets no second record, whether the first answer was good or
// refused.
TEST_F(VbeTest, EachModeNumberIsAskedForOnce) {
  ScriptedVbe card;
  card.list = {0x112, 0x118, 0x112, 0x11B, 0x118, 0x11B, 0x112, 0x0012, 0x0012, 0x144, 0xFFFF};
  card.modes[0x112] = LinearMode(640, 480, 32, 2560);
  card.modes[0x118] = LinearMode(1024, 768, 32, 4096);
  card.modes[0x144] = LinearMode(1024, 768, 24, 3072);
  card.Install(bios_);  // 011Bh: 4F01h fails
  ASSERT_EQ(Probe(), EFI_SUCCESS);
  EXPECT_THAT(ModeInfoRequests(), ElementsAre(0x112, 0x118, 0x11B, 0x144));
  EXPECT_THAT(TableNumbers(), ElementsAre(0x112, 0x118, 0x144));
}

// Every VESA number (bit 8 set) but FFFFh, the end mark: 32767 of them,
// each listed twice (128 KiB of list). Each is asked for once and gets its
// own record, in list order, in one table block that doubled to fit them.
TEST_F(VbeTest, EveryVesaNumberGetsItsOwnRecord) {
  ScriptedVbe card;
  card.videoModePtr = FarPointer(0x1000, 0);  // from 10000h, clear of the probe's page
  std::vector<uint16_t> numbers;
  for (uint32_t number = 0x100; number < 0xFFFF; number++) {
    if (number & 0x100) numbers.push_back(uint16_t(number));
  }
  ASSERT_EQ(numbers.size(), 0x7FFFu);
  card.list = numbers;
  card.list.insert(card.list.end(), numbers.begin(), numbers.end());
  card.list.push_back(0xFFFF);
  for (uint16_t number : numbers) card.modes[number] = LinearMode(640, 480, 32, 2560);
  card.Install(bios_);
  ASSERT_EQ(Probe(), EFI_SUCCESS);
  EXPECT_EQ(ModeInfoRequests(), numbers);
  EXPECT_EQ(TableNumbers(), numbers);
  EXPECT_EQ(LiveSize(device_->ModeTable), 0x8000u * sizeof(VIDEO_MODE_RECORD));
}

// 800 x 600 x 24 in rows of 2432 bytes (2400 of pixels; a BIOS that aligns
// pitches to 64 bytes): PixelsPerScanLine = 2432 x 8 / 24 = 810 would make a
// consumer that writes the frame buffer drift 2 bytes a row, so the mode is
// PixelBltOnly. The Blt draws it with the real pitch, as the frame buffer
// shows.
TEST_F(VbeTest, AModeWhosePitchIsNoWholeNumberOfPixelsIsDrawnThroughBltOnly) {
  ScriptedVbe card;
  card.list = {0x115, 0xFFFF};
  card.modes[0x115] = LinearMode(800, 600, 24, 2432);
  card.Install(bios_);
  bios_.On(VBE_SET_MODE, [](EFI_IA32_REGISTER_SET& regs) { regs.X.AX = VBE_RETURN_SUCCESS; });
  ASSERT_EQ(Probe(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = &device_->GraphicsOutput;
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  ASSERT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_SUCCESS);
  EXPECT_EQ(info->PixelFormat, PixelBltOnly);
  EXPECT_EQ(info->PixelsPerScanLine, 810u) << "pitch x 8 / bits per pixel, as for every mode";
  EXPECT_EQ(info->PixelInformation.RedMask, 0xFF0000u) << "the layout stays described";
  FreePoolBuffer(info);

  ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
  EXPECT_EQ(gop->Mode->Info->PixelFormat, PixelBltOnly);
  EXPECT_EQ(gop->Mode->FrameBufferBase, 0xFD000000u);
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL grey{0x40, 0x80, 0xC0, 0};
  ASSERT_EQ(gop->Blt(gop, const_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(&grey), EfiBltVideoFill, 0, 0, 0, 0, 800, 600, 0),
            EFI_SUCCESS);
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL mark{0x01, 0x02, 0x03, 0};
  ASSERT_EQ(gop->Blt(gop, const_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(&mark), EfiBltVideoFill, 0, 0, 799, 599, 1, 1, 0),
            EFI_SUCCESS);
  std::span<const uint8_t> vram = controller_.VideoMemory();
  for (uint32_t y : {0u, 1u, 300u, 599u}) {
    SCOPED_TRACE("row " + std::to_string(y));
    const uint8_t* row = vram.data() + size_t(y) * 2432;
    EXPECT_EQ((std::array<uint8_t, 3>{row[0], row[1], row[2]}), (std::array<uint8_t, 3>{0x40, 0x80, 0xC0}));
    const uint8_t* last = row + 799 * 3;
    const std::array<uint8_t, 3> expected =
        y == 599 ? std::array<uint8_t, 3>{1, 2, 3} : std::array<uint8_t, 3>{0x40, 0x80, 0xC0};
    EXPECT_EQ((std::array<uint8_t, 3>{last[0], last[1], last[2]}), expected);
    EXPECT_TRUE(std::all_of(row + 2400, row + 2432, [](uint8_t b) { return b == 0; })) << "the padding is not drawn";
  }
}

// ---- The setup variable -------------------------------------------------

TEST_F(VbeTest, SetupVariableSwitchesVbeOnThroughItsSeventhByte) {
  struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> data;  // nullopt: no variable
    bool enabled;
  };
  auto bytes = [](size_t size, uint8_t byte6) {
    std::vector<uint8_t> data(size, 0);
    if (size > 6) data[6] = byte6;
    return data;
  };
  const Case cases[] = {
      {"91 bytes, byte 6 = 1", bytes(91, 1), true},   {"91 bytes, byte 6 = 0", bytes(91, 0), false},
      {"byte 6 = 0x80", bytes(91, 0x80), true},       {"7 bytes", bytes(7, 1), true},
      {"6 bytes", std::vector<uint8_t>(6, 1), false}, {"92 bytes", bytes(92, 1), false},
      {"no variable", std::nullopt, false},
  };
  EXPECT_TRUE(VbeEnabledBySetup()) << "the platform's default";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.data) {
      platform_.variables().Set(u"System", gSetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, *c.data);
    } else {
      platform_.variables().Remove(u"System", gSetupVariableGuid);
    }
    EXPECT_EQ(VbeEnabledBySetup() != FALSE, c.enabled);
    EXPECT_EQ(platform_.variables().Reads().back(), u"System");
  }
}

// ---- Pool exhaustion ----------------------------------------------------

// The probe's allocations on the default card, in order: the page, the
// EDID Discovered, Active and DDC copies, the descriptors of the
// controller's two memory BARs (made by its PCI I/O, released by the
// probe), the table's blocks as it doubles (16, 32, 64 records for 36
// modes), Mode, Info. Each one failing leaves exactly what came before it.
TEST_F(VbeTest, EachPoolFailureLeavesThePageAndEdidAndNothingElse) {
  const sim::CardProfile card = sim::DefaultProfile();
  UseCard(card);
  const std::vector<VIDEO_MODE_RECORD> expected = ExpectedTable(card, MemoryBars(controller_));
  ASSERT_EQ(expected.size(), 36u);
  const std::vector<size_t> tableGrowsAt = {0, 16, 32};  // records accepted before each block
  const uint64_t bars = 2;
  const uint64_t first = platform_.memory().AllocationCount() + 2;  // after the device itself
  ASSERT_EQ(Probe(), EFI_SUCCESS);
  const uint64_t total = platform_.memory().AllocationCount() - first + 1;
  ASSERT_EQ(total, 1 + 3 + bars + tableGrowsAt.size() + 2) << "the table doubles: one block per doubling";

  enum class Failing { Page, Discovered, Active, Ddc, Bar, Table, Mode, Info };
  const uint64_t tableFirst = 5 + bars;
  for (uint64_t n = 1; n <= total; n++) {
    const Failing failing = n == 1                                  ? Failing::Page
                            : n == 2                                ? Failing::Discovered
                            : n == 3                                ? Failing::Active
                            : n == 4                                ? Failing::Ddc
                            : n < tableFirst                        ? Failing::Bar
                            : n < tableFirst + tableGrowsAt.size()  ? Failing::Table
                            : n == tableFirst + tableGrowsAt.size() ? Failing::Mode
                                                                    : Failing::Info;
    SCOPED_TRACE("allocation " + std::to_string(n));
    FreeDeviceContext(device_);
    device_ = nullptr;
    const size_t liveBefore = platform_.memory().Live().size();
    NewDevice();
    platform_.legacyBios().ClearCalls();
    platform_.memory().FailNth(platform_.memory().AllocationCount() + n);
    const EFI_STATUS status = VbeProbe(device_);
    platform_.memory().ClearFaults();
    EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);

    EXPECT_EQ(device_->LowMemoryPageCount, 1u);
    EXPECT_EQ(device_->LowMemoryBase != 0, failing != Failing::Page);
    EXPECT_EQ(device_->EdidBlock != nullptr, failing != Failing::Page);
    EXPECT_EQ(device_->ModeTable, nullptr);
    EXPECT_EQ(device_->GraphicsOutput.Mode, nullptr);
    const bool discovered = failing > Failing::Discovered;
    const bool active = failing > Failing::Active;
    const bool ddc = failing > Failing::Ddc;
    EXPECT_EQ(device_->EdidDiscovered.SizeOfEdid, discovered ? 128u : 0u);
    EXPECT_EQ(LiveSize(device_->EdidDiscovered.Edid), discovered ? 128u : 0u);
    EXPECT_EQ(device_->EdidActive.SizeOfEdid, active ? 128u : 0u);
    EXPECT_EQ(LiveSize(device_->EdidActive.Edid), active ? 128u : 0u);
    EXPECT_EQ(device_->DdcInfo.EdidReadOk, active ? 1 : 0) << "set after both protocol copies";
    EXPECT_EQ(device_->DdcInfo.SizeOfEdid, ddc ? 128u : 0u);
    EXPECT_EQ(LiveSize(device_->DdcInfo.Edid), ddc ? 128u : 0u);

    // The probe stops at once: the last call is the one before the failed
    // allocation, and 4F17h never comes.
    const auto& calls = platform_.legacyBios().Calls();
    EXPECT_THAT(CallsOf(VBE_FUNCTION_4F17), IsEmpty());
    if (failing == Failing::Page) {
      EXPECT_THAT(calls, IsEmpty());
    } else if (failing <= Failing::Bar) {
      EXPECT_THAT(CallsOf(VBE_GET_MODE_INFO), IsEmpty());
    } else {
      const uint16_t last =
          failing == Failing::Table ? expected[tableGrowsAt[n - tableFirst]].ModeNumber : card.modes.back().number;
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back().in.X.AX, VBE_GET_MODE_INFO);
      EXPECT_EQ(calls.back().in.X.CX, last);
    }
    FreeDeviceContext(device_);
    device_ = nullptr;
    EXPECT_EQ(platform_.memory().Live().size(), liveBefore) << "everything the probe took is released";
  }
}

}  // namespace
}  // namespace test
