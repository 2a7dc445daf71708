/*
 * The part of <string.h> the x86 emulator uses on the UEFI target. memcpy
 * and memset come from the image's compiler support object (the same one
 * the driver links); strcat from the shim (libc.c).
 *
 * A freestanding build does not treat memcpy and memset as the compiler's
 * own, so each of the short fixed copies the emulator makes for every
 * instruction (its disassembly text, segment prefixes) would be a call into
 * the byte-by-byte routine. Through the builtins a copy of a known small
 * size becomes a few moves; any other still calls the routine.
 */
#ifndef X86EMU_SHIM_STRING_H
#define X86EMU_SHIM_STRING_H

#include <stddef.h>

void *memcpy(void *destination, const void *source, size_t length);
void *memset(void *buffer, int value, size_t length);
char *strcat(char *destination, const char *source);

#define memcpy(destination, source, length) __builtin_memcpy((destination), (source), (length))
#define memset(buffer, value, length) __builtin_memset((buffer), (value), (length))

#endif
