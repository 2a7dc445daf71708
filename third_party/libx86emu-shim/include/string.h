/*
 * The part of <string.h> the x86 emulator uses on the UEFI target. memcpy
 * and memset come from the image's compiler support object (the same one
 * the driver links); strcat from the shim (libc.c).
 */
#ifndef X86EMU_SHIM_STRING_H
#define X86EMU_SHIM_STRING_H

#include <stddef.h>

void *memcpy(void *destination, const void *source, size_t length);
void *memset(void *buffer, int value, size_t length);
char *strcat(char *destination, const char *source);

#endif
