; A wait that never ends within the call: 40:6C polled for the count just
; before its present one, a day away. The call must be stopped within the
; time limit, naming the tick count.
%define TEST_NAME 'spin-ticks'
%define NO_VBE
%include "vbe_rom.inc"

test_step:
    push ds
    mov ax, 0x40
    mov ds, ax
    mov eax, [0x6C]
    dec eax
.wait:
    cmp eax, [0x6C]
    jne .wait
    pop ds
    ret

ROM_END
