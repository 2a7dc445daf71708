// Protected mode on the emulated processor, as video ROMs use it: a GDT,
// CR0.PE set and cleared, segments loaded from descriptors keeping their
// base and limit after PE is cleared (unreal mode, or a 64 KiB limit that
// faults), a far call into a 32-bit code segment and back; and what the
// processor does not have refused with the instruction named, each in one
// message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emu/real_mode_machine.h"
#include "tests/emu/fake_host.h"

namespace emu_test {
namespace {

using Code = std::vector<uint8_t>;
using emu::StopReason;

constexpr uint16_t kCodeSegment = 0x2000;
constexpr uint32_t kCodeBase = uint32_t(kCodeSegment) << 4;
constexpr uint32_t kGdtPointer = kCodeBase + 0xF0;
constexpr uint32_t kGdt = kCodeBase + 0x100;
constexpr uint32_t kCode32 = kCodeBase + 0x200;
constexpr uint32_t kDataBase = 0x30000;  // the base of selector 10h
constexpr uint32_t kUnrealData = 0x10000;

// The steps below start here, after this prologue.
const Code kEnterProtectedMode = {0x2E, 0x0F, 0x01, 0x16, 0xF0, 0x00,  // cs lgdt [0F0h]
                                  0x0F, 0x20, 0xC0,                    // mov eax, cr0
                                  0x0C, 0x01,                          // or al, 1
                                  0x0F, 0x22, 0xC0};                   // mov cr0, eax

// 8 bytes of a segment descriptor.
void Descriptor(uint8_t* at, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
  const uint8_t bytes[8] = {static_cast<uint8_t>(limit),
                            static_cast<uint8_t>(limit >> 8),
                            static_cast<uint8_t>(base),
                            static_cast<uint8_t>(base >> 8),
                            static_cast<uint8_t>(base >> 16),
                            access,
                            static_cast<uint8_t>((limit >> 16 & 0x0F) | flags << 4),
                            static_cast<uint8_t>(base >> 24)};
  std::memcpy(at, bytes, sizeof bytes);
}

class ModeSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint8_t* gdt = &host_.memory[kGdt];
    Descriptor(gdt + 0x08, kCodeBase, 0xFFFF, 0x9A, 0x0);  // 16-bit code: the test's own segment
    Descriptor(gdt + 0x10, kDataBase, 0xFFFF, 0x92, 0x0);  // 16-bit data
    Descriptor(gdt + 0x18, kCodeBase, 0xFFFF, 0xFA, 0x0);  // code of privilege level 3
    Descriptor(gdt + 0x20, 0, 0xFFFFF, 0x92, 0xC);         // flat 4 GiB data
    Descriptor(gdt + 0x28, 0, 0xFFFF, 0x92, 0x0);          // 64 KiB data, as real mode has it
    Descriptor(gdt + 0x30, 0x31000, 0x67, 0x89, 0x0);      // a task-state segment
    Descriptor(gdt + 0x38, 0x0008, 0x0000, 0x8C, 0x0);     // a call gate: selector 08h in the base's low word
    Descriptor(gdt + 0x40, 0x32000, 0xFF, 0x82, 0x0);      // a local descriptor table
    Descriptor(gdt + 0x48, 0, 0xFFFF, 0xF2, 0x0);          // data of privilege level 3
    Descriptor(gdt + 0x50, kCodeBase, 0xFFFF, 0x9A, 0x4);  // 32-bit code
    const uint16_t limit = 0x58 - 1;
    std::memcpy(&host_.memory[kGdtPointer], &limit, 2);
    std::memcpy(&host_.memory[kGdtPointer + 2], &kGdt, 4);
  }
  emu::CallResult Run(const Code& step, emu::Registers& regs) {
    Code program = kEnterProtectedMode;
    program.insert(program.end(), step.begin(), step.end());
    std::memcpy(&host_.memory[kCodeBase], program.data(), program.size());
    return cpu_.FarCall(kCodeSegment, 0, regs);
  }

