/*
 * malloc, calloc and free for the x86 emulator in a UEFI image, served by
 * the allocator the host installs (on firmware: the boot-services pool).
 * The shim itself knows nothing of UEFI.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "x86emu_shim.h"

/* Zero-initialised: no allocator until the host installs one. */
static struct {
  x86emu_shim_allocate_t allocate;
  x86emu_shim_release_t release;
} shim_allocator;

void x86emu_shim_set_allocator(x86emu_shim_allocate_t allocate, x86emu_shim_release_t release) {
  if (allocate == NULL || release == NULL) {
    allocate = NULL;
    release = NULL;
  }
  shim_allocator.allocate = allocate;
  shim_allocator.release = release;
}

void *malloc(size_t size) {
  if (shim_allocator.allocate == NULL) {
    return NULL;
  }
  /* A zero-byte request still gets a unique block that free() accepts,
   * whatever the pool makes of a request for nothing. */
  return shim_allocator.allocate(size != 0 ? size : 1);
}

void *calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    return NULL;
  }
  void *block = malloc(count * size);
  if (block != NULL) {
    memset(block, 0, count * size);
  }
  return block;
}

void free(void *block) {
  if (block != NULL && shim_allocator.release != NULL) {
    shim_allocator.release(block);
  }
}
