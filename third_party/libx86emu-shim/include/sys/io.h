/*
 * Port input and output as <sys/io.h> provides them on x86: one IN or OUT
 * instruction each. The emulator issues them only for ports its host marked
 * for real access (x86emu_set_io_perm with X86EMU_PERM_R or X86EMU_PERM_W)
 * and only while the processor's I/O privilege level is 3; everything else
 * goes through the host's memio handler.
 */
#ifndef X86EMU_SHIM_SYS_IO_H
#define X86EMU_SHIM_SYS_IO_H

static inline unsigned char inb(unsigned short port) {
  unsigned char value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}

static inline unsigned short inw(unsigned short port) {
  unsigned short value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(value) : "Nd"(port));
  return value;
}

static inline unsigned int inl(unsigned short port) {
  unsigned int value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

static inline void outb(unsigned char value, unsigned short port) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

static inline void outw(unsigned short value, unsigned short port) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(value), "Nd"(port));
}

static inline void outl(unsigned int value, unsigned short port) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(value), "Nd"(port));
}

#endif
