// The system BIOS services of a PCI-era PC on the small fake PC: the POST
// memory manager's pools and handles, the tables ROMs look for in the F000h
// segment and the extended BIOS data area, the registers of the
// initialisation entry, the answers to interrupts nobody models, the model
// of the MSRs and the card's BARs put back after a call. The project's test
// ROMs (test_rom_set_test.cpp, and in firmware ovmf_rom_set) take each
// service the way vendor ROMs do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emu/real_mode_machine.h"
#include "tests/emu/fake_host.h"

namespace emu_test {
namespace {

using Code = std::vector<uint8_t>;
using emu::StopReason;
namespace layout = emu::layout;
namespace pmm = emu::pmm;

constexpr uint16_t kCodeSegment = 0x2000;
constexpr uint32_t kCodeBase = uint32_t(kCodeSegment) << 4;
constexpr uint32_t kPool = 0x10000;
constexpr uint32_t kPoolBytes = 0x1000;
constexpr uint32_t kHigh = 0x400000;
constexpr uint32_t kName = 0x454D414E;      // "NAME", as a ROM pushes its handle
constexpr uint32_t kNone = 0x454E4F4E;      // "NONE"
constexpr uint32_t kExtended = 0x31545845;  // "EXT1"

// ---- The POST memory manager ----

struct PmmStep {
  const char* what;
  enum { Allocate, Find, Free, EndInit } op;
  uint32_t a = 0;  // paragraphs, handle or address
  uint32_t handle = pmm::kAnonymous;
  uint16_t flags = pmm::kConventional;
  uint32_t expected = 0;
};

TEST(PostMemoryManager, HandsOutFindsAndTakesBackBlocksAsRomsUseThem) {
  emu::PostMemoryManager manager;
  manager.Reset({kPool, kPoolBytes}, {kHigh, 0x10000});
  manager.BeginInitialisation();
  const PmmStep steps[] = {
      {"the pool's start", PmmStep::Allocate, 0x10, pmm::kAnonymous, pmm::kConventional, kPool},
      {"after it", PmmStep::Allocate, 0x08, kName, pmm::kConventional, kPool + 0x100},
      {"aligned on its 1 KiB", PmmStep::Allocate, 0x40, pmm::kAnonymous, pmm::kConventional | pmm::kAligned,
       kPool + 0x400},
      {"below the aligned one, in the gap", PmmStep::Allocate, 0x10, pmm::kAnonymous, pmm::kConventional,
       kPool + 0x180},
      {"extended memory", PmmStep::Allocate, 0x100, kExtended, pmm::kExtended, kHigh},
      {"either: conventional first", PmmStep::Allocate, 0x01, pmm::kAnonymous, pmm::kConventional | pmm::kExtended,
       kPool + 0x280},
      {"more than the pool", PmmStep::Allocate, 0x101, pmm::kAnonymous, pmm::kConventional, pmm::kNoBlock},
      {"no memory type", PmmStep::Allocate, 0x01, pmm::kAnonymous, 0, pmm::kNoBlock},
      {"paragraphs past 4 GiB", PmmStep::Allocate, 0x10000000, pmm::kAnonymous, pmm::kExtended, pmm::kNoBlock},
      {"the largest conventional block", PmmStep::Allocate, 0, pmm::kAnonymous, pmm::kConventional, 0x80},
      {"the largest extended block", PmmStep::Allocate, 0, pmm::kAnonymous, pmm::kExtended, 0xF00},
      {"a name", PmmStep::Find, kName, 0, 0, kPool + 0x100},
      {"the anonymous handle names nothing", PmmStep::Find, pmm::kAnonymous, 0, 0, pmm::kNoBlock},
      {"a name nobody gave", PmmStep::Find, kNone, 0, 0, pmm::kNoBlock},
      {"a block's start", PmmStep::Free, kPool + 0x400, 0, 0, 0},
      {"inside a block", PmmStep::Free, kPool + 0x104, 0, 0, pmm::kError},
      {"twice", PmmStep::Free, kPool + 0x400, 0, 0, pmm::kError},
      // The initialisation's anonymous blocks go back; named ones stay.
      {"the initialisation returns", PmmStep::EndInit, 3},
      {"the named block is still there", PmmStep::Find, kName, 0, 0, kPool + 0x100},
      {"where the first anonymous block was", PmmStep::Allocate, 0x10, pmm::kAnonymous, pmm::kConventional, kPool},
      {"the named extended block stays too", PmmStep::Find, kExtended, 0, 0, kHigh},
  };
  for (const PmmStep& step : steps) {
    SCOPED_TRACE(step.what);
    switch (step.op) {
      case PmmStep::Allocate: EXPECT_EQ(manager.Allocate(step.a, step.handle, step.flags), step.expected); break;
      case PmmStep::Find: EXPECT_EQ(manager.Find(step.a), step.expected); break;
      case PmmStep::Free: EXPECT_EQ(manager.Deallocate(step.a), step.expected); break;
      case PmmStep::EndInit: EXPECT_EQ(manager.EndInitialisation(), step.a); break;
    }
  }
}

TEST(PostMemoryManager, RunsOutOfBlocksBeforeItRunsOutOfBounds) {
  emu::PostMemoryManager manager;
  manager.Reset({kPool, kPoolBytes}, {});
  for (unsigned i = 0; i < emu::PostMemoryManager::kMaxBlocks; ++i) {
    ASSERT_EQ(manager.Allocate(1, pmm::kAnonymous, pmm::kConventional), kPool + 16 * i);
  }
  EXPECT_EQ(manager.Allocate(1, pmm::kAnonymous, pmm::kConventional), pmm::kNoBlock) << "every slot is taken";
  EXPECT_EQ(manager.Allocate(1, pmm::kAnonymous, pmm::kExtended), pmm::kNoBlock) << "no extended pool";
  EXPECT_EQ(manager.BlocksInUse(), emu::PostMemoryManager::kMaxBlocks);
}

// ---- On the processor ----

class PcBiosServicesTest : public ::testing::Test {
 protected:
  emu::CallResult Call(const Code& code, emu::Registers& regs) {
    std::memcpy(&host_.memory[kCodeBase], code.data(), code.size());
    return cpu_.FarCall(kCodeSegment, 0, regs);
  }
  uint32_t Dword(uint32_t at) const {
    uint32_t value = 0;
    std::memcpy(&value, &host_.memory[at], 4);
    return value;
  }
  uint16_t Word(uint32_t at) const { return static_cast<uint16_t>(Dword(at)); }
  uint8_t Sum(uint32_t at, uint32_t bytes) const {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum + host_.memory[at + i]);
    return sum;
  }

