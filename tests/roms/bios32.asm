; The PCI BIOS's 32-bit interface, as a ROM that works in protected mode
; reaches it: the BIOS32 service directory found by its "_32_" signature
; and checksum on a paragraph of E0000h-FFFFFh, its entry called in 32-bit
; protected mode with a flat code segment for "$PCI" (and for a service
; that does not exist), then the service's entry (its base plus offset) for
; the installation check (B101h) and a dword read of the card's vendor and
; device (B10Ah), which must be what INT 1Ah B10Ah gives in real mode.
; Besides, the PnP installation check structure the initialisation entry
; finds at ES:DI: its signature and checksum.
%define TEST_NAME 'bios32'
%include "vbe_rom.inc"
%include "protected_mode.inc"

test_step:
    call check_pnp
    mov ax, 0xB10A                     ; the IDs as real mode reads them
    mov bx, [bdf]
    xor di, di
    int 0x1A
    mov [ids_real], ecx
    call find_bios32
    jnc .found
    REPORT ', no _32_'
    ret
.found:
    REPORT ', _32_ found'
    CALL32 calls32, ebp
    REPORT ', $PCI AL='
    mov al, [found_al]
    call report_byte
    REPORT ' absent AL='
    mov al, [absent_al]
    call report_byte
    REPORT ', B101h '
    mov eax, [signature]
    call report_hex
    REPORT ' CF='
    mov al, [carry]
    add al, '0'
    call report_char
    cmp dword [ids_32], 0
    je .unread
    mov eax, [ids_32]
    cmp eax, [ids_real]
    jne .unread
    REPORT ', IDs as INT 1Ah'
    ret
.unread:
    REPORT ', IDs differ'
    ret

; The $PnP structure at the entry's ES:DI.
check_pnp:
    push es
    mov es, [init_es]
    mov bx, [init_di]
    cmp dword [es:bx], '$PnP'
    jne .none
    movzx cx, byte [es:bx + 5]
    mov si, bx
    call checksum
    pop es
    REPORT '$PnP at ES:DI, sum '
    call report_byte
    ret
.none:
    pop es
    REPORT 'no $PnP at ES:DI'
    ret

; The directory's entry (physical) into bios32_far, carry if none.
find_bios32:
    push es
    mov dx, 0xE000
.segment:
    mov es, dx
    cmp dword [es:0], '_32_'
    jne .skip
    movzx cx, byte [es:9]
    shl cx, 4
    xor si, si
    call checksum
    test al, al
    jnz .skip
    mov eax, [es:4]
    mov [bios32_far], eax
    pop es
    clc
    ret
.skip:
    inc dx
    jnz .segment
    pop es
    stc
    ret

bits 32
; EBP: the ROM's linear address; its data through the flat DS.
calls32:
    mov eax, '$XYZ'
    xor ebx, ebx
    call far [ebp + bios32_far]
    mov [ebp + absent_al], al
    mov eax, '$PCI'
    xor ebx, ebx
    call far [ebp + bios32_far]
    mov [ebp + found_al], al
    test al, al
    jnz .done
    add ebx, edx                       ; the service's entry, physical
    mov [ebp + pci_far], ebx
    mov ax, 0xB101
    xor edi, edi
    call far [ebp + pci_far]
    setc byte [ebp + carry]
    mov [ebp + signature], edx
    mov ax, 0xB10A
    mov bx, [ebp + bdf]
    xor edi, edi
    call far [ebp + pci_far]
    jc .done
    mov [ebp + ids_32], ecx
.done:
    retf
bits 16

ids_real: dd 0
ids_32: dd 0
signature: dd 0
found_al: db 0xFF
absent_al: db 0xFF
carry: db 1
bios32_far:
    dd 0
    dw SEL_FLAT_CODE
pci_far:
    dd 0
    dw SEL_FLAT_CODE

GDT

ROM_END
