// Legacy BIOS protocol of the Compatibility Support Module (CSM 0.97), with
// its member table in the order of that specification, and the real-mode
// register block that Int86 takes.
#pragma once

#include "efi/base.h"
#include "efi/device_path.h"

// Describes the binary interface for running real-mode BIOS code from UEFI. A caller fills an
// EFI_IA32_REGISTER_SET through its dword, word or byte view, passes it to Int86 or FarCall86 in
// the protocol's function table, and reads the returned registers from the same block. The
// remaining table members cover option ROMs, legacy boot and legacy memory regions. Both sides are
// compiled separately, so field order and sizes must not change; the assertions pin the main ones.
inline EFI_GUID gEfiLegacyBiosProtocolGuid = {
    0xDB9A1E3D, 0x45CB, 0x4ABB, {0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D}};
// Installed with a null interface on the image handle of a driver that calls
// into the legacy BIOS.
inline EFI_GUID gEfiLegacyBiosGuid = {0x2E3044AC, 0x879F, 0x490F, {0x97, 0x60, 0xBB, 0xDF, 0xAF, 0x69, 0x5F, 0x50}};

// The reserved fields hold the gaps open so that each flag sits at its processor bit: CF at 0, ZF
// at 6, IOPL at 12 and 13, VM at 17. The widths add up to 32.
typedef struct {
  UINT32 CF : 1;
  UINT32 Reserved1 : 1;
  UINT32 PF : 1;
  UINT32 Reserved2 : 1;
  UINT32 AF : 1;
  UINT32 Reserved3 : 1;
  UINT32 ZF : 1;
  UINT32 SF : 1;
  UINT32 TF : 1;
  UINT32 IF : 1;
  UINT32 DF : 1;
  UINT32 OF : 1;
  UINT32 IOPL : 2;
  UINT32 NT : 1;
  UINT32 Reserved4 : 2;
  UINT32 VM : 1;
  UINT32 Reserved5 : 14;
} EFI_EFLAGS_REG;
static_assert(sizeof(EFI_EFLAGS_REG) == 4);

// The low 16 bits of EFI_EFLAGS_REG with the same bit positions, so a flag reads alike through
// either view.
typedef struct {
  UINT16 CF : 1;
  UINT16 Reserved1 : 1;
  UINT16 PF : 1;
  UINT16 Reserved2 : 1;
  UINT16 AF : 1;
  UINT16 Reserved3 : 1;
  UINT16 ZF : 1;
  UINT16 SF : 1;
  UINT16 TF : 1;
  UINT16 IF : 1;
  UINT16 DF : 1;
  UINT16 OF : 1;
  UINT16 IOPL : 2;
  UINT16 NT : 1;
  UINT16 Reserved4 : 1;
} EFI_FLAGS_REG;
static_assert(sizeof(EFI_FLAGS_REG) == 2);

// Six general registers take 24 bytes and EFlags 4, which puts ES at 28. The six 16-bit segment
// registers fill 12 bytes, so EBP falls at 40 with no padding.
typedef struct {
  UINT32 EAX;
  UINT32 EBX;
  UINT32 ECX;
  UINT32 EDX;
  UINT32 ESI;
  UINT32 EDI;
  EFI_EFLAGS_REG EFlags;
  UINT16 ES;
  UINT16 CS;
  UINT16 SS;
  UINT16 DS;
  UINT16 FS;
  UINT16 GS;
  UINT32 EBP;
  UINT32 ESP;
} EFI_DWORD_REGS;
static_assert(sizeof(EFI_DWORD_REGS) == 48);

// Each Reserved field is the upper half of the matching 32-bit register. Writing AX leaves that
// half as it was: EAX 0x12340000 with AX set to 0x4F02 becomes 0x12344F02. Clear the block first
// if the upper halves must be zero.
typedef struct {
  UINT16 AX;
  UINT16 ReservedAX;
  UINT16 BX;
  UINT16 ReservedBX;
  UINT16 CX;
  UINT16 ReservedCX;
  UINT16 DX;
  UINT16 ReservedDX;
  UINT16 SI;
  UINT16 ReservedSI;
  UINT16 DI;
  UINT16 ReservedDI;
  EFI_FLAGS_REG Flags;
  UINT16 ReservedFlags;
  // Segment registers are 16 bits wide in the dword view too, so they have no reserved halves
  // here.
  UINT16 ES;
  UINT16 CS;
  UINT16 SS;
  UINT16 DS;
  UINT16 FS;
  UINT16 GS;
  UINT16 BP;
  UINT16 ReservedBP;
  UINT16 SP;
  UINT16 ReservedSP;
} EFI_WORD_REGS;
static_assert(sizeof(EFI_WORD_REGS) == 48);

// The low byte comes first, as x86 stores it: AX = 4F15h reads as AL = 15h and AH = 4Fh. The view
// ends after DX because the registers that follow have no byte halves in real mode.
typedef struct {
  UINT8 AL, AH;
  UINT16 ReservedAX;
  UINT8 BL, BH;
  UINT16 ReservedBX;
  UINT8 CL, CH;
  UINT16 ReservedCX;
  UINT8 DL, DH;
  UINT16 ReservedDX;
} EFI_BYTE_REGS;
static_assert(sizeof(EFI_BYTE_REGS) == 16);

// The three views share the same 48 bytes, so a value written through H or X is seen through E
// without any conversion. Since H covers only the first 16 bytes, clearing must go by the size of
// the union.
typedef union {
  EFI_DWORD_REGS E;
  EFI_WORD_REGS X;
  EFI_BYTE_REGS H;
} EFI_IA32_REGISTER_SET;
static_assert(sizeof(EFI_IA32_REGISTER_SET) == 48);
// DI is the low half of the sixth dword, 5 x 4 = 20. A shift in DI or ES would send the BIOS to
// the wrong buffer.
static_assert(__builtin_offsetof(EFI_WORD_REGS, DI) == 20);
static_assert(__builtin_offsetof(EFI_WORD_REGS, ES) == 28);
static_assert(__builtin_offsetof(EFI_DWORD_REGS, ES) == 28);

