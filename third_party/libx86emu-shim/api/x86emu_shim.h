/*
 * What a UEFI image that links the x86 emulator must set up first.
 *
 * The emulator allocates its state (register file, I/O permission map,
 * page tables) with malloc/calloc and releases it with free. In an image
 * those calls land in the shim, which forwards them to the allocator
 * installed here; the image points it at its boot-services pool
 * (AllocatePool/FreePool). Until an allocator is installed every
 * allocation fails.
 *
 * Install the allocator once, before the first x86emu_new(), and keep it
 * until the last x86emu_done(): a block is always released through the
 * allocator that was current when it is freed.
 *
 * The shim's other choices that a host sees:
 *   - logging is off: the log formatter writes nothing, so a log buffer set
 *     with x86emu_set_log() stays empty;
 *   - time() stands still, so X86EMU_RUN_TIMEOUT never fires: bound each
 *     x86emu_run() with max_instr and X86EMU_RUN_MAX_INSTR.
 */
#ifndef X86EMU_SHIM_H
#define X86EMU_SHIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns a block of at least `size` bytes (any contents), or NULL. */
typedef void *(*x86emu_shim_allocate_t)(size_t size);
/* Releases a block `allocate` returned; never called with NULL. */
typedef void (*x86emu_shim_release_t)(void *block);

/*
 * Installs the allocator behind malloc, calloc and free. Passing NULL for
 * either removes both: later allocations fail.
 */
void x86emu_shim_set_allocator(x86emu_shim_allocate_t allocate, x86emu_shim_release_t release);

#ifdef __cplusplus
}
#endif

#endif
