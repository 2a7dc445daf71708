; Timer channel 2 as a one-shot, polled through port 61h bit 5: 50 ms in
; mode 0 (the count runs while the gate, port 61h bit 0, is high), then
; 50 ms in mode 1 (a rising edge of the gate starts it), the speaker off
; throughout (bit 1 clear). The status the read-back command latches for
; the channel after each.
%define TEST_NAME 'pit2'
%include "vbe_rom.inc"

%define COUNT_50MS 59659               ; 1.193182 MHz x 50 ms

; %1: the control word for channel 2 (low then high byte, the mode)
%macro ONE_SHOT 1
    in al, 0x61
    and al, 0xFC                       ; gate low, speaker off
    out 0x61, al
    mov al, %1
    out 0x43, al
    mov ax, COUNT_50MS
    out 0x42, al
    mov al, ah
    out 0x42, al
    in al, 0x61
    or al, 0x01                        ; gate high: counting
    out 0x61, al
%%wait:
    in al, 0x61
    test al, 0x20
    jz %%wait
    mov al, 0xE8                       ; read-back: status of channel 2
    out 0x43, al
    in al, 0x42
    movzx eax, al
%endmacro

test_step:
    ONE_SHOT 0xB0                      ; channel 2, low then high, mode 0
    REPORT 'mode 0 status '
    call report_hex
    ONE_SHOT 0xB2                      ; mode 1
    REPORT ', mode 1 status '
    call report_hex
    in al, 0x61
    and al, 0xFC
    out 0x61, al
    ret

ROM_END
