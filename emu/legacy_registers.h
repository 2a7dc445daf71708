// The Legacy BIOS protocol's register block (EFI_IA32_REGISTER_SET) and the
// core's own: what every host's Int86 converts between. Header-only and
// freestanding, for the simulated platform and the UEFI provider alike.
#pragma once

#include "efi/protocols/legacy_bios.h"
#include "emu/registers.h"
#include "hw/video_bios.h"

namespace emu {

// An interrupt's caller passes no flags; CS, IP, SS and SP are the call's.
inline Registers FromIa32(const EFI_IA32_REGISTER_SET& regs) {
  Registers out;
  out.eax = regs.E.EAX;
  out.ebx = regs.E.EBX;
  out.ecx = regs.E.ECX;
  out.edx = regs.E.EDX;
  out.esi = regs.E.ESI;
  out.edi = regs.E.EDI;
  out.ebp = regs.E.EBP;
  out.eflags = 0;
  out.ds = regs.E.DS;
  out.es = regs.E.ES;
  out.fs = regs.E.FS;
  out.gs = regs.E.GS;
  return out;
}

inline void ToIa32(const Registers& in, EFI_IA32_REGISTER_SET& regs) {
  regs.E.EAX = in.eax;
  regs.E.EBX = in.ebx;
  regs.E.ECX = in.ecx;
  regs.E.EDX = in.edx;
  regs.E.ESI = in.esi;
  regs.E.EDI = in.edi;
  regs.E.EBP = in.ebp;
  static_assert(sizeof regs.E.EFlags == sizeof in.eflags);
  __builtin_memcpy(&regs.E.EFlags, &in.eflags, sizeof in.eflags);
  regs.E.DS = in.ds;
  regs.E.ES = in.es;
  regs.E.FS = in.fs;
  regs.E.GS = in.gs;
}

// A call that did not do its job, as a BIOS reports one: carry set, and a
// VBE function (AH = 4Fh) answers AX = 014Fh, "function call failed".
inline void MarkFailed(EFI_IA32_REGISTER_SET& regs) {
  if (regs.H.AH == VBE_FUNCTION_AH) {
    regs.X.AX = VBE_RETURN_FAILED;
  }
  regs.X.Flags.CF = 1;
}

}  // namespace emu
