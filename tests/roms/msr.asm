; The model-specific registers a vendor ROM touches to map its frame buffer
; write-combining: CPUID leaf 1 for MSR and MTRR support, the APIC base,
; the MTRR capabilities and default type, then a free variable MTRR pair
; set to BAR0's 16 MiB as write-combining and read back.
%define TEST_NAME 'msr'
%include "vbe_rom.inc"
cpu 686                                ; CPUID, RDMSR, WRMSR

%define MTRR_PHYSBASE0 0x200
%define MTRR_PHYSMASK0 0x201
%define WRITE_COMBINING 1
%define MASK_VALID 0x800

test_step:
    mov eax, 1
    cpuid
    REPORT 'CPUID EDX '
    mov eax, edx
    and eax, (1 << 5) | (1 << 12)
    call report_hex
    REPORT ', APIC base '
    mov ecx, 0x1B
    rdmsr
    call report_hex
    REPORT ', MTRRcap '
    mov ecx, 0xFE
    rdmsr
    call report_hex
    REPORT ', default '
    mov ecx, 0x2FF
    rdmsr
    call report_hex
    mov ecx, MTRR_PHYSBASE0
    mov eax, [bar0]
    or eax, WRITE_COMBINING
    xor edx, edx
    wrmsr
    mov ecx, MTRR_PHYSMASK0
    mov eax, 0xFF000000 | MASK_VALID
    mov edx, 0x0F                      ; 36 address bits
    wrmsr
    REPORT ', MTRR0 '
    mov ecx, MTRR_PHYSBASE0
    rdmsr
    and eax, 0xFF                      ; the type: the base is the card's own
    call report_hex
    mov ecx, MTRR_PHYSMASK0
    rdmsr
    REPORT ' mask '
    call report_hex
    ret

ROM_END
