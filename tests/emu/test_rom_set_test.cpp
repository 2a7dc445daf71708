// The project's own test ROMs (tests/roms/) on the simulated machine with
// the driver, as the CSM runs them: each takes one step a vendor ROM takes
// in its initialisation (unreal mode, a 32-bit code segment, delays on the
// timer, port 61h, the BIOS tick count, INT 15h and RDTSC), reports what it
// saw in its VBE OEM string and then drives its linear modes; the ROMs that
// never end their wait or ask for paging are stopped with what they did.
// On the virtual clock the answers are exact, and the delays are there in
// emulated time.
#include <gmock/gmock.h>

#include <cstring>

#include "hw/video_bios.h"
#include "tests/emu/rom_machine.h"

namespace emu_test {
namespace {

constexpr uint64_t kNanosecondsPerMillisecond = 1'000'000;
constexpr size_t kOemStringPointer = 0x06;
constexpr size_t kOemChars = 160;

class TestRomSetTest : public RomMachineTest {
 protected:
  // The OEM string 4F00h gives a "VBE2" caller, in its own block.
  std::string OemString() {
    LowPage page(bs());
    std::memset(page.Bytes(), 0, 512);
    std::memcpy(page.Bytes(), "VBE2", 4);
    EFI_IA32_REGISTER_SET regs{};
    regs.X.AX = VBE_GET_CONTROLLER_INFO;
    page.Point(regs);
    EXPECT_EQ(Int10(regs).X.AX, VBE_RETURN_SUCCESS);
    uint32_t pointer = 0;
    std::memcpy(&pointer, page.Bytes() + kOemStringPointer, sizeof pointer);
    const uint64_t linear = (uint64_t(pointer >> 16) << 4) + (pointer & 0xFFFF);
    if (linear < page.Address() || linear + kOemChars > page.Address() + EFI_PAGE_SIZE) return "(outside the block)";
    const char* text = reinterpret_cast<const char*>(page.Bytes() + (linear - page.Address()));
    return std::string(text, strnlen(text, kOemChars));
  }
};

struct WorkingRom {
  const char* name;
  const char* oem;       // the ROM's report
  uint64_t delayMs;      // what its initialisation waits
  const char* services;  // what the initialisation's report says it used
};

TEST_F(TestRomSetTest, EachRomInitialisesSaysWhatItSawAndDrivesItsLinearModes) {
  const WorkingRom roms[] = {
      {"unreal", "LV-TEST unreal: BAR0 FD000000 read 600DF00D", 0,
       "protected mode entered 1 time, real mode again 1 time"},
      {"pm32", "LV-TEST pm32: sum 500500, read back 500500", 0,
       "protected mode entered 1 time, real mode again 1 time"},
      {"refresh", "LV-TEST refresh: waited 6629 refresh toggles", 100, "port 61h "},
      {"pit2", "LV-TEST pit2: mode 0 status 000000B0, mode 1 status 000000B2", 100,
       "timer programmed 6 times, timer latched 2 times, timer read 2 times, port 61h "},
      {"pit0", "LV-TEST pit0: status 00000036, counted 100 ms", 100, "timer latched "},
      {"ticks", "LV-TEST ticks: two ticks seen, 40:6C agrees with INT 1Ah", 55, "tick count read "},
      {"int15", "LV-TEST int15: waited 200000 us, CF=0, at least 3 ticks", 200,
       "tick count read 2 times, INT 15h AH=86h 1 time (200 ms)"},
      // 10 MHz, the emulated time-stamp counter's rate, for 54.925 ms.
      {"rdtsc", "LV-TEST rdtsc: hundreds of counts in 54.9 ms 5492, waited 100 ms", 264, "RDTSC "},
  };
  const std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pattern = Pattern();
  for (const WorkingRom& each : roms) {
    SCOPED_TRACE(each.name);
    Boot(TestRom(each.name));
    ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
    ASSERT_TRUE(rom().Initialized()) << testing::PrintToString(rom().Problems());
    EXPECT_EQ(OemString(), each.oem);
    ASSERT_FALSE(rom().Calls().empty());
    const sim::RomCallRecord& init = rom().Calls().front();
    EXPECT_TRUE(init.initialisation);
    EXPECT_GE(init.emulatedNanoseconds, each.delayMs * kNanosecondsPerMillisecond);
    char services[256];
    emu::DescribeServices(init.services, services, sizeof services);
    EXPECT_THAT(services, testing::HasSubstr(each.services));

    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
    ASSERT_NE(gop, nullptr);
    ASSERT_EQ(gop->Mode->MaxMode, 3u) << "the ROM's three linear modes";
    ASSERT_EQ(gop->SetMode(gop, 2), EFI_SUCCESS);
    EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1024u);
    ASSERT_EQ(gop->Blt(gop, const_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(pattern.data()), EfiBltBufferToVideo, 0, 0, 100,
                       50, 4, 2, 0),
              EFI_SUCCESS);
    sim::Image screen = display().Render();
    ASSERT_EQ(screen.Width(), 1024u);
    for (uint32_t i = 0; i < pattern.size(); ++i) {
      EXPECT_EQ(screen.Pixel(100 + i % 4, 50 + i / 4), Rgb(pattern[i])) << "pattern pixel " << i;
    }
    Shutdown();
  }
}

struct StoppedRom {
  const char* name;
  std::vector<const char*> said;  // in the one problem the ROM's code left
};

TEST_F(TestRomSetTest, ARomThatNeverEndsItsWaitOrAsksForPagingIsStoppedSayingWhatItDid) {
  const StoppedRom roms[] = {
      {"spin_port61", {"ROM initialisation: budget exhausted: 20000000 instructions at C000:", ", polling port 61h"}},
      {"spin_ticks", {"budget exhausted: 20000000 instructions at C000:", ", waiting for 40:6C to advance"}},
      {"paging", {"ROM initialisation: not emulated: paging (MOV CR0 setting CR0.PG, 80000001h) at C000:"}},
  };
  for (const StoppedRom& each : roms) {
    SCOPED_TRACE(each.name);
    Boot(TestRom(each.name));
    machine().ConnectAll();
    EXPECT_FALSE(machine().StartedByDriver(0));
    ASSERT_EQ(rom().Problems().size(), 1u) << testing::PrintToString(rom().Problems());
    for (const char* part : each.said) EXPECT_THAT(rom().Problems().front(), testing::HasSubstr(part));
    ASSERT_EQ(rom().Calls().size(), 1u);
    EXPECT_LE(rom().Calls().front().emulatedNanoseconds, 2000 * kNanosecondsPerMillisecond) << "within the time limit";
    Shutdown();
  }
}

}  // namespace
}  // namespace emu_test
