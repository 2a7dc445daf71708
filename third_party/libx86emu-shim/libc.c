/*
 * The string, formatting and clock routines the x86 emulator calls, as
 * little as a firmware image needs of them.
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

char *strcat(char *destination, const char *source) {
  char *end = destination;
  while (*end != '\0') {
    end++;
  }
  while ((*end++ = *source++) != '\0') {
  }
  return destination;
}

/*
 * The emulator formats only into its own log buffer, and only when a host
 * asked for a log. There is nowhere to show it in an image, so nothing is
 * formatted: the buffer gets an empty string and the emulator advances by
 * nothing.
 */
int vsnprintf(char *buffer, size_t size, const char *format, va_list args) {
  (void)format;
  (void)args;
  if (buffer != NULL && size > 0) {
    buffer[0] = '\0';
  }
  return 0;
}

/*
 * The emulator compares two readings to enforce its wall-clock timeout.
 * Time standing still turns that timeout off; the instruction budget
 * (max_instr) bounds a run instead.
 */
time_t time(time_t *now) {
  if (now != NULL) {
    *now = 0;
  }
  return 0;
}
