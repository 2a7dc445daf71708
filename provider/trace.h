// What each ROM call cost, one line per call on a debug console port, for
// whoever profiles a ROM on a machine (QEMU's debug console, as OVMF places
// it, is port 402h). Off unless the variable "LegacyBiosProviderTrace"
// (LEGACY_BIOS_PROVIDER_TRACE_GUID, two bytes: the port, low byte first)
// names a port when the provider starts: a port the firmware does not know
// to be a debug console is never written. In the UEFI shell:
//   setvar LegacyBiosProviderTrace -guid D6C3C52D-2215-4CFA-AE29-A57DA97FCBC0 -bs =0204
//
// A line reads
//   LegacyBiosProvider: INT 10h AX=4F02h BX=4118h CX=0000h DX=0000h: AX=004Fh CF=0,
//   123456 instructions, 789 port accesses (card 780, model 9, absent 0),
//   3072 card memory accesses, 4000 data accesses, 3145728 bytes cleared by the host,
//   0 allocations, 8123 us, 8101 us on the ROM's clock,
//   PC services: timer programmed 4 times, port 61h 310 times
// (on one line; the first time is the whole call's, the host's work
// included, the second what the ROM's clock counted while it ran, and the
// PC services are those of the PC around the card it used, "none" for
// none; "model" counts the ports the PC model answered; the card's BARs
// the call left changed and that were put back follow, as in "; BARs: BAR0
// left at FFFFFFF8h, put back to C0000008h"); a failed call names its stop
// instead of AX and CF.
#pragma once

#include "efi/efi.h"
#include "efi/protocols/legacy_bios.h"
#include "emu/real_mode_machine.h"
#include "provider/firmware_host.h"
#include "provider/trace_variable.h"

namespace provider {

// Reads the variable; called once by the entry point.
void TraceSetup();
bool TraceEnabled();
// Counts one allocation of the emulator's (the pool allocator it was given
// calls this); a call's line shows those made since the previous line.
void TraceAllocation();

// One call: the registers it was made with, the host's counters from
// before it, its result (the registers afterwards for a call that
// returned) and how long it took in all.
void TraceCall(const char *What, const EFI_IA32_REGISTER_SET &Before, const EFI_IA32_REGISTER_SET &After,
               const emu::CallResult &Result, const HostCounters &HostBefore, const HostCounters &HostAfter,
               UINT64 Nanoseconds);

}  // namespace provider
