; A delay counted in refresh cycles, the classic way to wait without a
; timer of one's own: port 61h bit 4 toggles every 15.085 us, so 6,629
; toggles are 100 ms (a PLL settling or a panel power-up wait).
%define TEST_NAME 'refresh'
%include "vbe_rom.inc"

%define TOGGLES 6629

test_step:
    mov cx, TOGGLES
    in al, 0x61
    and al, 0x10
    mov ah, al
.wait:
    in al, 0x61
    and al, 0x10
    cmp al, ah
    je .wait
    mov ah, al
    loop .wait
    REPORT 'waited '
    mov eax, TOGGLES
    call report_decimal
    REPORT ' refresh toggles'
    ret

ROM_END
