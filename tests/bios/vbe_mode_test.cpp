// Functions 4F01h, 4F02h, 4F03h and 4F05h: what the BIOS reports about a
// mode, and what the display does when the mode is set.
#include <gtest/gtest.h>

#include <cstring>

#include "bios_machine.h"
#include "hw/vbe_blocks.h"

namespace sim::test {
namespace {

// Boots a simulated card from a JSON profile, issues VBE calls through INT 10h and checks both the
// returned registers and what the display hardware then does. Info leaves its answer in the
// machine's shared buffer and Block copies it out, so Block is only meaningful after an Info call.
// Set passes the same buffer, which is how a CRTC block reaches the BIOS, so a test fills it after
// Boot and before Set. The effect of a set is read back from the DISPI registers, the current
// scanout or a rendered image.
class VbeModes : public BiosMachine {
 protected:
  uint16_t Info(uint16_t mode) { return Int10WithBuffer(Regs(0x4F01, 0, mode)).X.AX; }
  VBE_MODE_INFO_BLOCK Block() {
    VBE_MODE_INFO_BLOCK block;
    std::memcpy(&block, BufferBytes(), sizeof block);
    return block;
  }
  uint16_t Set(uint16_t bx) { return Int10WithBuffer(Regs(0x4F02, bx)).X.AX; }
  // Only for 32-bit modes, as x is scaled by 4. The cast makes the row offset 64-bit before it is
  // multiplied; (10, 20) at pitch 4096 lands at 20 * 4096 + 40 = 81960 bytes into the frame
  // buffer.
  void PutLinearPixel(uint32_t x, uint32_t y, uint32_t pitch, uint32_t value) {
    controller().CpuView().Write(controller().FrameBufferAddress() + uint64_t(y) * pitch + x * 4, &value, 4);
  }
};

TEST_F(VbeModes, ThirtyTwoBitModeReportsBankedAndLinearFields) {
  Boot(Shipped("default.json"));
  // AL = 4Fh says the function is supported and AH = 00h that it succeeded; 014Fh, used further
  // down, is a supported call that failed.
  ASSERT_EQ(Info(0x144), 0x004F);
  VBE_MODE_INFO_BLOCK m = Block();
  // Bit 7 set offers a linear frame buffer and bit 6 clear keeps the banked window available, so
  // one mode must fill both groups of fields. The braces copy the field, since EXPECT_EQ binds
  // references and a packed member cannot be bound to one.
  EXPECT_EQ(uint16_t{m.ModeAttributes}, 0x9B);
  EXPECT_EQ(m.WinAAttributes, 0x07);
  EXPECT_EQ(uint16_t{m.WinGranularity}, 64);
  EXPECT_EQ(uint16_t{m.WinSize}, 64);
  EXPECT_EQ(uint16_t{m.WinASegment}, 0xA000);
  EXPECT_EQ(uint16_t{m.BytesPerScanLine}, 4096);
  EXPECT_EQ(uint16_t{m.XResolution}, 1024);
  EXPECT_EQ(uint16_t{m.YResolution}, 768);
  EXPECT_EQ(m.NumberOfPlanes, 1);
  EXPECT_EQ(m.BitsPerPixel, 32);
  EXPECT_EQ(m.MemoryModel, 0x06);
  // The field holds the page count less one: 4096 * 768 bytes is 3 MiB, five of those fit, so 4 is
  // reported.
  EXPECT_EQ(m.NumberOfImagePages, 4);  // five 3 MiB pages in 16 MiB
  // Size and position pairs: red 8 bits at 16, green 8 at 8, blue 8 at 0 and the unused byte 8 at
  // 24.
  EXPECT_EQ((std::array{m.RedMaskSize, m.RedFieldPosition, m.GreenMaskSize, m.GreenFieldPosition, m.BlueMaskSize,
                        m.BlueFieldPosition, m.RsvdMaskSize, m.RsvdFieldPosition}),
            (std::array<uint8_t, 8>{8, 16, 8, 8, 8, 0, 8, 24}));
  EXPECT_EQ(uint32_t{m.PhysBasePtr}, 0xFD000000u);
  EXPECT_EQ(uint16_t{m.LinBytesPerScanLine}, 4096);
  EXPECT_EQ(m.BnkNumberOfImagePages, 4);
  EXPECT_EQ(m.LinNumberOfImagePages, 4);
  EXPECT_EQ((std::array{m.LinRedMaskSize, m.LinRedFieldPosition, m.LinGreenMaskSize, m.LinGreenFieldPosition,
                        m.LinBlueMaskSize, m.LinBlueFieldPosition, m.LinRsvdMaskSize, m.LinRsvdFieldPosition}),
            (std::array<uint8_t, 8>{8, 16, 8, 8, 8, 0, 8, 24}));
  EXPECT_EQ(uint32_t{m.MaxPixelClock}, 300000000u);
  EXPECT_EQ(BufferBytes()[256], kFill);  // 256 bytes and no more
}

TEST_F(VbeModes, TwentyFourBitModeHasNoReservedField) {
  Boot(Shipped("default.json"));
  ASSERT_EQ(Info(0x118), 0x004F);
  VBE_MODE_INFO_BLOCK m = Block();
  EXPECT_EQ(m.BitsPerPixel, 24);
  EXPECT_EQ(uint16_t{m.BytesPerScanLine}, 3072);
  EXPECT_EQ(uint16_t{m.LinBytesPerScanLine}, 3072);
  EXPECT_EQ((std::array{m.RedFieldPosition, m.GreenFieldPosition, m.BlueFieldPosition}),
            (std::array<uint8_t, 3>{16, 8, 0}));
  EXPECT_EQ((std::array{m.LinRedMaskSize, m.LinGreenMaskSize, m.LinBlueMaskSize}), (std::array<uint8_t, 3>{8, 8, 8}));
  EXPECT_EQ(m.RsvdMaskSize, 0);
  EXPECT_EQ(m.LinRsvdMaskSize, 0);
  EXPECT_EQ(m.DirectColorModeInfo, 0);
}

TEST_F(VbeModes, Vbe20CardReportsItsBankedFieldsAndZeroLinFields) {
  Boot(Shipped("vbe20.json"));
  ASSERT_EQ(Info(0x143), 0x004F);
  VBE_MODE_INFO_BLOCK m = Block();
  EXPECT_EQ(uint16_t{m.BytesPerScanLine}, 4096);  // padded; the tight 3200 is not reported before VBE 3.0
  EXPECT_EQ(uint32_t{m.PhysBasePtr}, 0xE0000000u);
  VBE_MODE_INFO_BLOCK zero{};
  // Compares everything from the first Lin field to the end of the 256-byte block, so the later
  // page counts, Lin masks and pixel clock must be zero too.
  EXPECT_EQ(std::memcmp(&m.LinBytesPerScanLine, &zero.LinBytesPerScanLine,
                        256 - offsetof(VBE_MODE_INFO_BLOCK, LinBytesPerScanLine)),
            0);
}

TEST_F(VbeModes, Vbe12CardHasNoLinearFrameBufferAndHostileFieldsComeBackVerbatim) {
  Boot(Shipped("vbe12.json"));
  ASSERT_EQ(Info(0x101), 0x004F);
  EXPECT_EQ(Block().ModeAttributes & 0x80, 0);
  EXPECT_EQ(uint32_t{Block().PhysBasePtr}, 0u);
  EXPECT_EQ(Info(0x144), 0x014F);  // not in this card's table

  Boot(Shipped("hostile.json"));
  ASSERT_EQ(Info(0x154), 0x004F);
  // Positions 32 and 56 lie outside a 32-bit pixel, yet the BIOS hands them on unclamped; a caller
  // has to check them itself.
  EXPECT_EQ((std::array{Block().RedFieldPosition, Block().LinRsvdFieldPosition}), (std::array<uint8_t, 2>{32, 56}));
  // Asking about a mode without width succeeds; only setting it is refused, as the 0x4151 case of
  // RefusedSetMode shows.
  ASSERT_EQ(Info(0x151), 0x004F);
  EXPECT_EQ(uint16_t{Block().XResolution}, 0);
  EXPECT_EQ(Block().NumberOfImagePages, 0);
}

TEST_F(VbeModes, SettingALinearModeProgramsDispiAndTheDisplayShowsTheFrameBuffer) {
  Boot(Shipped("default.json"));
  // 0x4144 is mode 0x144 with bit 14, which asks for the linear frame buffer.
  ASSERT_EQ(Set(0x4144), 0x004F);
  EXPECT_EQ(Dispi(DispiIndex::XRes), 1024);
  EXPECT_EQ(Dispi(DispiIndex::YRes), 768);
  EXPECT_EQ(Dispi(DispiIndex::Bpp), 32);
  EXPECT_EQ(Dispi(DispiIndex::Enable), dispi::kEnabled | dispi::kLfbEnabled);
  // The virtual width counts pixels, not bytes: 4096 / 4 = 1024.
  EXPECT_EQ(Dispi(DispiIndex::VirtWidth), 1024);

  PutLinearPixel(10, 20, 4096, 0x00FF8000);  // x8r8g8b8 orange
  Image screen = controller().Render();
  ASSERT_EQ(screen.Width(), 1024u);
  ASSERT_EQ(screen.Height(), 768u);
  EXPECT_EQ(screen.Pixel(10, 20), (Rgb{0xFF, 0x80, 0x00}));
  EXPECT_EQ(screen.Pixel(11, 20), (Rgb{0, 0, 0}));  // the rest was cleared
}

TEST_F(VbeModes, KeepMemoryBitKeepsThePicture) {
  Boot(Shipped("default.json"));
  ASSERT_EQ(Set(0x4144), 0x004F);
  PutLinearPixel(1, 1, 4096, 0x00FFFFFF);
  // 0xC144 adds bit 15, keep memory, to 0x4144. The set without it below must clear the pixel,
  // which proves that the bit made the difference.
  ASSERT_EQ(Set(0xC144), 0x004F);
  EXPECT_EQ(controller().Render().Pixel(1, 1), (Rgb{0xFF, 0xFF, 0xFF}));
  ASSERT_EQ(Set(0x4144), 0x004F);
  EXPECT_EQ(controller().Render().Pixel(1, 1), (Rgb{0, 0, 0}));
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// virtWidth is in pixels.
struct PitchCase {
  const char* name;
  const char* file;
  uint16_t bx;
  uint16_t virtWidth;
};

class ProgrammedPitch : public VbeModes, public ::testing::WithParamInterface<PitchCase> {};

// The hardware gets the pitch the caller was told: Lin* for a linear mode of
// a VBE 3.0 card, the one set of fields before that.
TEST_P(ProgrammedPitch, IsTheReportedOne) {
  // Gives the two pitches different values, 4096 banked and 3328 linear, so the programmed width
  // tells which one was used: 1024 or 832 pixels. The VBE 2.0 card gets the linear value as well
  // and must ignore it.
  CardProfile card = ShippedWith(GetParam().file, [](nlohmann::json& j) {
    for (auto& mode : j["modes"]) {
      if (mode["number"] == "0x143") {
        mode["banked"]["bytesPerScanLine"] = 4096;
        mode["linear"] = {{"bytesPerScanLine", 3328}};
      }
    }
  });
  Boot(card);
  ASSERT_EQ(Set(GetParam().bx), 0x004F);
  EXPECT_EQ(Dispi(DispiIndex::VirtWidth), GetParam().virtWidth);
  // A wider pitch must not widen the picture: 800 pixels are shown whatever the virtual width.
  EXPECT_EQ(controller().CurrentScanout().width, 800u);
}

INSTANTIATE_TEST_SUITE_P(Cards, ProgrammedPitch,
                         ::testing::Values(PitchCase{"Vbe30Linear", "default.json", 0x4143, 3328 / 4},
                                           PitchCase{"Vbe30Banked", "default.json", 0x0143, 4096 / 4},
                                           PitchCase{"Vbe20Linear", "vbe20.json", 0x4143, 4096 / 4}),
                         [](const ::testing::TestParamInfo<PitchCase>& info) { return std::string(info.param.name); });

TEST_F(VbeModes, BankedModeMovesTheWindowWithFunction4F05) {
  Boot(Shipped("default.json"));
  ASSERT_EQ(Set(0x0101), 0x004F);
  EXPECT_EQ(Dispi(DispiIndex::Enable) & dispi::kLfbEnabled, 0);
  // BH = 0 sets the window, BL = 0 picks window A and DX = 2 is the position in granularity units.
  ASSERT_EQ(Int10(Regs(0x4F05, 0x0000, 0, 2)).X.AX, 0x004F);
  uint8_t value = 0x5A;
  controller().CpuView().Write(0xA0010, &value, 1);
  // With 64 KiB units, position 2 starts at 0x20000, so the write at offset 0x10 of the window
  // lands at 0x20010.
  EXPECT_EQ(controller().VideoMemory()[2 * 0x10000 + 0x10], 0x5A);
  // BH = 1 reads the position back in DX.
  EXPECT_EQ(Int10(Regs(0x4F05, 0x0100)).X.DX, 2);

  ASSERT_EQ(Set(0x4144), 0x004F);
  // AH = 03h means that the function is invalid in the current mode, as opposed to the plain
  // failure 01h.
  EXPECT_EQ(Int10(Regs(0x4F05, 0x0000, 0, 1)).X.AX, 0x034F);  // no window in a linear mode
}

// A null edit uses the shipped profile as it is.
struct RefusedCase {
  const char* what;
  const char* file;
  uint16_t bx;
  std::function<void(nlohmann::json&)> edit;
};

class RefusedSetMode : public VbeModes, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSetMode, FailsAndLeavesTheTextScreen) {
  // The empty lambda stands in for a null edit, because calling an empty std::function throws.
  Boot(ShippedWith(
      GetParam().file, GetParam().edit ? GetParam().edit : [](nlohmann::json&) {}));
  std::memset(BufferBytes(), 0, 256);  // a zero CRTC block where one is asked for
  EXPECT_EQ(Set(GetParam().bx), 0x014F);
  // A refusal must leave no trace: DISPI still off, text still scanned out and mode 3 still
  // current. A BIOS that programmed the hardware before checking the mode would fail here.
  EXPECT_EQ(Dispi(DispiIndex::Enable), 0);
  EXPECT_EQ(controller().CurrentScanout().kind, ScanoutKind::Text);
  EXPECT_EQ(Int10(Regs(0x4F03)).X.BX, 0x0003);
}

// Bit 11 in 0x4944 asks for the caller's CRTC block, which the test has zeroed. The two quirk
// cases use 0x4144, which succeeds on the unedited card, so only the edit can cause the failure.
INSTANTIATE_TEST_SUITE_P(
    Modes, RefusedSetMode,
    ::testing::Values(RefusedCase{"unknown", "default.json", 0x41FF, nullptr},
                      RefusedCase{"VGA mode this BIOS lacks", "default.json", 0x0013, nullptr},
                      RefusedCase{"linear without frame buffer", "vbe12.json", 0x4101, nullptr},
                      RefusedCase{"pitch below a line", "hostile.json", 0x4150, nullptr},
                      RefusedCase{"zero resolution", "hostile.json", 0x4151, nullptr},
                      RefusedCase{"zero width", "hostile.json", 0x4152, nullptr},
                      RefusedCase{"larger than memory", "hostile.json", 0x4156, nullptr},
                      RefusedCase{"zero CRTC block", "default.json", 0x4944, nullptr},
                      RefusedCase{"quirk: all modes", "default.json", 0x4144,
                                  [](nlohmann::json& j) { j["quirks"]["failingFunctions"] = {"setMode"}; }},
                      RefusedCase{"quirk: this mode", "default.json", 0x4144,
                                  [](nlohmann::json& j) { j["quirks"]["failingSetModes"] = {"0x144"}; }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) {
      // Test names allow no spaces or punctuation: "quirk: all modes" becomes "quirk__all_modes".
      // Two descriptions must not become the same name.
      std::string name = info.param.what;
      // The cast matters because isalnum is undefined for negative char values.
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return name;
    });

TEST_F(VbeModes, AcceptsACrtcBlockThatFitsTheMode) {
  Boot(Shipped("default.json"));
  VBE_CRTC_INFO_BLOCK crtc{};
  // The timing has to enclose the 1024x768 picture: each sync starts after the visible part and
  // ends before the total.
  crtc.HorizontalTotal = 1344;
  crtc.HorizontalSyncStart = 1048;
  crtc.HorizontalSyncEnd = 1184;
  crtc.VerticalTotal = 806;
  crtc.VerticalSyncStart = 771;
  crtc.VerticalSyncEnd = 777;
  // 65000000 / (1344 * 806) is about 60 Hz, which agrees with the refresh rate of 6000 in units of
  // 0.01 Hz.
  crtc.PixelClock = 65000000;
  crtc.RefreshRate = 6000;
  std::memcpy(BufferBytes(), &crtc, sizeof crtc);
  EXPECT_EQ(Set(0x4944), 0x004F);
  EXPECT_EQ(controller().CurrentScanout().kind, ScanoutKind::FrameBuffer);
}

TEST_F(VbeModes, CurrentModeCarriesTheFlagsItWasSetWith) {
  Boot(Shipped("default.json"));
  EXPECT_EQ(Int10(Regs(0x4F03)).X.BX, 0x0003);
  ASSERT_EQ(Set(0x4144), 0x004F);
  EXPECT_EQ(Int10(Regs(0x4F03)).X.BX, 0x4144);
  // Both flag bits, 15 and 14, must come back along with the mode number.
  ASSERT_EQ(Set(0xC118), 0x004F);
  EXPECT_EQ(Int10(Regs(0x4F03)).X.BX, 0xC118);
  ASSERT_EQ(Set(0x0012), 0x004F);  // a VGA mode through VBE
  EXPECT_EQ(Int10(Regs(0x4F03)).X.BX, 0x0012);
  EXPECT_EQ(controller().CurrentScanout().kind, ScanoutKind::Planar16);
}

TEST_F(VbeModes, UnsupportedFunctionsSaySoAndQuirksFail) {
  Boot(Shipped("default.json"));
  // For an unsupported function only AL counts: anything but 4Fh will do.
  for (uint16_t ax : {0x4F17, 0x4F08, 0x4F0A, 0x4F10}) {
    EFI_IA32_REGISTER_SET out = Int10WithBuffer(Regs(ax));
    EXPECT_NE(out.H.AL, 0x4F) << std::hex << ax;
  }
  // Here the input AL is already 4Fh, so AL alone cannot tell an untouched register from an
  // answer; AH = 01h has to report the failure.
  EXPECT_EQ(Int10(Regs(0x4F4F)).X.AX, 0x014F);

  Boot(ShippedWith("default.json", [](nlohmann::json& j) {
    j["quirks"]["failingFunctions"] = {"modeInfo", "currentMode"};
  }));
  EXPECT_EQ(Info(0x144), 0x014F);
  // A failed mode query must not write to the caller's buffer, so the fill byte is still there.
  EXPECT_EQ(BufferBytes()[0], kFill);
  EXPECT_EQ(Int10(Regs(0x4F03)).X.AX, 0x014F);
}

}  // namespace
}  // namespace sim::test