  FakeHost host_;
  emu::VirtualClock clock_;
  emu::RealModeMachine cpu_{host_, clock_, {.instructions = 100'000, .dataAccesses = 100'000}};
};

// pmmAllocate(16 paragraphs, `handle`, conventional): pushes, the far call
// to the entry, the caller's clean-up.
Code AllocateSixteenParagraphs(uint8_t handle) {
  return {0x6A, 0x01,                      // push word 1: conventional
          0x66, 0x6A, handle,              // push dword handle (FFh: anonymous)
          0x66, 0x6A, 0x10,                // push dword 16 paragraphs
          0x6A, 0x00,                      // push word 0: pmmAllocate
          0x9A, 0x10, 0x01,   0x60, 0x00,  // call far 0060:0110
          0x83, 0xC4, 0x0C};               // add sp, 12
}

Code Then(Code first, const Code& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

TEST_F(PcBiosServicesTest, TheTablesRomsLookForAreInTheF000SegmentWithTheirChecksums) {
  struct Table {
    const char* what;
    uint32_t at;
    const char* signature;
    uint32_t bytes;
  };
  const Table tables[] = {
      {"$PMM", layout::kPmmStructure, "$PMM", 16},
      {"the BIOS32 directory", layout::kBios32Directory, "_32_", 16},
      {"the PnP installation check", layout::kPnpStructure, "$PnP", 0x21},
  };
  for (const Table& table : tables) {
    SCOPED_TRACE(table.what);
    EXPECT_EQ(table.at % 16, 0u);
    EXPECT_GE(table.at, 0xF0000u);
    EXPECT_EQ(std::memcmp(&host_.memory[table.at], table.signature, 4), 0);
    EXPECT_EQ(Sum(table.at, table.bytes), 0);
  }
  EXPECT_EQ(Dword(layout::kPmmStructure + 7), 0x00600110u) << "the PMM entry, 0060:0110";
  EXPECT_EQ(host_.memory[layout::kPmmStructure + 5], 1u) << "one paragraph long";
  EXPECT_EQ(Dword(layout::kBios32Directory + 4), 0x720u) << "the directory's entry, physical";
  EXPECT_EQ(host_.memory[layout::kPnpStructure + 5], 0x21);
  // The extended BIOS data area at the top of base memory, 40:13h below it.
  EXPECT_EQ(Word(0x40E), 0x9FC0u);
  EXPECT_EQ(host_.memory[0x9FC00], 1u) << "its size in KiB";
  EXPECT_EQ(Word(0x413), 639u);
}

TEST_F(PcBiosServicesTest, TheInitialisationEntryGetsThePnpStructureAndItsScratchMemoryIsTakenBack) {
  emu::Registers regs;
  const Code init = Then(Then(AllocateSixteenParagraphs(0xFF), AllocateSixteenParagraphs('T')), {0xCB});
  std::memcpy(&host_.memory[kCodeBase], init.data(), init.size());
  emu::CallResult result = cpu_.Initialise(kCodeSegment, 0, regs);
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_EQ((regs.edx & 0xFFFF) << 16 | (regs.eax & 0xFFFF), 0x80100u) << "the named block, after the anonymous one";
  EXPECT_EQ(regs.ebx & 0xFFFF, 0xFFFFu) << "no card select number";
  EXPECT_EQ(regs.es, 0xF000u);
  EXPECT_EQ(regs.edi & 0xFFFF, layout::kPnpStructure - 0xF0000) << "ES:DI: the $PnP structure";
  EXPECT_EQ(result.pmmReleased, 1u) << "the anonymous block";
  EXPECT_EQ(result.services.pmmCalls, 2u);

  emu::CallResult later = Call(Then(AllocateSixteenParagraphs(0xFF), {0xCB}), regs);
  ASSERT_TRUE(later.Ok()) << later.message;
  EXPECT_EQ(regs.edx & 0xFFFF, 0x0008u);
  EXPECT_EQ(regs.eax & 0xFFFF, 0x0000u) << "80000h again, where the initialisation's scratch block was";
}

TEST_F(PcBiosServicesTest, TheExtendedPoolIsTheHostsMemoryAtItsOwnAddress) {
  emu::Registers regs;
  Code allocate = AllocateSixteenParagraphs(0xFF);
  allocate[1] = 0x02;  // extended memory
  ASSERT_TRUE(Call(Then(allocate, {0xCB}), regs).Ok());
  EXPECT_EQ((regs.edx & 0xFFFF) << 16 | (regs.eax & 0xFFFF), FakeHost::kExtendedPool);
  ASSERT_TRUE(cpu_.WritePhysical(FakeHost::kExtendedPool + 8, "pool", 4));
  EXPECT_EQ(std::memcmp(&host_.extended[8], "pool", 4), 0);
  char back[4] = {};
  EXPECT_FALSE(cpu_.ReadPhysical(FakeHost::kExtendedPool + FakeHost::kExtendedPoolBytes - 2, back, 4))
      << "nothing past the pool's end";
}

struct InterruptCase {
  const char* what;
  uint8_t vector;
  uint16_t ax;
  bool unsupported;  // carry set and AH = 86h whatever the caller's flags; else they come back as they went
};

TEST_F(PcBiosServicesTest, AnInterruptNobodyModelsSaysNotSupportedButThePlainIretVectorsReturn) {
  const InterruptCase cases[] = {
      {"disk services", 0x13, 0x0000, true},
      {"printer services", 0x17, 0x0100, true},
      {"the video BIOS before any ROM hooked it", 0x10, 0x4F00, true},
      {"INT 15h, a function it does not have", 0x15, 0xC000, true},
      {"INT 1Ah, a function it does not have", 0x1A, 0x0F00, true},
      {"the timer interrupt", 0x08, 0x1234, false},
      {"the user timer tick", 0x1C, 0x1234, false},
      {"the real-time clock's interrupt", 0x70, 0x1234, false},
      {"the real-time clock alarm's user hook", 0x4A, 0x1234, false},
      {"DOS's critical-error vector", 0x24, 0x1234, false},
  };
  for (const InterruptCase& c : cases) {
    for (const bool carry : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (carry ? ", carry set" : ", carry clear"));
      emu::Registers regs;
      const Code code = {static_cast<uint8_t>(carry ? 0xF9 : 0xF8),  // stc / clc
                         0xB8,
                         static_cast<uint8_t>(c.ax),
                         static_cast<uint8_t>(c.ax >> 8),  // mov ax, c.ax
                         0xCD,
                         c.vector,  // int vector
                         0xCB};     // retf
      emu::CallResult result = Call(code, regs);
      ASSERT_TRUE(result.Ok()) << result.message;
      const bool carried = (regs.eflags & emu::flags::kCarry) != 0;
      EXPECT_EQ(carried, c.unsupported || carry);
      EXPECT_EQ(regs.eax >> 8 & 0xFF, c.unsupported ? 0x86u : uint32_t(c.ax >> 8));
      EXPECT_EQ(result.services.unsupportedCalls, c.unsupported ? 1u : 0u);
      if (c.unsupported) {
        EXPECT_EQ(result.services.firstUnsupported, c.vector << 8 | c.ax >> 8);
      }
    }
  }
}

struct MsrCase {
  const char* what;
  uint32_t index;
  bool write;
  uint64_t value;    // written, or the one a read gives
  const char* stop;  // the refusal; null: it goes through
};

// mov ecx, index; (mov eax/edx, value; wrmsr;) rdmsr; retf
Code MsrProgram(const MsrCase& c) {
  auto imm = [](uint32_t v) {
    return Code{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)};
  };
  Code code = Then({0x66, 0xB9}, imm(c.index));
  if (c.write) {
    code = Then(Then(Then(code, {0x66, 0xB8}), imm(static_cast<uint32_t>(c.value))), {0x66, 0xBA});
    code = Then(Then(code, imm(static_cast<uint32_t>(c.value >> 32))), {0x0F, 0x30});
  }
  return Then(code, {0x66, 0x31, 0xC0, 0x66, 0x31, 0xD2, 0x0F, 0x32, 0xCB});  // xor eax; xor edx; rdmsr; retf
}

