/*
 * The part of <stdlib.h> the x86 emulator uses on the UEFI target: heap
 * allocation, served from the allocator the host installs (allocator.c).
 */
#ifndef X86EMU_SHIM_STDLIB_H
#define X86EMU_SHIM_STDLIB_H

#include <stddef.h>

void *malloc(size_t size);
void *calloc(size_t count, size_t size);
void free(void *block);

#endif
