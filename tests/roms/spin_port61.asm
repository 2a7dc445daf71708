; A wait that never ends: timer channel 2 loaded but its gate never
; raised, and port 61h bit 5 polled for its output. The call must be
; stopped within the time limit, naming the port.
%define TEST_NAME 'spin-port61'
%define NO_VBE
%include "vbe_rom.inc"

test_step:
    in al, 0x61
    and al, 0xFC
    out 0x61, al
    mov al, 0xB0
    out 0x43, al
    mov al, 0xFF
    out 0x42, al
    out 0x42, al
.wait:
    in al, 0x61
    test al, 0x20
    jz .wait
    ret

ROM_END
