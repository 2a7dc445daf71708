; Two ticks of the BIOS time of day, as a ROM that waits "at least one
; full tick" does: the word at 40:6Ch polled until it changed twice; then
; INT 1Ah AH=00h, which must give the same count.
%define TEST_NAME 'ticks'
%include "vbe_rom.inc"

test_step:
    push ds
    mov ax, 0x40
    mov ds, ax
    mov bx, [0x6C]
.first:
    cmp bx, [0x6C]
    je .first
    mov bx, [0x6C]
.second:
    cmp bx, [0x6C]
    je .second
    mov esi, [0x6C]
    xor ah, ah
    int 0x1A
    pop ds
    REPORT 'two ticks seen, 40:6C '
    push cx
    push dx
    pop eax
    cmp eax, esi
    je .same
    REPORT 'differs from INT 1Ah'
    ret
.same:
    REPORT 'agrees with INT 1Ah'
    ret

ROM_END
