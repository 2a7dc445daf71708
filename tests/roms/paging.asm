; Paging, which the emulated processor does not have: CR0.PG and PE set
; with one MOV. The call must be refused, naming the instruction.
%define TEST_NAME 'paging'
%define NO_VBE
%include "vbe_rom.inc"

test_step:
    mov eax, cr0
    or eax, 0x80000001
    mov cr0, eax
    ret

ROM_END
