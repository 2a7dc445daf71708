; A far call into a 32-bit code segment and back, as a ROM calls 32-bit
; code of its own (or a BIOS32 entry): protected mode on, a far jump to a
; 16-bit code segment, flat data segments, CALL FAR with a 32-bit offset
; to a 32-bit code segment that adds 1 to 1000 in 32-bit registers and
; writes the sum to BAR0 + 200h through the flat segment, RETF back, 64 KiB
; data segments again, protected mode off and a far return to the ROM's
; real-mode segment.
%define TEST_NAME 'pm32'
%include "vbe_rom.inc"
%include "protected_mode.inc"

test_step:
    CALL32 sum32, ebx
    mov esi, eax                       ; the sum
    mov edi, edx                       ; what BAR0 gave back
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

GDT

ROM_END
