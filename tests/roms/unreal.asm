; Unreal mode, the classic way to reach an MMIO BAR above 1 MiB from
; real-mode code (a ROM cannot count on the BIOS leaving 4 GiB limits):
; LGDT, CR0.PE set, FS loaded with a 4 GiB data selector, PE cleared, FS
; reloaded in real mode (its base again from the segment, its limit the
; descriptor's). Then a dword written to BAR0 + 100h and read back through
; FS with a 32-bit offset.
%define TEST_NAME 'unreal'
%include "vbe_rom.inc"
%include "protected_mode.inc"

test_step:
    UNREAL_FS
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

GDT

ROM_END
