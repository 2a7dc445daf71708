; INT 15h AH=86h, the BIOS's own wait: 200,000 us (CX:DX). The carry flag
; it returns, and whether the BIOS tick count moved by at least three
; ticks (165 ms) meanwhile.
%define TEST_NAME 'int15'
%include "vbe_rom.inc"

test_step:
    xor ah, ah
    int 0x1A
    mov si, dx
    mov cx, 0x0003                     ; 200,000 = 30D40h
    mov dx, 0x0D40
    mov ah, 0x86
    int 0x15
    setc bl
    xor ah, ah
    int 0x1A
    sub dx, si
    REPORT 'waited 200000 us, CF='
    movzx eax, bl
    call report_decimal
    cmp dx, 3
    jb .short
    REPORT ', at least 3 ticks'
    ret
.short:
    REPORT ', fewer than 3 ticks'
    ret

ROM_END
