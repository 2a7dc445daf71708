; Interrupts nobody models and the ones a BIOS keeps as plain IRETs: INT
; 13h (disk reset) and INT 15h AH=C0h (system configuration) must come back
; with carry set and AH = 86h, not supported; the user timer tick INT 1Ch
; with the caller's flags and registers as they went in, carry set and
; clear alike.
%define TEST_NAME 'int13'
%include "vbe_rom.inc"

test_step:
    mov ax, 0x0000
    xor dx, dx
    clc
    int 0x13
    call said
    REPORT 'INT 13h'
    call report_said
    mov ax, 0xC000
    clc
    int 0x15
    call said
    REPORT ', INT 15h AH=C0h'
    call report_said
    mov ax, 0x1234
    stc
    int 0x1C
    call said
    REPORT ', INT 1Ch'
    call report_said
    mov ax, 0x1234
    clc
    int 0x1C
    call said
    call report_said
    ret

; The carry and AX the interrupt left.
said:
    setc [carry]
    mov [ax_left], ax
    ret

; " CF=c AH=hh".
report_said:
    REPORT ' CF='
    mov al, [carry]
    add al, '0'
    call report_char
    REPORT ' AH='
    mov al, [ax_left + 1]
    call report_byte
    ret

carry: db 0
ax_left: dw 0

ROM_END
