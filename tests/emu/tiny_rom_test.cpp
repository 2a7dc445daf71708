// Tiny ROMs made in the test, each a few bytes of machine code: one that
// shows how the CSM calls a ROM, and hostile ones that do what no video
// BIOS should: loop forever, execute an invalid opcode, write to random
// ports and addresses. The processor stops each call within its budget,
// the host carries on, and the driver with it: without a working VBE it
// falls back to the VGA back-end.
#include <gmock/gmock.h>

#include <cstring>

#include "sim/firmware/platform.h"
#include "tests/emu/rom_machine.h"

namespace emu_test {
namespace {

constexpr emu::Budget kSmallBudget{.instructions = 200'000, .dataAccesses = 400'000};

const Code kRetf = {0xCB};
const Code kForever = {0xEB, 0xFE};        // jmp $
const Code kInvalidOpcode = {0x0F, 0x0B};  // ud2
// INT 10h: VBE functions (AH = 4Fh) never return, the others do nothing.
const Code kVbeHangs = {0x80, 0xFC, 0x4F,  // cmp ah, 4Fh
                        0x75, 0x02,        // jne done
                        0xEB, 0xFE,        // jmp $
                        0xCF};             // done: iret
// A linear congruential generator writing AL to random ports, and to
// random addresses: in the first MiB (mask 000FFFFFh) or anywhere.
Code RandomWrites(uint32_t addressMask) {
  Code code = {0x66, 0xBB, 0x78, 0x56, 0x34, 0x12,  // mov ebx, 12345678h
               0x31, 0xC0,                          // xor ax, ax
               0x8E, 0xD8,                          // mov ds, ax
               // next:
               0x66, 0x69, 0xDB, 0x6D, 0x4E, 0xC6, 0x41,  // imul ebx, ebx, 41C64E6Dh
               0x66, 0x81, 0xC3, 0x39, 0x30, 0x00, 0x00,  // add ebx, 3039h
               0x66, 0x89, 0xDA,                          // mov edx, ebx
               0x66, 0xC1, 0xEA, 0x10,                    // shr edx, 16
               0x88, 0xD8,                                // mov al, bl
               0xEE,                                      // out dx, al
               0x66, 0x89, 0xDE,                          // mov esi, ebx
               0x66, 0x81, 0xE6};                         // and esi, mask
  for (int shift = 0; shift < 32; shift += 8) code.push_back(static_cast<uint8_t>(addressMask >> shift));
  const Code tail = {0x67, 0x88, 0x06,  // mov [esi], al
                     0xEB};             // jmp next
  code.insert(code.end(), tail.begin(), tail.end());
  code.push_back(static_cast<uint8_t>(10 - static_cast<int>(code.size() + 1)));
  return code;
}

Code Then(Code first, const Code& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

class HostileRomTest : public RomMachineTest {};
class TinyRomTest : public RomMachineTest {};

TEST_F(TinyRomTest, TheCsmFarCallsOffset3WithTheControllersAddressAndInt10GoesToItsVector) {
  constexpr uint16_t kSavedAx = 0x01F0;                                 // in the shadowed image, which stays writable
  const Code init = Then({0x2E, 0xA3, kSavedAx & 0xFF, kSavedAx >> 8},  // mov [cs:1F0h], ax
                         Then(HookInt10(), kRetf));
  const Code handler = {0x89, 0xD8,  // mov ax, bx
                        0xCF};       // iret
  Boot(TinyRom(init, handler));
  UINTN flags = 0;
  ASSERT_EQ(
      csm()->InstallPciRom(csm(), machine().DisplayHandle(0), nullptr, &flags, nullptr, nullptr, nullptr, nullptr),
      EFI_SUCCESS);
  ASSERT_TRUE(rom().Initialized()) << testing::PrintToString(rom().Problems());
  uint16_t ax = 0;
  std::memcpy(&ax, sim::Memory::Low(0xC0000 + kSavedAx, 2), 2);
  EXPECT_EQ(ax, 0x0010) << "bus 0, device 2, function 0";

  EFI_IA32_REGISTER_SET regs{};
  regs.X.AX = 0x4F03;
  regs.X.BX = 0x1234;
  regs = Int10(regs);
  EXPECT_EQ(regs.X.AX, 0x1234);
  EXPECT_EQ(regs.X.Flags.CF, 0);
  EXPECT_EQ(rom().Stats().at(0x4F03).instructions, 2u);
}

struct FailedInitCase {
  const char* what;
  Code init;
  emu::StopReason reason;
  const char* message;
  uint64_t portWrites = 0;  // at least this many went to ports nothing decodes
};

TEST_F(HostileRomTest, AnInitialisationThatGoesWrongIsStoppedAndTheRomIsNotInstalled) {
  const FailedInitCase cases[] = {
      {"an endless loop", kForever, emu::StopReason::Budget, "budget exhausted: 200000 instructions"},
      {"an invalid opcode", kInvalidOpcode, emu::StopReason::InvalidOpcode, "invalid opcode 0F 0B"},
      {"random ports and memory of the first MiB", RandomWrites(0x000FFFFF), emu::StopReason::Budget, "budget", 10'000},
      {"random ports and memory anywhere", RandomWrites(0xFFFFFFFF), emu::StopReason::OutsideMap,
       "where nothing answers"},
      {"a return without hooking INT 10h", kRetf, emu::StopReason::Returned, "without hooking INT 10h"},
  };
  for (const FailedInitCase& each : cases) {
    SCOPED_TRACE(each.what);
    Boot(TinyRom(each.init), {.budget = kSmallBudget});
    // The CSM refuses a ROM whose initialisation did not complete, so the
    // driver's Start fails at InstallPciRom; the host lives on.
    machine().ConnectAll();
    EXPECT_FALSE(machine().StartedByDriver(0));
    EXPECT_THAT(machine().Csm().LastProblem(), testing::HasSubstr("initialisation"));
    EXPECT_FALSE(rom().Initialized());
    ASSERT_FALSE(rom().Problems().empty());
    EXPECT_THAT(rom().Problems().front(), testing::HasSubstr(each.message));
    EXPECT_EQ(rom().InitStats().calls, 1u);
    EXPECT_LE(rom().InitStats().instructions, kSmallBudget.instructions);
    EXPECT_EQ(rom().InitStats().failures, each.reason == emu::StopReason::Returned ? 0u : 1u);
    EXPECT_GE(rom().Host().Counters().absentPortWrites, each.portWrites);
    // No video ROM is behind INT 10h: a call comes back as it went in.
    EXPECT_TRUE(rom().Stats().empty());
    EFI_IA32_REGISTER_SET regs{};
    regs.X.AX = 0x4F00;
    regs = Int10(regs);
    EXPECT_EQ(regs.X.AX, 0x4F00);
    Shutdown();
  }
}

struct FailingVbeCase {
  const char* what;
  Code handler;
  const char* message;
};

TEST_F(HostileRomTest, AVbeThatFailsLeavesTheDriverOnTheVgaBackEnd) {
  const FailingVbeCase cases[] = {
      {"VBE calls that never return", kVbeHangs, "INT 10h 4F00h: budget exhausted"},
      {"VBE calls that execute an invalid opcode",
       {0x80, 0xFC, 0x4F, 0x75, 0x02, 0x0F, 0x0B, 0xCF},  // cmp ah, 4Fh; jne done; ud2; done: iret
       "INT 10h 4F00h: invalid opcode"},
  };
  for (const FailingVbeCase& each : cases) {
    SCOPED_TRACE(each.what);
    Boot(TinyRom(Then(HookInt10(), kRetf), each.handler), {.budget = kSmallBudget});
    ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
    EXPECT_TRUE(rom().Initialized());
    EXPECT_THAT(rom().Problems(), testing::Contains(testing::HasSubstr(each.message)));
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
    ASSERT_NE(gop, nullptr);
    ASSERT_EQ(gop->Mode->MaxMode, 1u);
    EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 640u);
    EXPECT_EQ(gop->Mode->Info->PixelFormat, PixelBltOnly);
    EXPECT_EQ(rom().Stats().at(0x0000).failures, 0u) << "INT 10h AH=00h returned";
    Shutdown();
  }
}

}  // namespace
}  // namespace emu_test
