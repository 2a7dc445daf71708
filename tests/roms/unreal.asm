; Unreal mode, the classic way to reach an MMIO BAR above 1 MiB from
; real-mode code (a ROM cannot count on the BIOS leaving 4 GiB limits):
; LGDT, CR0.PE set, FS loaded with a 4 GiB data selector, PE cleared, FS
; reloaded in real mode (its base again from the segment, its limit the
; descriptor's). Then a dword written to BAR0 + 100h and read back through
; FS with a 32-bit offset.
%define TEST_NAME 'unreal'
%include "vbe_rom.inc"

test_step:
    LOAD_GDT gdt_pointer
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp short .flush                   ; as the processor manual asks after a mode switch
.flush:
    mov bx, 0x08
    mov fs, bx
    and al, 0xFE
    mov cr0, eax
    jmp short .real
.real:
    xor bx, bx
    mov fs, bx
    mov ebx, [bar0]
    mov dword [fs:ebx + 0x100], 0x600DF00D
    mov eax, [fs:ebx + 0x100]
    REPORT 'BAR0 '
    mov eax, ebx
    call report_hex
    REPORT ' read '
    mov eax, [fs:ebx + 0x100]
    call report_hex
    ret

gdt:
    dq 0
    DESCRIPTOR 0, 0xFFFFF, ACCESS_DATA, FLAGS_4G   ; 08h: flat 4 GiB data
gdt_end:
gdt_pointer:
    dw gdt_end - gdt - 1
    dd 0

ROM_END