TEST_F(PcBiosServicesTest, TheMsrsOfAWriteCombiningMappingComeFromAModelAndOthersAreRefused) {
  const MsrCase cases[] = {
      {"the APIC base: FEE00000h, enabled, the boot processor", 0x1B, false, 0xFEE00900, nullptr},
      {"the MTRR capabilities: eight variable ones, fixed ones, write-combining", 0xFE, false, 0x508, nullptr},
      {"the default type: write-back, MTRRs on", 0x2FF, false, 0xC06, nullptr},
      {"a variable MTRR's base, written and read back", 0x200, true, 0xFD000001, nullptr},
      {"its mask, 36 address bits", 0x201, true, 0xFFF000800, nullptr},
      {"the PAT, written", 0x277, true, 0x0007010600070106, nullptr},
      {"a fixed MTRR", 0x268, true, 0x0101010101010101, nullptr},
      {"the capabilities are read-only", 0xFE, true, 0, "WRMSR of MSR 000000FEh, a model-specific register"},
      {"one the model does not have", 0xC0000080, false, 0, "RDMSR of MSR C0000080h, a model-specific register"},
      {"another", 0x17, false, 0, "RDMSR of MSR 00000017h"},
  };
  for (const MsrCase& c : cases) {
    SCOPED_TRACE(c.what);
    emu::Registers regs;
    emu::CallResult result = Call(MsrProgram(c), regs);
    if (c.stop != nullptr) {
      EXPECT_EQ(result.reason, StopReason::Unsupported);
      EXPECT_THAT(result.message, testing::HasSubstr(c.stop));
      continue;
    }
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(uint64_t(regs.edx) << 32 | regs.eax, c.value);
    EXPECT_EQ(result.services.msrReads, 1u);
    EXPECT_EQ(result.services.msrWrites, c.write ? 1u : 0u);
  }
}

