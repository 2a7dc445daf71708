; A ROM that reads its own image through the card's expansion ROM BAR, as
; ROMs larger than what the BIOS shadows do: the BAR sized (FFFFF800h
; written, the mask read back) and its address put back, its decode
; enabled (bit 0), the image read through unreal mode: its 55AAh signature,
; the vendor and device of its PCI data structure, the sum of its bytes
; (0 for a whole image); the decode disabled again. A BAR the firmware left
; without an address gets one past the frame buffer for the look.
%define TEST_NAME 'rom_bar'
%include "vbe_rom.inc"
%include "protected_mode.inc"

%define ROM_BAR 0x30
%define ROM_ENABLE 1

test_step:
    mov ax, 0xB10A
    mov bx, [bdf]
    mov di, ROM_BAR
    int 0x1A
    mov [saved], ecx
    mov ecx, 0xFFFFF800
    mov ax, 0xB10D
    int 0x1A
    mov ax, 0xB10A
    int 0x1A
    and ecx, 0xFFFFF800
    neg ecx
    mov [size], ecx
    REPORT 'ROM BAR size '
    mov eax, ecx
    call report_hex
    mov ecx, [saved]
    and ecx, 0xFFFFF800
    jnz .placed
    mov ecx, [bar0]
    add ecx, 0x01000000
.placed:
    mov [base], ecx
    or ecx, ROM_ENABLE
    mov ax, 0xB10D
    int 0x1A
    call read_image
    mov bx, [bdf]
    mov di, ROM_BAR
    mov ecx, [saved]
    mov ax, 0xB10D
    int 0x1A
    mov ax, 0xB10A
    int 0x1A
    cmp ecx, [saved]
    jne .moved
    REPORT ', kept'
    ret
.moved:
    REPORT ', moved'
    ret

read_image:
    UNREAL_FS
    mov ebx, [base]
    REPORT ', image '
    movzx eax, word [fs:ebx]
    call report_hex
    movzx esi, word [fs:ebx + 0x18]
    REPORT ' for '
    mov eax, [fs:ebx + esi + 4]
    call report_hex
    movzx ecx, byte [fs:ebx + 2]
    shl ecx, 9
    xor al, al
.sum:
    add al, [fs:ebx]
    inc ebx
    dec ecx
    jnz .sum
    REPORT ', sum '
    call report_byte
    ret

saved: dd 0
size: dd 0
base: dd 0

GDT

ROM_END
