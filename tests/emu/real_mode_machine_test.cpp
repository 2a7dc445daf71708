// The emulated processor on a small fake PC: calls and their return, big
// real mode, the vector table and the system BIOS's services, and every way
// a call is stopped, each leaving the caller's registers alone and the next
// call working.
#include "emu/real_mode_machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/emu/fake_host.h"

namespace emu_test {
namespace {

using Code = std::vector<uint8_t>;
using emu::StopReason;

constexpr uint16_t kCodeSegment = 0x2000;
constexpr uint32_t kCodeBase = uint32_t(kCodeSegment) << 4;
constexpr uint16_t kHandlerOffset = 0x0100;

// Programs (16-bit code; the comments are the assembly).
const Code kReturnRegisters = {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12,  // mov eax, 12345678h
                               0xBB, 0xBC, 0x9A,                    // mov bx, 9ABCh
                               0xCB};                               // retf
const Code kStackState = {0x8C, 0xD0,                               // mov ax, ss
                          0x66, 0x89, 0xE1,                         // mov ecx, esp
                          0xCB};                                    // retf
// Reloads DS in real mode, then reads and writes above 1 MiB through ESI.
const Code kBigReal = {0x31, 0xC0,                                            // xor ax, ax
                       0x8E, 0xD8,                                            // mov ds, ax
                       0x66, 0xBE, 0x10, 0x00, 0x00, 0xFD,                    // mov esi, 0FD000010h
                       0x67, 0x66, 0x8B, 0x06,                                // mov eax, [esi]
                       0x67, 0x66, 0xC7, 0x46, 0x04, 0x0D, 0xF0, 0xFE, 0xCA,  // mov dword [esi+4], 0CAFEF00Dh
                       0xCB};                                                 // retf
const Code kThroughRoutedPage = {0xB8, 0x00, 0xA0,                            // mov ax, 0A000h
                                 0x8E, 0xC0,                                  // mov es, ax
                                 0x26, 0xC7, 0x06, 0x10, 0x00, 0x34, 0x12,    // mov word [es:10h], 1234h
                                 0x26, 0x8B, 0x1E, 0x10, 0x00,                // mov bx, [es:10h]
                                 0xCB};                                       // retf
const Code kPorts = {0xBA, 0xC4, 0x03,                                        // mov dx, 3C4h
                     0xB0, 0x02,                                              // mov al, 2
                     0xEE,                                                    // out dx, al
                     0xED,                                                    // in ax, dx
                     0x89, 0xC3,                                              // mov bx, ax
                     0xBA, 0xF8, 0x0C,                                        // mov dx, 0CF8h
                     0x66, 0xB8, 0x00, 0x10, 0x00, 0x80,                      // mov eax, 80001000h
                     0x66, 0xEF,                                              // out dx, eax
                     0xB2, 0xFC,                                              // mov dl, 0FCh
                     0x66, 0xED,                                              // in eax, dx
                     0x66, 0x89, 0xC1,                                        // mov ecx, eax
                     0xCB};                                                   // retf
// Fills the system BIOS's stubs with 0FEh and returns.
const Code kScribbleOverStubs = {0x31, 0xC0,                              // xor ax, ax
                                 0x8E, 0xC0,                              // mov es, ax
                                 0xBF, 0x00, 0x06,                        // mov di, 600h
                                 0xB9, 0x00, 0x01,                        // mov cx, 100h
                                 0xB0, 0xFE,                              // mov al, 0FEh
                                 0xF3, 0xAA,                              // rep stosb
                                 0xCB};                                   // retf
const Code kPciInstallationCheck = {0xB8, 0x01, 0xB1, 0xCD, 0x1A, 0xCB};  // mov ax, 0B101h; int 1Ah; retf

class RealModeMachineTest : public ::testing::Test {
 protected:
  void Load(const Code& code, uint32_t at = kCodeBase) { std::memcpy(&host_.memory[at], code.data(), code.size()); }
  emu::CallResult Call(const Code& code, emu::Registers& regs) {
    Load(code);
    return cpu_.FarCall(kCodeSegment, 0, regs);
  }
  void Hook(uint8_t vector, const Code& handler) {
    Load(handler, kCodeBase + kHandlerOffset);
    const uint16_t entry[2] = {kHandlerOffset, kCodeSegment};
    std::memcpy(&host_.memory[vector * 4u], entry, sizeof entry);
  }

