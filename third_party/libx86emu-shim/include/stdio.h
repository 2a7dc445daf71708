/*
 * The part of <stdio.h> the x86 emulator uses on the UEFI target: only the
 * formatter behind its log buffer. There is no console here; the shim's
 * vsnprintf formats nothing (see libc.c).
 */
#ifndef X86EMU_SHIM_STDIO_H
#define X86EMU_SHIM_STDIO_H

#include <stdarg.h>
#include <stddef.h>

int vsnprintf(char *buffer, size_t size, const char *format, va_list args);

#endif