TEST_F(PcBiosServicesTest, TheCardsBarsAreWhereTheyWereWhenTheCallReturns) {
  std::memcpy(&host_.config[0x10], "\x08\x00\x00\xFD", 4);  // BAR0 at FD000000h, prefetchable
  emu::Registers regs;
  // BAR0 sized through the PCI BIOS and left so, the ROM BAR through the
  // configuration mechanism, and a register that is no BAR.
  const Code code = {0xB8, 0x0D, 0xB1, 0xBB, 0x10, 0x00, 0xBF, 0x10, 0x00,  // mov ax, B10Dh; mov bx, 0010h; mov di, 10h
                     0x66, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0xCD, 0x1A,        // mov ecx, FFFFFFFFh; int 1Ah
                     0xBA, 0xF8, 0x0C, 0x66, 0xB8, 0x30, 0x10, 0x00, 0x80,  // mov dx, CF8h; mov eax, 80001030h
                     0x66, 0xEF, 0xB2, 0xFC,                                // out dx, eax; mov dl, FCh
                     0x66, 0xB8, 0x01, 0xF8, 0xFF, 0xFF, 0x66, 0xEF,        // mov eax, FFFFF801h; out dx, eax
                     0xB8, 0x0D, 0xB1, 0xBF, 0x40, 0x00, 0xCD, 0x1A,        // mov ax, B10Dh; mov di, 40h; int 1Ah
                     0xCB};                                                 // retf
  emu::CallResult result = Call(code, regs);
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_EQ(result.bars.registers, 1u << 0 | 1u << emu::kExpansionRomRegister);
  EXPECT_EQ(result.bars.left[0], 0xFFFFFFFFu);
  EXPECT_EQ(result.bars.restored[0], 0xFD000008u);
  uint32_t bar0 = 0, romBar = 0, other = 0;
  std::memcpy(&bar0, &host_.config[0x10], 4);
  std::memcpy(&romBar, &host_.config[0x30], 4);
  std::memcpy(&other, &host_.config[0x40], 4);
  EXPECT_EQ(bar0, 0xFD000008u);
  EXPECT_EQ(romBar, 0u);
  EXPECT_EQ(other, 0xFFFFFFFFu) << "not a BAR: left as the ROM wrote it";
  char text[160];
  emu::DescribeBarsPutBack(result.bars, text, sizeof text);
  EXPECT_STREQ(text,
               "BAR0 left at FFFFFFFFh, put back to FD000008h; expansion ROM BAR left at FFFFF801h, put back to "
               "00000000h");
}