  FakeHost host_;
  emu::VirtualClock clock_;
  emu::RealModeMachine cpu_{host_, clock_, {.instructions = 100'000, .dataAccesses = 100'000}};
};

TEST_F(RealModeMachineTest, AFarCallReturnsTheRegistersTheCodeLeft) {
  ASSERT_TRUE(cpu_.Ready());
  emu::Registers regs;
  regs.edx = 0xDDDD;
  emu::CallResult result = Call(kReturnRegisters, regs);
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_EQ(regs.eax, 0x12345678u);
  EXPECT_EQ(regs.ebx & 0xFFFF, 0x9ABCu);
  EXPECT_EQ(regs.edx, 0xDDDDu);
  EXPECT_EQ(result.instructions, 3u);
}

TEST_F(RealModeMachineTest, CallsRunInBigRealModeOnAStackInSegmentZero) {
  emu::Registers regs;
  ASSERT_TRUE(Call(kStackState, regs).Ok());
  EXPECT_EQ(regs.eax & 0xFFFF, 0u) << "SS";
  EXPECT_EQ(regs.ecx, emu::layout::kStackTop - 4) << "ESP below the far return address";

  std::memcpy(&host_.device[0x10], "\x78\x56\x34\x12", 4);
  emu::CallResult result = Call(kBigReal, regs);
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_EQ(regs.eax, 0x12345678u);
  uint32_t written = 0;
  std::memcpy(&written, &host_.device[0x14], 4);
  EXPECT_EQ(written, 0xCAFEF00Du);
}

// The card's ports go to the host; configuration mechanism 1 is the PC's,
// and reaches the host's configuration space.
TEST_F(RealModeMachineTest, PagesWithoutHostMemoryAndTheCardsPortsGoToTheHost) {
  emu::Registers regs;
  ASSERT_TRUE(Call(kThroughRoutedPage, regs).Ok());
  EXPECT_EQ(regs.ebx & 0xFFFF, 0x1234u);
  EXPECT_EQ(host_.routedAccesses, 2u);
  EXPECT_EQ(host_.memory[FakeHost::kRoutedPage + 0x10], 0) << "the page's host memory is not used";

  ASSERT_TRUE(Call(kPorts, regs).Ok());
  EXPECT_THAT(host_.ports, testing::ElementsAre(PortCycle{true, 0x3C4, 1, 0x02}, PortCycle{false, 0x3C4, 2, 0}));
  EXPECT_EQ(regs.ebx & 0xFFFF, 0x5A5Au);
  EXPECT_EQ(regs.ecx, FakeHost::kFunctionIds);
}

TEST_F(RealModeMachineTest, InterruptsGoThroughTheVectorTableAndReturnTheirFlags) {
  for (unsigned vector = 0; vector < 256; ++vector) {
    ASSERT_TRUE(cpu_.IsSystemVector(static_cast<uint8_t>(vector))) << vector;
  }
  uint16_t equipment = 0, memoryKiB = 0;
  std::memcpy(&equipment, &host_.memory[0x410], 2);
  std::memcpy(&memoryKiB, &host_.memory[0x413], 2);
  EXPECT_EQ(equipment, 0x0021);
  EXPECT_EQ(memoryKiB, 639) << "below the extended BIOS data area";

  Hook(0x10, {0xB8, 0x4F, 0x00, 0xCF});  // mov ax, 004Fh; iret
  EXPECT_FALSE(cpu_.IsSystemVector(0x10));
  emu::Registers regs;
  regs.eax = 0x4F00;
  ASSERT_TRUE(cpu_.Interrupt(0x10, regs).Ok());
  EXPECT_EQ(regs.eax, 0x004Fu);
  EXPECT_EQ(regs.eflags & emu::flags::kCarry, 0u);

  Hook(0x10, {0xF9, 0xCA, 0x02, 0x00});  // stc; retf 2
  ASSERT_TRUE(cpu_.Interrupt(0x10, regs).Ok());
  EXPECT_NE(regs.eflags & emu::flags::kCarry, 0u);
}

struct ServiceCase {
  const char* what;
  Code program;
  std::function<void(const emu::Registers&, const FakeHost&)> check;
};

uint8_t Ah(const emu::Registers& regs) { return static_cast<uint8_t>(regs.eax >> 8); }
bool Carry(const emu::Registers& regs) { return (regs.eflags & emu::flags::kCarry) != 0; }

TEST_F(RealModeMachineTest, TheSystemBiosAnswersFromItsModelOfThePlatform) {
  const ServiceCase cases[] = {
      {"PCI BIOS installation check", kPciInstallationCheck,
       [](const emu::Registers& r, const FakeHost&) {
         EXPECT_EQ(r.eax & 0xFFFF, 0x0001u);
         EXPECT_EQ(r.ebx & 0xFFFF, 0x0210u);
         EXPECT_EQ(r.edx, 0x20494350u);
         EXPECT_EQ(r.ecx & 0xFF, 0u);
         EXPECT_FALSE(Carry(r));
       }},
      {"read a dword",
       {0xB8, 0x0A, 0xB1, 0xBB, 0x10, 0x00, 0xBF, 0x00, 0x00, 0xCD, 0x1A, 0xCB},
       [](const emu::Registers& r, const FakeHost&) {
         EXPECT_EQ(r.ecx, FakeHost::kFunctionIds);
         EXPECT_FALSE(Carry(r));
       }},
      {"find the device",
       {0xB8, 0x02, 0xB1, 0xB9, 0x11, 0x11, 0xBA, 0x34, 0x12, 0x31, 0xF6, 0xCD, 0x1A, 0xCB},
       [](const emu::Registers& r, const FakeHost&) {
         EXPECT_EQ(r.ebx & 0xFFFF, FakeHost::kFunction);
         EXPECT_EQ(Ah(r), 0);
       }},
      {"find the class",
       {0xB8, 0x03, 0xB1, 0x66, 0xB9, 0x00, 0x00, 0x03, 0x00, 0x31, 0xF6, 0xCD, 0x1A, 0xCB},
       [](const emu::Registers& r, const FakeHost&) { EXPECT_EQ(r.ebx & 0xFFFF, FakeHost::kFunction); }},
      {"an unaligned dword",
       {0xB8, 0x0A, 0xB1, 0xBB, 0x10, 0x00, 0xBF, 0x02, 0x00, 0xCD, 0x1A, 0xCB},
       [](const emu::Registers& r, const FakeHost&) {
         EXPECT_EQ(Ah(r), 0x87);
         EXPECT_TRUE(Carry(r));
       }},
      {"a function that is not there",
       {0xB8, 0x09, 0xB1, 0xBB, 0x18, 0x00, 0xBF, 0x00, 0x00, 0xCD, 0x1A, 0xCB},
       [](const emu::Registers& r, const FakeHost&) { EXPECT_EQ(r.ecx & 0xFFFF, 0xFFFFu); }},
      {"write a dword",
       {0xB8, 0x0D, 0xB1, 0xBB, 0x10, 0x00, 0xBF, 0x40, 0x00, 0x66, 0xB9, 0x00, 0x00, 0x00, 0xFD, 0xCD, 0x1A, 0xCB},
       [](const emu::Registers& r, const FakeHost& host) {
         uint32_t written = 0;
         std::memcpy(&written, &host.config[0x40], 4);
         EXPECT_EQ(written, 0xFD000000u);
         EXPECT_FALSE(Carry(r));
       }},
      {"INT 15h, a function it does not have",
       {0xB8, 0x00, 0xC0, 0xCD, 0x15, 0xCB},
       [](const emu::Registers& r, const FakeHost&) {
         EXPECT_EQ(Ah(r), 0x86);
         EXPECT_TRUE(Carry(r));
       }},
      {"INT 1Ah AH=01h sets the tick count AH=00h reads",
       {0xB9, 0x12, 0x00,  // mov cx, 12h
        0xBA, 0x56, 0x34,  // mov dx, 3456h
        0xB4, 0x01,        // mov ah, 1
        0xCD, 0x1A,        // int 1Ah
        0xB4, 0x00,        // mov ah, 0
        0xCD, 0x1A,        // int 1Ah
        0xCB},             // retf
       [](const emu::Registers& r, const FakeHost&) {
         EXPECT_EQ(r.ecx & 0xFFFF, 0x0012u);
         EXPECT_EQ(r.edx & 0xFFFF, 0x3456u);
         EXPECT_EQ(r.eax & 0xFF, 0u) << "no midnight";
         EXPECT_FALSE(Carry(r));
       }},
      {"INT 1Ah AH=03h sets the real-time clock, AH=02h reads it",
       {0xB9, 0x34, 0x12,  // mov cx, 1234h: 12:34
        0xB6, 0x56,        // mov dh, 56h: 56 s
        0xB4, 0x03,        // mov ah, 3
        0xCD, 0x1A,        // int 1Ah
        0x31, 0xC9,        // xor cx, cx
        0x31, 0xD2,        // xor dx, dx
        0xB4, 0x02,        // mov ah, 2
        0xCD, 0x1A,        // int 1Ah
        0xCB},             // retf
       [](const emu::Registers& r, const FakeHost&) {
         EXPECT_EQ(r.ecx & 0xFFFF, 0x1234u);
         EXPECT_EQ(r.edx & 0xFFFF, 0x5600u);
         EXPECT_FALSE(Carry(r));
       }},
      {"INT 11h",
       {0xCD, 0x11, 0xCB},
       [](const emu::Registers& r, const FakeHost&) { EXPECT_EQ(r.eax & 0xFFFF, 0x0021u); }},
      {"INT 12h",
       {0xCD, 0x12, 0xCB},
       [](const emu::Registers& r, const FakeHost&) { EXPECT_EQ(r.eax & 0xFFFF, 639u); }},
      // A handler chaining to the previous one: PUSHF and a far call through
      // the saved vector reach the same service.
      {"chained with PUSHF and CALL FAR",
       {0x31, 0xD2, 0x8E, 0xDA, 0xB8, 0x01, 0xB1, 0x9C, 0xFF, 0x1E, 0x68, 0x00, 0xCB},
       [](const emu::Registers& r, const FakeHost&) { EXPECT_EQ(r.edx, 0x20494350u); }},
  };
  for (const ServiceCase& each : cases) {
    SCOPED_TRACE(each.what);
    emu::Registers regs;
    emu::CallResult result = Call(each.program, regs);
    ASSERT_TRUE(result.Ok()) << result.message;
    each.check(regs, host_);
  }
}

// INT 15h AH=87h, the way a real-mode ROM writes above 1 MiB: the block is
// copied through the same memory map the ROM's own accesses go through.
TEST_F(RealModeMachineTest, ABlockMoveCopiesBetweenTheDescriptorsBases) {
  constexpr uint32_t kTable = 0x30000;
  constexpr uint32_t kSource = 0x31000;
  // mov ax, 3000h; mov es, ax; xor si, si; mov cx, <words>; mov ah, 87h; int 15h; retf
  auto program = [](uint16_t words) {
    return Code{
        0xB8, 0x00, 0x30, 0x8E, 0xC0, 0x31, 0xF6, 0xB9, static_cast<uint8_t>(words), static_cast<uint8_t>(words >> 8),
        0xB4, 0x87, 0xCD, 0x15, 0xCB};
  };
  auto descriptor = [this](uint32_t at, uint32_t base) {
    const uint8_t bytes[8] = {
        0xFF, 0xFF, static_cast<uint8_t>(base),      static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(base >> 16),
        0x93, 0x00, static_cast<uint8_t>(base >> 24)};
    std::memcpy(&host_.memory[kTable + at], bytes, sizeof bytes);
  };
  for (uint32_t i = 0; i < 64; ++i) host_.memory[kSource + i] = static_cast<uint8_t>(0xA0 + i);
  descriptor(0x10, kSource);
  struct Case {
    const char* what;
    uint32_t destination;
    uint16_t words;
    bool copied;
  } const cases[] = {
      {"to the device above 1 MiB, unaligned", FakeHost::kDevice + 0x101, 31, true},
      {"to plain memory", 0x40000, 32, true},
      {"to where nothing answers", 0xE0000000, 8, false},
      {"more than 64 KiB", 0x40000, 0x8001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    descriptor(0x18, c.destination);
    emu::Registers regs;
    emu::CallResult result = Call(program(c.words), regs);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(Ah(regs), c.copied ? 0x00 : 0x02);
    EXPECT_EQ(Carry(regs), !c.copied);
    if (!c.copied) continue;
    const uint8_t* at = c.destination >= FakeHost::kDevice ? &host_.device[c.destination - FakeHost::kDevice]
                                                           : &host_.memory[c.destination];
    EXPECT_EQ(std::memcmp(at, &host_.memory[kSource], c.words * 2u), 0);
  }
}

// An INT 10h handler that answers 4F01h with the 256-byte block at CS:200h
// and counts 4F02h calls at CS:40h, keeping the last BX at CS:42h.
const Code kVbeHandler = {0x3D, 0x01, 0x4F,        // cmp ax, 4F01h
                          0x75, 0x11,              // jne set
                          0x1E, 0x0E, 0x1F,        // push ds; push cs; pop ds
                          0xBE, 0x00, 0x02,        // mov si, 200h
                          0xB9, 0x80, 0x00,        // mov cx, 128
                          0xFC, 0xF3, 0xA5,        // cld; rep movsw
                          0x1F,                    // pop ds
                          0xB8, 0x4F, 0x00, 0xCF,  // mov ax, 004Fh; iret
                          // set:
                          0x2E, 0xFF, 0x06, 0x40, 0x00,  // inc word [cs:40h]
                          0x2E, 0x89, 0x1E, 0x42, 0x00,  // mov [cs:42h], bx
                          0xB8, 0x4F, 0x00, 0xCF};       // mov ax, 004Fh; iret

// A VBE mode set that would have the ROM clear a linear frame buffer is
// made with BX bit 15 (don't clear) and the host clears the frame buffer
// the ROM's mode information describes; anything else goes to the ROM as
// the caller made it.
TEST_F(RealModeMachineTest, TheHostClearsALinearFrameBufferForTheRom) {
  Hook(0x10, kVbeHandler);
  struct Case {
    const char* what;
    uint16_t bx;
    uint16_t attributes;
    uint8_t model;
    uint16_t pitch, linearPitch, height;
    uint32_t base;
    std::vector<uint16_t> romSaw;  // BX of each 4F02h call the ROM got
    uint32_t cleared;              // bytes from base zeroed by the host
  } const cases[] = {
      {"a direct-colour mode", 0x4112, 0x9B, 6, 64, 0, 16, FakeHost::kDevice + 0x100, {0xC112}, 1024},
      {"the VBE 3.0 linear pitch", 0x4112, 0x9B, 4, 64, 96, 16, FakeHost::kDevice, {0xC112}, 1536},
      {"no linear frame buffer in the block", 0x4112, 0x1B, 6, 64, 0, 16, FakeHost::kDevice, {0x4112}, 0},
      {"a planar mode", 0x4112, 0x9B, 3, 64, 0, 16, FakeHost::kDevice, {0x4112}, 0},
      {"a frame buffer that runs past the device",
       0x4112,
       0x9B,
       6,
       64,
       0,
       128,
       FakeHost::kDevice + 0x800,
       {0xC112},
       0x800},
      {"a frame buffer the host does not decode", 0x4112, 0x9B, 6, 64, 0, 16, 0xE0000000, {0xC112, 0x4112}, 0},
      {"the caller's own don't-clear", 0xC112, 0x9B, 6, 64, 0, 16, FakeHost::kDevice, {0xC112}, 0},
      {"a banked mode", 0x0112, 0x9B, 6, 64, 0, 16, FakeHost::kDevice, {0x0112}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* block = &host_.memory[kCodeBase + 0x200];
    std::memset(block, 0, 256);
    std::memcpy(block + 0x00, &c.attributes, 2);
    std::memcpy(block + 0x10, &c.pitch, 2);
    std::memcpy(block + 0x14, &c.height, 2);
    block[0x1B] = c.model;
    std::memcpy(block + 0x28, &c.base, 4);
    std::memcpy(block + 0x32, &c.linearPitch, 2);
    std::memset(&host_.memory[kCodeBase + 0x40], 0, 4);
    host_.device.fill(0xEE);
    host_.fills = 0;

    emu::Registers regs;
    regs.eax = 0x4F02;
    regs.ebx = c.bx;
    emu::CallResult result = cpu_.Interrupt(0x10, regs);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(regs.eax & 0xFFFF, 0x004Fu);
    EXPECT_EQ(regs.ebx & 0xFFFF, c.bx) << "the caller's BX";
    uint16_t calls = 0, lastBx = 0;
    std::memcpy(&calls, &host_.memory[kCodeBase + 0x40], 2);
    std::memcpy(&lastBx, &host_.memory[kCodeBase + 0x42], 2);
    EXPECT_EQ(calls, c.romSaw.size());
    EXPECT_EQ(lastBx, c.romSaw.back());
    EXPECT_EQ(host_.fills, c.cleared != 0 ? 1u : 0u);
    if (c.cleared != 0) {
      const uint32_t from = c.base - FakeHost::kDevice;
      EXPECT_EQ(std::count(&host_.device[from], &host_.device[from + c.cleared], 0), c.cleared);
      if (from + c.cleared < host_.device.size()) {
        EXPECT_EQ(host_.device[from + c.cleared], 0xEE) << "cleared past the frame buffer";
      }
    }
  }
}

TEST_F(RealModeMachineTest, TheStubsAreWrittenAfreshForEveryCall) {
  emu::Registers regs;
  ASSERT_TRUE(Call(kScribbleOverStubs, regs).Ok());
  emu::CallResult result = Call(kPciInstallationCheck, regs);
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_EQ(regs.edx, 0x20494350u);
}

struct StopCase {
  const char* what;
  Code program;
  StopReason reason;
  const char* message;
};

TEST_F(RealModeMachineTest, EveryWayOutOfTheMapOrTheBudgetStopsTheCallAndTheNextOneWorks) {
  const StopCase cases[] = {
      {"an endless loop", {0xEB, 0xFE}, StopReason::Budget, "100000 instructions at 2000:0000"},
      {"a 4-billion-byte REP STOSB",
       {0x31, 0xC0, 0x8E, 0xC0, 0x66, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF,
        0x66, 0xBF, 0x00, 0x00, 0x01, 0x00, 0x67, 0xF3, 0xAA, 0xCB},
       StopReason::Budget,
       "100000 data accesses at 2000:0010"},
      {"UD2", {0x90, 0x0F, 0x0B}, StopReason::InvalidOpcode, "invalid opcode 0F 0B"},
      {"an undefined opcode", {0xFF, 0xFF}, StopReason::InvalidOpcode, "invalid opcode FF FF"},
      {"a division by zero", {0x31, 0xC0, 0xF6, 0xF0}, StopReason::Fault, "processor exception 00h"},
      {"a read above the devices",
       {0x31, 0xC0, 0x8E, 0xD8, 0x66, 0xBE, 0x00, 0x00, 0x00, 0x80, 0x67, 0x8A, 0x06, 0xCB},
       StopReason::OutsideMap,
       "read of 1 byte at 80000000h, where nothing answers at 2000:000A"},
      {"a write above the devices",
       {0x31, 0xC0, 0x8E, 0xD8, 0x66, 0xBE, 0x00, 0x00, 0x00, 0x80, 0x67, 0x66, 0x89, 0x06, 0xCB},
       StopReason::OutsideMap,
       "write of 4 bytes at 80000000h"},
      {"a jump past 1 MiB",
       {0xEA, 0x10, 0x00, 0xFF, 0xFF},
       StopReason::OutsideMap,
       "instruction fetch of 1 byte at 00100000h"},
      {"HLT", {0xFA, 0xF4}, StopReason::Halted, "halted at 2000:0001"},
      {"a loop on RDTSC",
       {0x0F, 0x31,   // rdtsc
        0xEB, 0xFC},  // jmp short back to it
       StopReason::Budget,
       "100000 instructions at 2000:0000, reading the time-stamp counter"},
      {"polling a port of the card",
       {0xBA, 0xDA, 0x03,  // mov dx, 3DAh
        0xEC,              // in al, dx
        0xEB, 0xFD},       // jmp short back to the IN
       StopReason::Budget,
       ", polling port 3DAh"},
      // mov eax, cr0; or eax, 80000001h; mov cr0, eax: refused, the MOV named.
      {"paging",
       {0x0F, 0x20, 0xC0, 0x66, 0x0D, 0x01, 0x00, 0x00, 0x80, 0x0F, 0x22, 0xC0, 0xCB},
       StopReason::Unsupported,
       "paging (MOV CR0 setting CR0.PG, 80000001h) at 2000:0009"},
  };
  for (const StopCase& each : cases) {
    SCOPED_TRACE(each.what);
    emu::Registers regs;
    regs.eax = 0xAAAA5555;
    regs.esi = 0x1234;
    emu::CallResult result = Call(each.program, regs);
    EXPECT_EQ(result.reason, each.reason) << result.message;
    EXPECT_THAT(result.message, testing::HasSubstr(each.message));
    EXPECT_EQ(regs.eax, 0xAAAA5555u) << "a failed call leaves the caller's registers";
    EXPECT_EQ(regs.esi, 0x1234u);
    emu::CallResult next = Call(kReturnRegisters, regs);
    EXPECT_TRUE(next.Ok()) << next.message;
    EXPECT_EQ(regs.eax, 0x12345678u);
  }
}

// The host's clock is the one a ROM waits on: INT 15h AH=86h lets the time
// pass (on the virtual clock at once), the BIOS tick count and RDTSC count
// it, and a wait past the call's time limit ends the call at the limit.
TEST_F(RealModeMachineTest, WaitsTheTickCountAndTheTimestampCounterRunOnTheHostsClock) {
  const Code wait1ms = {0xB9, 0x00, 0x00,  // mov cx, 0
                        0xBA, 0xE8, 0x03,  // mov dx, 1000
                        0xB4, 0x86,        // mov ah, 86h
                        0xCD, 0x15,        // int 15h
                        0xCB};             // retf
  emu::Registers regs;
  emu::CallResult result = Call(wait1ms, regs);
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_FALSE(Carry(regs));
  EXPECT_EQ(Ah(regs), 0);
  EXPECT_EQ(result.services.waits, 1u);
  EXPECT_EQ(result.services.waitedNanoseconds, 1'000'000u);
  EXPECT_EQ(result.nanoseconds, 1'000'000u + result.instructions * emu::VirtualClock::kNanosecondsPerInstruction);

  const Code timestamp = {0x0F, 0x31,        // rdtsc
                          0x66, 0x89, 0xC6,  // mov esi, eax
                          0xB9, 0x00, 0x00,  // mov cx, 0
                          0xBA, 0xE8, 0x03,  // mov dx, 1000
                          0xB4, 0x86,        // mov ah, 86h
                          0xCD, 0x15,        // int 15h
                          0x0F, 0x31,        // rdtsc
                          0x66, 0x29, 0xF0,  // sub eax, esi
                          0xCB};             // retf
  ASSERT_TRUE(Call(timestamp, regs).Ok());
  EXPECT_EQ(regs.eax, emu::kTimestampHz / 1000 + 7) << "1 ms at 10 MHz, and the seven instructions between";

  cpu_.ResetPlatformState();             // the time of day from midnight
  const Code ticks = {0xB9, 0x01, 0x00,  // mov cx, 1
                      0xBA, 0xB0, 0xAD,  // mov dx, 0ADB0h: 110 ms
                      0xB4, 0x86,        // mov ah, 86h
                      0xCD, 0x15,        // int 15h
                      0xB4, 0x00,        // mov ah, 0
                      0xCD, 0x1A,        // int 1Ah
                      0xCB};             // retf
  ASSERT_TRUE(Call(ticks, regs).Ok());
  EXPECT_EQ(regs.edx & 0xFFFF, 2u) << "two ticks of 54.9 ms";
  EXPECT_EQ(regs.eax & 0xFF, 0u) << "no midnight";
  uint32_t bda = 0;
  std::memcpy(&bda, &host_.memory[0x46C], 4);
  EXPECT_EQ(bda, 0u) << "the BIOS data area is brought up to date when the ROM reads it, not before";

  cpu_.SetBudget({.instructions = 100'000, .dataAccesses = 100'000, .milliseconds = 100});
  const Code forever = {0xB9, 0xFF, 0xFF,  // mov cx, 0FFFFh
                        0xBA, 0xFF, 0xFF,  // mov dx, 0FFFFh
                        0xB4, 0x86,        // mov ah, 86h
                        0xCD, 0x15,        // int 15h
                        0xCB};             // retf
  result = Call(forever, regs);
  EXPECT_EQ(result.reason, StopReason::Budget);
  EXPECT_STREQ(result.message, "the time limit of 100 ms in INT 15h AH=86h called from 2000:000A, waiting 4294.9 s");
  EXPECT_EQ(result.services.waitedNanoseconds, 100'000'000u - 4 * emu::VirtualClock::kNanosecondsPerInstruction)
      << "up to the limit";
}

TEST_F(RealModeMachineTest, ABudgetIsCountedPerCall) {
  emu::Registers regs;
  cpu_.SetBudget({.instructions = 2, .dataAccesses = 100});
  EXPECT_EQ(Call(kReturnRegisters, regs).reason, StopReason::Budget);
  cpu_.SetBudget({.instructions = 3, .dataAccesses = 100});
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Call(kReturnRegisters, regs).Ok());
  }
}

TEST(RealModeMachineSetUp, APrivateAreaWithoutHostMemoryLeavesNoProcessor) {
  class NoLowPages final : public emu::EmuHost {
    uint8_t* RealModePage(uint32_t) override { return nullptr; }
    bool Read(uint32_t, unsigned, uint32_t&) override { return false; }
    bool Write(uint32_t, unsigned, uint32_t) override { return false; }
    uint32_t FillMemory(uint32_t, uint32_t, uint8_t) override { return 0; }
    uint32_t In(uint16_t, unsigned) override { return 0xFFFFFFFF; }
    void Out(uint16_t, unsigned, uint32_t) override {}
    bool PciConfigRead(emu::PciBdf, uint8_t, unsigned, uint32_t&) override { return false; }
    bool PciConfigWrite(emu::PciBdf, uint8_t, unsigned, uint32_t) override { return false; }
    uint8_t PciLastBus() override { return 0; }
    emu::PciBdf CardBdf() override { return 0; }
  } host;
  emu::VirtualClock clock;
  emu::RealModeMachine cpu(host, clock);
  EXPECT_FALSE(cpu.Ready());
  emu::Registers regs;
  EXPECT_EQ(cpu.FarCall(0x2000, 0, regs).reason, StopReason::NotReady);
}

}  // namespace
}  // namespace emu_test