  FakeHost host_;
  emu::VirtualClock clock_;
  emu::RealModeMachine cpu_{host_, clock_, {.instructions = 10'000, .dataAccesses = 10'000}};
};

struct Refusal {
  const char* what;
  Code step;
  StopReason reason;
  const char* message;
};

TEST_F(ModeSwitchTest, WhatTheProcessorDoesNotHaveIsRefusedNamingTheInstruction) {
  const Refusal cases[] = {
      {"a task switch",
       {0xEA, 0x00, 0x00, 0x30, 0x00},  // jmp 30h:0
       StopReason::Unsupported,
       "a task switch (JMP FAR 0030h) at 2000:000E"},
      {"a call gate",
       {0x9A, 0x00, 0x00, 0x38, 0x00},  // call 38h:0
       StopReason::Unsupported,
       "a call gate (CALL FAR 0038h) at 2000:000E"},
      {"code of privilege level 3",
       {0xEA, 0x00, 0x00, 0x1B, 0x00},  // jmp 1Bh:0
       StopReason::Unsupported,
       "a change to privilege level 3 (JMP FAR 001Bh) at 2000:000E"},
      {"a stack of privilege level 3",
       {0xB8, 0x4B, 0x00,  // mov ax, 4Bh
        0x8E, 0xD0},       // mov ss, ax
       StopReason::Unsupported,
       "a stack of privilege level 3 (MOV SS 004Bh) at 2000:0011"},
      {"virtual-8086 mode",
       {0x66, 0x68, 0x00, 0x00, 0x02, 0x00,  // push dword 20000h (EFLAGS.VM)
        0x66, 0x6A, 0x08,                    // push dword 08h
        0x66, 0x6A, 0x00,                    // push dword 0
        0x66, 0xCF},                         // iretd
       StopReason::Unsupported,
       "virtual-8086 mode (IRETD with EFLAGS.VM set, 00020002h) at 2000:001A"},
      {"a task return",
       {0x66, 0x68, 0x00, 0x40, 0x00, 0x00,  // push dword 4000h (EFLAGS.NT)
        0x66, 0x6A, 0x08,                    // push dword 08h
        0x66, 0x6A, 0x00,                    // push dword 0
        0x66, 0xCF},                         // iretd
       StopReason::Unsupported,
       "a task return (IRETD with EFLAGS.NT set, 00004002h) at 2000:001A"},
      {"a local descriptor table",
       {0xB8, 0x40, 0x00,   // mov ax, 40h
        0x0F, 0x00, 0xD0},  // lldt ax
       StopReason::Unsupported,
       "a local descriptor table (LLDT 0040h) at 2000:0011"},
      {"an interrupt in protected mode",
       {0xCD, 0x10},  // int 10h
       StopReason::Unsupported,
       "INT 10h in protected mode at 2000:000E"},
      {"a null code selector",
       {0xEA, 0x00, 0x00, 0x00, 0x00},  // jmp 0:0
       StopReason::Fault,
       "general protection: a null selector for CS (JMP FAR 0000h) at 2000:000E"},
  };
  for (const Refusal& each : cases) {
    SCOPED_TRACE(each.what);
    emu::Registers regs;
    regs.eax = 0xAAAA5555;
    const emu::CallResult result = Run(each.step, regs);
    EXPECT_EQ(result.reason, each.reason) << result.message;
    EXPECT_STREQ(result.message, each.message);
    EXPECT_EQ(regs.eax, 0xAAAA5555u) << "a failed call leaves the caller's registers";
  }
}

