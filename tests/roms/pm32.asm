; A far call into a 32-bit code segment and back, as a ROM calls 32-bit
; code of its own (or a BIOS32 entry): protected mode on, a far jump to a
; 16-bit code segment, flat data segments, CALL FAR with a 32-bit offset
; to a 32-bit code segment that adds 1 to 1000 in 32-bit registers and
; writes the sum to BAR0 + 200h through the flat segment, RETF back, 64 KiB
; data segments again, protected mode off and a far return to the ROM's
; real-mode segment.
%define TEST_NAME 'pm32'
%include "vbe_rom.inc"

test_step:
    push cs                            ; the way back to real mode, for a RETF
    push word .real
    xor eax, eax
    mov ax, cs
    shl eax, 4
    mov ebx, eax                       ; the shadow's linear address, for the 32-bit code
    SET_BASE gdt + 0x08
    SET_BASE gdt + 0x18
    LOAD_GDT gdt_pointer
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp 0x18:.protected
.protected:
    mov ax, 0x10
    mov ds, ax
    mov es, ax
    call dword 0x08:sum32
    mov esi, eax                       ; the sum
    mov edi, edx                       ; what BAR0 gave back
    mov ax, 0x20
    mov ds, ax
    mov es, ax
    mov eax, cr0
    and al, 0xFE
    mov cr0, eax
    retf
.real:
    push cs
    pop ds
    push cs
    pop es
    REPORT 'sum '
    mov eax, esi
    call report_decimal
    REPORT ', read back '
    mov eax, edi
    call report_decimal
    ret

bits 32
; EBX: the ROM's linear address. Returns the sum in EAX, its read-back in EDX.
sum32:
    mov ecx, 1000
    xor eax, eax
.add:
    add eax, ecx
    loop .add
    mov edi, [ebx + bar0]
    mov [edi + 0x200], eax
    mov edx, [edi + 0x200]
    retf
bits 16

gdt:
    dq 0
    DESCRIPTOR 0, 0xFFFF, ACCESS_CODE, FLAGS_BYTE_32   ; 08h: 32-bit code, the shadow
    DESCRIPTOR 0, 0xFFFFF, ACCESS_DATA, FLAGS_4G      ; 10h: flat 4 GiB data
    DESCRIPTOR 0, 0xFFFF, ACCESS_CODE, FLAGS_BYTE_16   ; 18h: 16-bit code, the shadow
    DESCRIPTOR 0, 0xFFFF, ACCESS_DATA, FLAGS_BYTE_16   ; 20h: 64 KiB data, as real mode has it
gdt_end:
gdt_pointer:
    dw gdt_end - gdt - 1
    dd 0

ROM_END
