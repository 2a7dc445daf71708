; 100 ms measured on timer channel 0, the system timer the BIOS runs in
; mode 3 (the count goes down by two at 1.193182 MHz): the counter latch
; command, the low and the high byte, and the differences added up until
; they make 2 x 119,318. The read-back command's status of channel 0 says
; how the BIOS programmed it.
%define TEST_NAME 'pit0'
%include "vbe_rom.inc"

%define COUNTS_100MS 238636

; The count of channel 0 in AX, latched.
read_counter0:
    mov al, 0x00                       ; counter latch, channel 0
    out 0x43, al
    in al, 0x40
    mov ah, al
    in al, 0x40
    xchg al, ah
    ret

test_step:
    mov al, 0xE2                       ; read-back: status of channel 0
    out 0x43, al
    in al, 0x40
    and eax, 0x3F                      ; without the output level
    REPORT 'status '
    call report_hex
    call read_counter0
    mov bx, ax
    xor edx, edx
.count:
    call read_counter0
    mov cx, bx
    sub cx, ax                         ; the difference, past a reload too
    mov bx, ax
    movzx ecx, cx
    add edx, ecx
    cmp edx, COUNTS_100MS
    jb .count
    REPORT ', counted 100 ms'
    ret

ROM_END
