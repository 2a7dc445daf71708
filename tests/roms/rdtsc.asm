; A delay loop on the time-stamp counter, calibrated first against timer
; channel 2 (a one-shot of 65,535 counts, 54.925 ms, three times, the
; fewest ticks taken: an interruption only ever adds ticks): the counter's
; ticks in that time are reported (in hundreds, as hosts agree on those),
; then 100 ms waited by RDTSC alone.
%define TEST_NAME 'rdtsc'
%include "vbe_rom.inc"
cpu 586                                ; RDTSC

; The counter's ticks over one one-shot of channel 2, in EAX.
calibrate:
    in al, 0x61
    and al, 0xFC
    out 0x61, al
    mov al, 0xB0                       ; channel 2, low then high, mode 0
    out 0x43, al
    mov al, 0xFF
    out 0x42, al
    out 0x42, al
    rdtsc
    mov esi, eax
    in al, 0x61
    or al, 0x01
    out 0x61, al
.wait:
    in al, 0x61
    test al, 0x20
    jz .wait
    rdtsc
    sub eax, esi
    ret

test_step:
    mov ebp, 0xFFFFFFFF
    mov cx, 3
.again:
    push cx
    call calibrate
    pop cx
    cmp eax, ebp
    jae .longer
    mov ebp, eax                       ; ticks in 54.925 ms
.longer:
    loop .again
    ; 100 ms: the calibration's ticks x 100000 / 54925
    mov eax, ebp
    mov ecx, 100000
    mul ecx
    mov ecx, 54925
    div ecx
    mov ecx, eax
    rdtsc
    mov esi, eax
.delay:
    rdtsc
    sub eax, esi
    cmp eax, ecx
    jb .delay
    REPORT 'hundreds of counts in 54.9 ms '
    mov eax, ebp
    xor edx, edx
    mov ecx, 100
    div ecx
    call report_decimal
    REPORT ', waited 100 ms'
    ret

ROM_END
