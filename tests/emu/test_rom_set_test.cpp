// The project's own test ROMs (tests/roms/) on the simulated machine with
// the driver, as the CSM runs them: each takes one step a vendor ROM takes
// in its initialisation (unreal mode, a 32-bit code segment, delays on the
// timer, port 61h, the BIOS tick count, INT 15h and RDTSC; the POST memory
// manager, the BIOS32 directory and the PCI BIOS's 32-bit entry, the
// extended BIOS data area and base memory taken at 40:13h, BAR sizing and a
// BAR left changed, the image behind the expansion ROM BAR, the host
// bridge, interrupts nobody models, the MSRs), reports what it saw in its
// VBE OEM string and then drives its linear modes; the ROMs that never end
// their wait or ask for paging are stopped with what they did. On the
// virtual clock the answers are exact, and the delays are there in emulated
// time.
#include <gmock/gmock.h>

#include <cstring>

#include "emu/pc_layout.h"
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
  const char* oem;        // the ROM's report
  uint64_t delayMs;       // what its initialisation waits
  const char* services;   // what the initialisation's report says it used
  const char* bars = "";  // the BARs its initialisation left changed, put back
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
      {"pmm",
       "LV-TEST pmm: conv 00080000 scratch 00081000 aligned 00082000 found, ext read back, largest 0003F000, free 00 "
       "bad FF; kept block held, scratch taken back",
       0, "PMM called 9 times"},
      {"bios32",
       "LV-TEST bios32: $PnP at ES:DI, sum 00, _32_ found, $PCI AL=00 absent AL=80, B101h 20494350 CF=0, IDs as "
       "INT 1Ah",
       0, "BIOS32 directory called 2 times, 32-bit PCI BIOS called 2 times"},
      {"ebda",
       "LV-TEST ebda: EBDA at 00009FC0 of 1 KiB, base 639 KiB, INT 12h 639, took 1 KiB at 00009F80, INT 12h 638; the "
       "kilobyte is intact",
       0, ""},
      {"bars", "LV-TEST bars: BAR 0 kept FF000008 1 kept 00000000 2 kept FFFFF000, BAR0 by CF8h kept FF000008", 0, ""},
      {"bar_left", "LV-TEST bar_left: BAR0 left at FF000008; BAR0 back at its address", 0, "",
       "BAR0 left at FF000008h, put back to FD000008h"},
      {"rom_bar", "LV-TEST rom_bar: ROM BAR size 00001000, image 0000AA55 for 11111234, sum 00, kept", 0,
       "protected mode entered 1 time"},
      {"host_bridge",
       "LV-TEST host_bridge: 00:00.0 29C08086 class 06000000, CF8h the same, write AH=88 CF=1, CF8h write dropped", 0,
       "configuration write to another function refused 2 times"},
      {"int13", "LV-TEST int13: INT 13h CF=1 AH=86, INT 15h AH=C0h CF=1 AH=86, INT 1Ch CF=1 AH=12 CF=0 AH=12", 0,
       "not supported: INT 13h AH=00h and others"},
      {"msr",
       "LV-TEST msr: CPUID EDX 00001020, APIC base FEE00900, MTRRcap 00000508, default 00000C06, MTRR0 00000001 mask "
       "FF000800",
       0, "MSR read 5 times, MSR written 2 times"},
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
    EXPECT_EQ(init.barsPutBack, each.bars);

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

// What the ROM's PC keeps of the firmware's memory below 1 MiB (the POST
// memory manager's conventional pool, the extended BIOS data area, and the
// kilobyte the ROM took by lowering 40:13h) the firmware never hands out:
// the driver's low page comes from memory no ROM owns.
TEST_F(TestRomSetTest, TheMemoryTheRomOwnsIsNeverHandedToTheDriver) {
  Boot(TestRom("ebda"));
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  const struct {
    EFI_PHYSICAL_ADDRESS page;
    bool free;
  } pages[] = {
      {emu::layout::kPmmConventionalBase, false},
      {emu::layout::kPmmConventionalBase + emu::layout::kPmmConventionalBytes - EFI_PAGE_SIZE, false},
      {emu::layout::kPmmConventionalBase + emu::layout::kPmmConventionalBytes, true},
      {emu::layout::kEbdaBase & ~uint64_t(EFI_PAGE_MASK), false},  // the EBDA and the ROM's kilobyte below it
  };
  for (const auto& each : pages) {
    SCOPED_TRACE(testing::Message() << std::hex << each.page);
    EFI_PHYSICAL_ADDRESS at = each.page;
    const EFI_STATUS status = bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &at);
    EXPECT_EQ(status, each.free ? EFI_SUCCESS : EFI_NOT_FOUND);
    if (status == EFI_SUCCESS) bs()->FreePages(at, 1);
  }
  LowPage page(bs());
  EXPECT_LT(page.Address() + EFI_PAGE_SIZE, emu::layout::kEbdaBase - 1024) << "below the ROM's kilobyte";
  EXPECT_EQ(OemString(),
            "LV-TEST ebda: EBDA at 00009FC0 of 1 KiB, base 639 KiB, INT 12h 639, took 1 KiB at "
            "00009F80, INT 12h 638; the kilobyte is intact");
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
