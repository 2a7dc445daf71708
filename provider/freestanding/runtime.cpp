// What C++ code needs from a runtime inside the image: operator new and
// delete over the boot-services pool (the emulation core allocates its
// saved processor state, and its host interface has a virtual destructor),
// and setjmp/longjmp for the core's way out of a stopped call.
#include <stddef.h>

#include "firmware/firmware_lib.h"

void *operator new(size_t size) { return AllocatePoolBuffer(size); }
void *operator new[](size_t size) { return AllocatePoolBuffer(size); }
void operator delete(void *block) noexcept {
  if (block != nullptr) FreePoolBuffer(block);
}
void operator delete[](void *block) noexcept {
  if (block != nullptr) FreePoolBuffer(block);
}
void operator delete(void *block, size_t) noexcept {
  if (block != nullptr) FreePoolBuffer(block);
}
void operator delete[](void *block, size_t) noexcept {
  if (block != nullptr) FreePoolBuffer(block);
}

// Buffer layout (8 bytes each): RBX RBP RDI RSI R12 R13 R14 R15, then the
// caller's RSP after the return and the return address. Argument in RCX.
extern "C" __attribute__((naked, returns_twice)) int ProviderSetJmp(unsigned long long *) {
  asm volatile(
      "movq %rbx, 0(%rcx)\n\t"
      "movq %rbp, 8(%rcx)\n\t"
      "movq %rdi, 16(%rcx)\n\t"
      "movq %rsi, 24(%rcx)\n\t"
      "movq %r12, 32(%rcx)\n\t"
      "movq %r13, 40(%rcx)\n\t"
      "movq %r14, 48(%rcx)\n\t"
      "movq %r15, 56(%rcx)\n\t"
      "leaq 8(%rsp), %rdx\n\t"
      "movq %rdx, 64(%rcx)\n\t"
      "movq (%rsp), %rdx\n\t"
      "movq %rdx, 72(%rcx)\n\t"
      "xorl %eax, %eax\n\t"
      "retq\n\t");
}

// Returns `value` (1 if it is 0) from the ProviderSetJmp that filled the
// buffer in RCX; value in EDX.
extern "C" __attribute__((naked, noreturn)) void ProviderLongJmp(unsigned long long *, int) {
  asm volatile(
      "movl %edx, %eax\n\t"
      "testl %eax, %eax\n\t"
      "jnz 1f\n\t"
      "incl %eax\n\t"
      "1:\n\t"
      "movq 0(%rcx), %rbx\n\t"
      "movq 8(%rcx), %rbp\n\t"
      "movq 16(%rcx), %rdi\n\t"
      "movq 24(%rcx), %rsi\n\t"
      "movq 32(%rcx), %r12\n\t"
      "movq 40(%rcx), %r13\n\t"
      "movq 48(%rcx), %r14\n\t"
      "movq 56(%rcx), %r15\n\t"
      "movq 64(%rcx), %rsp\n\t"
      "jmpq *72(%rcx)\n\t");
}