TEST_F(ModeSwitchTest, SegmentsKeepTheirDescriptorsBaseAndLimitBackInRealMode) {
  const uint32_t unreal = 0x600DF00D;
  std::memcpy(&host_.memory[kUnrealData], &unreal, 4);
  host_.memory[kDataBase] = 0x34;
  host_.memory[kDataBase + 1] = 0x12;
  host_.memory[0x100] = 0x78;  // where selector 10h points in real mode
  host_.memory[0x101] = 0x56;
  const Code leaveProtectedMode = {0x0F, 0x20, 0xC0,   // mov eax, cr0
                                   0x24, 0xFE,         // and al, 0FEh
                                   0x0F, 0x22, 0xC0};  // mov cr0, eax
  auto then = [&](Code first, const Code& second) {
    first.insert(first.end(), leaveProtectedMode.begin(), leaveProtectedMode.end());
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };

  // DS with a 64 KiB limit: an offset past it faults, in real mode too.
  emu::Registers regs;
  emu::CallResult result = Run(then({0xB8, 0x28, 0x00,                    // mov ax, 28h
                                     0x8E, 0xD8},                         // mov ds, ax
                                    {0x66, 0xBE, 0x00, 0x00, 0x01, 0x00,  // mov esi, 10000h
                                     0x67, 0x8A, 0x06,                    // mov al, [esi]
                                     0xCB}),                              // retf
                               regs);
  EXPECT_EQ(result.reason, StopReason::Fault) << result.message;
  EXPECT_THAT(result.message, testing::HasSubstr("processor exception 0Dh"));

  // Unreal mode: DS with 4 GiB, and the same read works.
  result = Run(then({0xB8, 0x20, 0x00,                    // mov ax, 20h
                     0x8E, 0xD8},                         // mov ds, ax
                    {0x66, 0xBE, 0x00, 0x00, 0x01, 0x00,  // mov esi, 10000h
                     0x66, 0x67, 0x8B, 0x1E,              // mov ebx, [esi]
                     0xCB}),                              // retf
               regs);
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_EQ(regs.ebx, unreal);
  EXPECT_EQ(result.services.protectedModeEntries, 1u);
  EXPECT_EQ(result.services.realModeReturns, 1u);

  // ES keeps its descriptor's base until real mode loads it again.
  result = Run(then({0xB8, 0x10, 0x00,              // mov ax, 10h
                     0x8E, 0xC0},                   // mov es, ax
                    {0x26, 0x8B, 0x0E, 0x00, 0x00,  // mov cx, [es:0]
                     0x8C, 0xC3,                    // mov bx, es
                     0x8E, 0xC3,                    // mov es, bx
                     0x26, 0x8B, 0x16, 0x00, 0x00,  // mov dx, [es:0]
                     0xCB}),                        // retf
               regs);
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_EQ(regs.ecx & 0xFFFF, 0x1234u) << "the descriptor's base, 30000h";
  EXPECT_EQ(regs.edx & 0xFFFF, 0x5678u) << "the segment's, 10h x 16";
}

TEST_F(ModeSwitchTest, AFarCallReachesA32BitCodeSegmentAndComesBack) {
  const Code code32 = {0xB8, 0x78, 0x56, 0x34, 0x12,  // mov eax, 12345678h (32-bit code)
                       0xCB};                         // retf (32-bit)
  std::memcpy(&host_.memory[kCode32], code32.data(), code32.size());
  emu::Registers regs;
  const emu::CallResult result = Run({0xEA, 0x13, 0x00, 0x08, 0x00,  // jmp 08h:0013h (16-bit code, the next line)
                                      0x66, 0x9A, 0x00, 0x02, 0x00, 0x00, 0x50, 0x00,  // call dword 50h:00000200h
                                      0x66, 0x89, 0xC3,                                // mov ebx, eax
                                      0x0F, 0x20, 0xC0,                                // mov eax, cr0
                                      0x24, 0xFE,                                      // and al, 0FEh
                                      0x0F, 0x22, 0xC0,                                // mov cr0, eax
                                      0xEA, 0x2B, 0x00, 0x00, 0x20,  // jmp 2000h:002Bh (real mode, the next line)
                                      0xCB},                         // retf
                                     regs);
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_EQ(regs.ebx, 0x12345678u);
  EXPECT_EQ(result.instructions, 4u + 10u);
}

}  // namespace
}  // namespace emu_test