// What a call used, as probe's report and the tests read it: each service
// used, in a fixed order; a buffer too small for the list gets what fits
// of it, its NUL inside the buffer.
TEST(ServicesUsed, AreListedInOrderAndCutToTheBuffer) {
  emu::PcServicesUsed used;
  used.timerWrites = 1;
  used.waits = 2;
  used.waitedNanoseconds = 3'000'000;
  used.msrReads = 3;
  used.unsupportedCalls = 2;
  used.firstUnsupported = 0x1300;
  const std::string full =
      "timer programmed 1 time, INT 15h AH=86h 2 times (3 ms), MSR read 3 times, not supported: INT 13h AH=00h and "
      "others";
  constexpr size_t kGuard = 8;
  for (size_t size : {size_t(1), size_t(2), size_t(24), size_t(26), full.size(), full.size() + 1, size_t(200)}) {
    SCOPED_TRACE(size);
    std::vector<char> text(size + kGuard, '#');
    emu::DescribeServices(used, text.data(), static_cast<unsigned>(size));
    EXPECT_EQ(std::string(text.data()), full.substr(0, size - 1));
    EXPECT_EQ(std::string(text.begin() + size, text.end()), std::string(kGuard, '#')) << "written past the buffer";
  }
}

}  // namespace
}  // namespace emu_test
