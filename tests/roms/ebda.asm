; Base memory as a PC BIOS leaves it: the extended BIOS data area's segment
; at 40:0Eh, its size in KiB in its first byte, the base memory below it at
; 40:13h and INT 12h agreeing. Then the ROM takes the top 1 KiB of base
; memory for itself, the old way: 40:13h one less (INT 12h must follow),
; and fills it. At every INT 10h call it looks at the kilobyte again: were
; any of it handed to someone else (the buffers of its callers, above all),
; every VBE function fails from then on and the driver cannot use the card's
; modes.
%define TEST_NAME 'ebda'
%define RUNTIME_CHECK
%include "vbe_rom.inc"

%define FILL 0x5A

test_step:
    push es
    xor ax, ax
    mov es, ax
    REPORT 'EBDA at '
    movzx eax, word [es:0x40E]
    call report_hex
    push es
    mov es, ax
    movzx eax, byte [es:0]
    pop es
    REPORT ' of '
    call report_decimal
    REPORT ' KiB, base '
    movzx eax, word [es:0x413]
    call report_decimal
    int 0x12
    REPORT ' KiB, INT 12h '
    movzx eax, ax
    call report_decimal
    dec word [es:0x413]                ; the top kilobyte is the ROM's
    movzx eax, word [es:0x413]
    shl ax, 6                          ; its segment: KiB x 64
    mov [taken], ax
    int 0x12
    REPORT ', took 1 KiB at '
    push eax
    movzx eax, word [taken]
    call report_hex
    pop eax
    REPORT ', INT 12h '
    movzx eax, ax
    call report_decimal
    mov es, [taken]
    xor di, di
    mov al, FILL
    mov cx, 1024
    cld
    rep stosb
    pop es
    ret

runtime_check:
    pusha
    push es
    mov es, [taken]
    xor di, di
    mov al, FILL
    mov cx, 1024
    cld
    repe scasb
    mov si, runtime_intact
    je .said
    mov si, runtime_overwritten
    mov byte [vbe_broken], 1
.said:
    call runtime_text
    pop es
    popa
    ret

taken: dw 0
runtime_intact: db '; the kilobyte is intact', 0
runtime_overwritten: db '; the kilobyte was overwritten', 0

ROM_END
