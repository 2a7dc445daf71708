; A ROM that sizes the frame buffer's BAR0 (all ones written) and returns
; without writing its address back. The host must put it back when the
; initialisation returns and say so; at every INT 10h call the ROM reads
; BAR0 and fails its VBE functions if it is not where it was.
%define TEST_NAME 'bar_left'
%define RUNTIME_CHECK
%include "vbe_rom.inc"

test_step:
    mov ax, 0xB10D
    mov bx, [bdf]
    mov di, 0x10
    mov ecx, 0xFFFFFFFF
    int 0x1A
    mov ax, 0xB10A
    int 0x1A
    REPORT 'BAR0 left at '
    mov eax, ecx
    call report_hex
    ret

runtime_check:
    pushad
    mov ax, 0xB10A
    mov bx, [bdf]
    mov di, 0x10
    int 0x1A
    and ecx, 0xFFFFFFF0
    mov si, runtime_back
    cmp ecx, [bar0]
    je .said
    mov si, runtime_moved
    mov byte [vbe_broken], 1
.said:
    call runtime_text
    popad
    ret

runtime_back: db '; BAR0 back at its address', 0
runtime_moved: db '; BAR0 is still moved', 0

ROM_END
