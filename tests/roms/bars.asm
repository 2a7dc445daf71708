; Sizing the card's BARs the way PCI code does: all ones written, the size
; mask read back, the address written back, through the PCI BIOS
; (INT 1Ah B10Ah/B10Dh) for BAR0-BAR2 and through configuration mechanism 1
; (CF8h/CFCh) for BAR0 again. Each BAR must read its own address again
; afterwards; the frame buffer BAR0 is drawn on after the initialisation.
%define TEST_NAME 'bars'
%include "vbe_rom.inc"

%define CONFIG_ADDRESS 0xCF8
%define CONFIG_DATA 0xCFC

test_step:
    REPORT 'BAR'
    mov di, 0x10
.bar:
    mov si, bar_names
    mov ax, di
    sub ax, 0x10
    add si, ax                         ; the BAR's number, four bytes a name
    call report_text
    call size_by_bios
    call report_hex
    add di, 4
    cmp di, 0x1C
    jb .bar
    REPORT ', BAR0 by CF8h '
    call size_by_mechanism1
    call report_hex
    ret

; The BAR at DI through the PCI BIOS: its mask in EAX; REPORTs "kept" or
; "moved" after restoring it.
size_by_bios:
    mov bx, [bdf]
    mov ax, 0xB10A
    int 0x1A
    mov [saved], ecx
    mov ecx, 0xFFFFFFFF
    mov ax, 0xB10D
    int 0x1A
    mov ax, 0xB10A
    int 0x1A
    push ecx
    mov ecx, [saved]
    mov ax, 0xB10D
    int 0x1A
    mov ax, 0xB10A
    int 0x1A
    call said_kept
    pop eax
    ret

; BAR0 through CF8h/CFCh: its mask in EAX.
size_by_mechanism1:
    movzx eax, word [bdf]
    shl eax, 8
    or eax, 0x80000010
    mov dx, CONFIG_ADDRESS
    out dx, eax
    mov dx, CONFIG_DATA
    in eax, dx
    mov [saved], eax
    mov eax, 0xFFFFFFFF
    out dx, eax
    in eax, dx
    push eax
    mov eax, [saved]
    out dx, eax
    in eax, dx
    mov ecx, eax
    call said_kept
    pop eax
    ret

; ECX read back after the restore against [saved].
said_kept:
    cmp ecx, [saved]
    jne .moved
    REPORT 'kept '
    ret
.moved:
    REPORT 'moved '
    ret

saved: dd 0
bar_names:
    db ' 0 ', 0
    db ' 1 ', 0
    db ' 2 ', 0

ROM_END
