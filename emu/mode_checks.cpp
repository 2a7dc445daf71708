// What the processor refuses of protected mode, asked by the emulator
// before it takes the step: paging, task switches, virtual-8086 mode,
// privilege levels other than 0, local descriptor tables. Each refusal
// names the feature and the instruction that asked for it. Loads the part
// would fault on (a null or data selector for CS, a null SS) stop the call
// as the fault they are. The switches between real and protected mode are
// counted for the call's report.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <x86emu.h>

#include "emu/real_mode_machine.h"

namespace emu {
namespace {

constexpr unsigned kLdtRegister = 8;  // the check's index for LLDT
constexpr uint16_t kRplMask = 3;
constexpr uint16_t kIndexMask = static_cast<uint16_t>(~7u);  // a selector's table index
constexpr unsigned kCodeBytes = 8;

const char* const kSegmentNames[] = {"ES", "CS", "SS", "DS", "FS", "GS"};

struct Verdict {
  StopReason reason = StopReason::Returned;  // Returned: let it happen
  char text[120] = {};
};

Verdict Refusal(StopReason reason, const char* format, ...) __attribute__((format(printf, 2, 3)));
Verdict Refusal(StopReason reason, const char* format, ...) {
  Verdict verdict;
  verdict.reason = reason;
  va_list args;
  va_start(args, format);
  std::vsnprintf(verdict.text, sizeof verdict.text, format, args);
  va_end(args);
  return verdict;
}

Verdict CheckCodeSegment(const char* instruction, uint16_t selector, const descr_t* d) {
  if (d == nullptr) {
    if ((selector & kIndexMask) != 0) return {};  // outside the table: the emulator raises #GP
    return Refusal(StopReason::Fault, "general protection: a null selector for CS (%s %04Xh)", instruction,
                   unsigned{selector});
  }
  if (!d->seg) {
    if (d->c_gate) return Refusal(StopReason::Unsupported, "a call gate (%s %04Xh)", instruction, selector);
    if (d->tss || d->t_gate) {
      return Refusal(StopReason::Unsupported, "a task switch (%s %04Xh)", instruction, selector);
    }
    return {};  // another system descriptor: the emulator raises #GP
  }
  if (!d->x) {
    return Refusal(StopReason::Fault, "general protection: a data segment for CS (%s %04Xh)", instruction, selector);
  }
  const unsigned level = (selector & kRplMask) > d->dpl ? (selector & kRplMask) : d->dpl;
  if (level != 0) {
    return Refusal(StopReason::Unsupported, "a change to privilege level %u (%s %04Xh)", level, instruction, selector);
  }
  return {};
}

Verdict CheckStackSegment(const char* instruction, uint16_t selector, const descr_t* d) {
  if (d == nullptr) {
    if ((selector & kIndexMask) != 0) return {};
    return Refusal(StopReason::Fault, "general protection: a null selector for SS (%s %04Xh)", instruction, selector);
  }
  const unsigned level = (selector & kRplMask) > d->dpl ? (selector & kRplMask) : d->dpl;
  if (d->seg && level != 0) {
    return Refusal(StopReason::Unsupported, "a stack of privilege level %u (%s %04Xh)", level, instruction, selector);
  }
  return {};
}

}  // namespace

int RealModeMachine::OnCheck(unsigned what, unsigned index, uint32_t value, const void* descriptor) {
  char instruction[32];
  InstructionName(instruction, sizeof instruction);
  Verdict verdict;
  switch (what) {
    case X86EMU_CHECK_CR:
      if (index != 0) break;
      if ((value & cr0::kPaging) != 0) {
        verdict = Refusal(StopReason::Unsupported, "paging (%s setting CR0.PG, %08Xh)", instruction, value);
        break;
      }
      if ((value & cr0::kProtectionEnable) != (cpu_->x86.R_CR0 & cr0::kProtectionEnable)) {
        if ((value & cr0::kProtectionEnable) != 0) {
          ++services_.protectedModeEntries;
        } else {
          ++services_.realModeReturns;
        }
      }
      break;
    case X86EMU_CHECK_SEGMENT: {
      const auto* d = static_cast<const descr_t*>(descriptor);
      const auto selector = static_cast<uint16_t>(value);
      if (index == kLdtRegister) {
        verdict = Refusal(StopReason::Unsupported, "a local descriptor table (%s %04Xh)", instruction, selector);
      } else if (index == R_CS_INDEX) {
        verdict = CheckCodeSegment(instruction, selector, d);
      } else if (index == R_SS_INDEX) {
        verdict = CheckStackSegment(instruction, selector, d);
      }
      break;
    }
    case X86EMU_CHECK_IRET:
      if ((value & flags::kVirtual8086) != 0) {
        verdict =
            Refusal(StopReason::Unsupported, "virtual-8086 mode (%s with EFLAGS.VM set, %08Xh)", instruction, value);
      } else if ((value & flags::kNestedTask) != 0) {
        verdict = Refusal(StopReason::Unsupported, "a task return (%s with EFLAGS.NT set, %08Xh)", instruction, value);
      }
      break;
    default: break;
  }
  return verdict.reason == StopReason::Returned ? 0 : Refuse(verdict.reason, verdict.text);
}

int RealModeMachine::Refuse(StopReason reason, const char* what) {
  Describe("%s", what);
  Stop(reason);
  return 1;
}

// The mnemonic of the instruction at CS:EIP as it started, for the few
// that load CS, SS, a control register or the LDT: "JMP FAR", "MOV CR0",
// "IRETD", ...
void RealModeMachine::InstructionName(char* text, unsigned size) {
  uint8_t code[kCodeBytes] = {};
  if (!ReadPhysical(cpu_->x86.R_CS_BASE + cpu_->x86.saved_eip, code, sizeof code)) {
    std::snprintf(text, size, "an instruction");
    return;
  }
  bool wide = (cpu_->x86.R_CS_ACC & 0x400) != 0;  // the code segment's default size
  unsigned at = 0;
  for (; at < kCodeBytes - 3; ++at) {
    const uint8_t prefix = code[at];
    if (prefix == 0x66) {
      wide = !wide;
    } else if (prefix != 0x26 && prefix != 0x2E && prefix != 0x36 && prefix != 0x3E && prefix != 0x64 &&
               prefix != 0x65 && prefix != 0x67 && prefix != 0xF0 && prefix != 0xF2 && prefix != 0xF3) {
      break;
    }
  }
  const uint8_t op = code[at];
  const uint8_t next = code[at + 1];
  const unsigned reg = next >> 3 & 7;
  const char* name = nullptr;
  switch (op) {
    case 0xEA: name = "JMP FAR"; break;
    case 0x9A: name = "CALL FAR"; break;
    case 0xFF: name = reg == 3 ? "CALL FAR" : reg == 5 ? "JMP FAR" : nullptr; break;
    case 0xCA:
    case 0xCB: name = "RETF"; break;
    case 0xCF: name = wide ? "IRETD" : "IRET"; break;
    case 0x07: name = "POP ES"; break;
    case 0x17: name = "POP SS"; break;
    case 0x1F: name = "POP DS"; break;
    case 0xC4: name = "LES"; break;
    case 0xC5: name = "LDS"; break;
    case 0x8E:
      if (reg < 6) {
        std::snprintf(text, size, "MOV %s", kSegmentNames[reg]);
        return;
      }
      break;
    case 0x0F:
      switch (next) {
        case 0xA1: name = "POP FS"; break;
        case 0xA9: name = "POP GS"; break;
        case 0xB2: name = "LSS"; break;
        case 0xB4: name = "LFS"; break;
        case 0xB5: name = "LGS"; break;
        case 0x22: std::snprintf(text, size, "MOV CR%u", code[at + 2] >> 3 & 7); return;
        case 0x01: name = (code[at + 2] >> 3 & 7) == 6 ? "LMSW" : nullptr; break;
        case 0x00: name = (code[at + 2] >> 3 & 7) == 2 ? "LLDT" : nullptr; break;
        default: break;
      }
      break;
    default: break;
  }
  if (name != nullptr) {
    std::snprintf(text, size, "%s", name);
  } else {
    std::snprintf(text, size, "the instruction %02X %02X", op, next);
  }
}

}  // namespace emu