// Flags of CheckPciRom / InstallPciRom.
#define NO_ROM 0x00
// These are separate bits that may be combined: 0x03 is a ROM that was found and is valid. NO_ROM
// has no bit to test, so compare the whole value with it.
#define ROM_FOUND 0x01
#define VALID_LEGACY_ROM 0x02
#define ROM_WITH_CONFIG 0x04

// Boot-device tables; this project never looks inside them.
typedef struct _BBS_TABLE BBS_TABLE;
// Incomplete types: pointers to them can be passed on, but code that reads a member or takes the
// size does not compile.
typedef struct _HDD_INFO HDD_INFO;
typedef struct _BBS_BBS_DEVICE_PATH BBS_BBS_DEVICE_PATH;

// Passed by value to BootUnconventionalDevice, so its size of one byte is part of the calling
// convention.
typedef struct {
  UINT8 DirectoryServiceValidity : 1;
  UINT8 RabcaUsedFlag : 1;
  UINT8 ExecuteHddDiagnosticsFlag : 1;
  UINT8 Reserved : 5;
} UDC_ATTRIBUTES;
static_assert(sizeof(UDC_ATTRIBUTES) == 1);

// Declared ahead of its body because the function types below take a This pointer to it.
typedef struct _EFI_LEGACY_BIOS_PROTOCOL EFI_LEGACY_BIOS_PROTOCOL;

// The result is a BOOLEAN, not an EFI_STATUS: EFI_ERROR applied to it is never true, as an 8-bit
// value cannot set the top bit.
typedef BOOLEAN(EFIAPI *EFI_LEGACY_BIOS_INT86)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt,
                                               EFI_IA32_REGISTER_SET *Regs);
// Names its target by Segment and Offset instead of an interrupt number, and can pass StackSize
// bytes of stack data along with the registers.
typedef BOOLEAN(EFIAPI *EFI_LEGACY_BIOS_FARCALL86)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 Segment, UINT16 Offset,
                                                   EFI_IA32_REGISTER_SET *Regs, VOID *Stack, UINTN StackSize);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_CHECK_ROM)(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle,
                                                      VOID **RomImage, UINTN *RomSize, UINTN *Flags);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_INSTALL_ROM)(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle,
                                                        VOID **RomImage, UINTN *Flags, UINT8 *DiskStart, UINT8 *DiskEnd,
                                                        VOID **RomShadowAddress, UINT32 *ShadowedRomSize);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_BOOT)(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *BootOption,
                                                 UINT32 LoadOptionsSize, VOID *LoadOptions);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_UPDATE_KEYBOARD_LED_STATUS)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 Leds);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_GET_BBS_INFO)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount,
                                                         HDD_INFO **HddInfo, UINT16 *BbsCount, BBS_TABLE **BbsTable);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_SHADOW_ALL_LEGACY_OPROMS)(EFI_LEGACY_BIOS_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_PREPARE_TO_BOOT_EFI)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *BbsCount,
                                                                BBS_TABLE **BbsTable);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_GET_LEGACY_REGION)(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize,
                                                              UINTN Region, UINTN Alignment,
                                                              VOID **LegacyMemoryAddress);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_COPY_LEGACY_REGION)(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize,
                                                               VOID *LegacyMemoryAddress,
                                                               VOID *LegacyMemorySourceAddress);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_BOOT_UNCONVENTIONAL_DEVICE)(EFI_LEGACY_BIOS_PROTOCOL *This,
                                                                       UDC_ATTRIBUTES Attributes, UINTN BbsEntry,
                                                                       VOID *BeerData, VOID *ServiceAreaData);

// Callers reach a function by its position alone. Removing or reordering a member, even an unused
// one, would make the calls after it land in the wrong function.
struct _EFI_LEGACY_BIOS_PROTOCOL {
  EFI_LEGACY_BIOS_INT86 Int86;
  EFI_LEGACY_BIOS_FARCALL86 FarCall86;
  EFI_LEGACY_BIOS_CHECK_ROM CheckPciRom;
  EFI_LEGACY_BIOS_INSTALL_ROM InstallPciRom;
  EFI_LEGACY_BIOS_BOOT LegacyBoot;
  EFI_LEGACY_BIOS_UPDATE_KEYBOARD_LED_STATUS UpdateKeyboardLedStatus;
  EFI_LEGACY_BIOS_GET_BBS_INFO GetBbsInfo;
  EFI_LEGACY_BIOS_SHADOW_ALL_LEGACY_OPROMS ShadowAllLegacyOproms;
  EFI_LEGACY_BIOS_PREPARE_TO_BOOT_EFI PrepareToBootEfi;
  EFI_LEGACY_BIOS_GET_LEGACY_REGION GetLegacyRegion;
  EFI_LEGACY_BIOS_COPY_LEGACY_REGION CopyLegacyRegion;
  EFI_LEGACY_BIOS_BOOT_UNCONVENTIONAL_DEVICE BootUnconventionalDevice;
};
// Twelve pointers of 8 bytes make 96; CheckPciRom is the third, at 2 x 8 = 16.
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 96);
static_assert(__builtin_offsetof(EFI_LEGACY_BIOS_PROTOCOL, CheckPciRom) == 16);
static_assert(__builtin_offsetof(EFI_LEGACY_BIOS_PROTOCOL, InstallPciRom) == 24);
