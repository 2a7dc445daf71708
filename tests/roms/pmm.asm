; The POST memory manager as a PCI 3.0 ROM uses it: the "$PMM" structure
; found on a paragraph of the F000h segment by its signature and checksum,
; its entry far-called with the function and arguments on the stack. A
; named 4 KiB block of conventional memory, an anonymous scratch block, one
; aligned on its 4 KiB size, pmmFind of the named one, a named 64 KiB
; block of extended memory written and read back with INT 15h AH=87h, the
; largest extended block free, a free and a free of an address that is no
; block, and a named block kept for later calls. At every INT 10h call the
; ROM finds the kept block and its contents again and takes an anonymous
; block the size of the scratch one: it must be where the scratch block
; was, which the manager took back when the initialisation returned.
%define TEST_NAME 'pmm'
%define RUNTIME_CHECK
%include "vbe_rom.inc"

%define CONVENTIONAL 1
%define EXTENDED 2
%define ALIGNED 4
%define ANONYMOUS 0xFFFFFFFF

; pmmAllocate(paragraphs, handle, flags) into EAX.
%macro PMM_ALLOCATE 3
    push word %3
    push dword %2
    push dword %1
    push word 0
    call far [cs:pmm_entry]
    add sp, 12
    call dx_ax
%endmacro

; pmmFind(handle) and pmmDeallocate(address) into EAX.
%macro PMM_CALL 2
    push dword %2
    push word %1
    call far [cs:pmm_entry]
    add sp, 6
    call dx_ax
%endmacro

test_step:
    call find_pmm
    jnc .found
    REPORT 'no $PMM'
    ret
.found:
    REPORT 'conv '
    PMM_ALLOCATE 0x100, 'LVT1', CONVENTIONAL
    mov [named], eax
    call report_hex
    PMM_ALLOCATE 0x30, ANONYMOUS, CONVENTIONAL
    mov [scratch], eax
    REPORT ' scratch '
    call report_hex
    PMM_ALLOCATE 0x100, ANONYMOUS, CONVENTIONAL | ALIGNED
    mov [aligned], eax
    REPORT ' aligned '
    call report_hex
    PMM_CALL 1, 'LVT1'
    cmp eax, [named]
    jne .lost
    REPORT ' found'
.lost:
    PMM_ALLOCATE 0x1000, 'LVT2', EXTENDED
    mov [extended], eax
    cmp eax, 0x100000
    jb .no_extended
    call move_through_extended
    jmp .largest
.no_extended:
    REPORT ', no ext'
.largest:
    PMM_ALLOCATE 0, ANONYMOUS, EXTENDED
    REPORT ', largest '
    call report_hex
    PMM_CALL 2, [aligned]
    REPORT ', free '
    call report_byte
    PMM_CALL 2, 0x12345678
    REPORT ' bad '
    call report_byte
    PMM_ALLOCATE 0x40, 'LVKP', CONVENTIONAL
    mov [kept], eax
    test eax, eax
    jz .done
    push es
    shr eax, 4
    mov es, ax
    mov dword [es:0], 'KEEP'
    pop es
.done:
    ret

; 16 bytes to the extended block and back, through two block moves.
move_through_extended:
    xor eax, eax
    mov ax, cs
    shl eax, 4
    push eax
    add eax, pattern
    mov ebx, [extended]
    call block_move
    pop eax
    add eax, echo
    mov ebx, eax
    mov eax, [extended]
    call block_move
    mov si, pattern
    mov di, echo
    mov cx, 16
    push es
    push cs
    pop es
    repe cmpsb
    pop es
    jne .differs
    REPORT ', ext read back'
    ret
.differs:
    REPORT ', ext read back differs'
    ret

; INT 15h AH=87h: 8 words from linear EAX to linear EBX.
block_move:
    mov [gdt_move + 0x10 + 2], ax
    shr eax, 16
    mov [gdt_move + 0x10 + 4], al
    mov [gdt_move + 0x10 + 7], ah
    mov [gdt_move + 0x18 + 2], bx
    shr ebx, 16
    mov [gdt_move + 0x18 + 4], bl
    mov [gdt_move + 0x18 + 7], bh
    push es
    push cs
    pop es
    mov si, gdt_move
    mov cx, 8
    mov ah, 0x87
    int 0x15
    pop es
    ret

; The $PMM structure: signature and checksum on a paragraph of F000h.
find_pmm:
    push es
    mov ax, 0xF000
    mov es, ax
    xor bx, bx
.next:
    cmp dword [es:bx], '$PMM'
    jne .skip
    movzx cx, byte [es:bx + 5]
    shl cx, 4
    mov si, bx
    call checksum
    test al, al
    jnz .skip
    mov eax, [es:bx + 7]
    mov [pmm_entry], eax
    pop es
    clc
    ret
.skip:
    add bx, 16
    jnz .next
    pop es
    stc
    ret

; DX:AX into EAX.
dx_ax:
    shl edx, 16
    mov dx, ax
    mov eax, edx
    ret

runtime_check:
    pushad
    push es
    mov si, runtime_lost
    PMM_CALL 1, 'LVKP'
    test eax, eax
    jz .said
    cmp eax, [kept]
    jne .said
    shr eax, 4
    mov es, ax
    cmp dword [es:0], 'KEEP'
    jne .said
    mov si, runtime_held
    PMM_ALLOCATE 0x30, ANONYMOUS, CONVENTIONAL
    push eax
    PMM_CALL 2, eax
    pop eax
    cmp eax, [scratch]
    jne .said
    mov si, runtime_released
.said:
    call runtime_text
    pop es
    popad
    ret

pmm_entry: dd 0
named: dd 0
scratch: dd 0
aligned: dd 0
extended: dd 0
kept: dd 0
pattern: db 'extended memory!'
echo: times 16 db 0
runtime_lost: db '; kept block lost', 0
runtime_held: db '; kept block held, scratch not back', 0
runtime_released: db '; kept block held, scratch taken back', 0
gdt_move:
    times 0x10 db 0
    dw 0xFFFF, 0
    db 0, 0x93, 0, 0                   ; source
    dw 0xFFFF, 0
    db 0, 0x93, 0, 0                   ; destination
    times 0x10 db 0

ROM_END
