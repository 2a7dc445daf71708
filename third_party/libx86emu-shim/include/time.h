/*
 * The part of <time.h> the x86 emulator uses on the UEFI target: the clock
 * behind its wall-clock timeout. Firmware has no cheap clock for it, so
 * time() stands still (libc.c) and runs are bounded by an instruction
 * budget (x86emu_t.max_instr with X86EMU_RUN_MAX_INSTR) instead.
 */
#ifndef X86EMU_SHIM_TIME_H
#define X86EMU_SHIM_TIME_H

typedef long long time_t;

time_t time(time_t *now);

#endif
