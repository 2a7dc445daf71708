; Configuration space of another function, as integrated-graphics ROMs read
; the host bridge's registers: 00:00.0's vendor and device, its class and
; revision through the PCI BIOS and the same through configuration
; mechanism 1; then a write to its command register both ways, which the
; host refuses (the PCI BIOS with SET_FAILED, the mechanism by dropping it:
; the register reads as before).
%define TEST_NAME 'host_bridge'
%include "vbe_rom.inc"

%define CONFIG_ADDRESS 0xCF8
%define CONFIG_DATA 0xCFC

test_step:
    REPORT '00:00.0 '
    xor bx, bx
    xor di, di
    mov ax, 0xB10A
    int 0x1A
    mov [ids], ecx
    mov eax, ecx
    call report_hex
    mov di, 8
    mov ax, 0xB10A
    int 0x1A
    REPORT ' class '
    mov eax, ecx
    call report_hex
    mov eax, 0x80000000
    call mechanism1_read
    cmp eax, [ids]
    jne .differs
    REPORT ', CF8h the same'
    jmp .write
.differs:
    REPORT ', CF8h '
    call report_hex
.write:
    mov di, 4
    mov ax, 0xB109
    int 0x1A
    mov [command], cx
    mov cx, 0xFFFF
    mov ax, 0xB10C
    int 0x1A
    setc [carry]
    REPORT ', write AH='
    mov al, ah
    call report_byte
    REPORT ' CF='
    mov al, [carry]
    add al, '0'
    call report_char
    mov eax, 0x80000004
    mov dx, CONFIG_ADDRESS
    out dx, eax
    mov dx, CONFIG_DATA
    xor ax, ax
    out dx, ax
    mov eax, 0x80000004
    call mechanism1_read
    cmp ax, [command]
    jne .changed
    REPORT ', CF8h write dropped'
    ret
.changed:
    REPORT ', CF8h write took'
    ret

; The dword at the mechanism's address EAX into EAX.
mechanism1_read:
    mov dx, CONFIG_ADDRESS
    out dx, eax
    mov dx, CONFIG_DATA
    in eax, dx
    ret

ids: dd 0
command: dw 0
carry: db 0

ROM_END
