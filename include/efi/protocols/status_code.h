// Status Code Runtime protocol and the status code values of the PI
// specification that this project reports.
#pragma once

#include "efi/base.h"

inline EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};
inline EFI_GUID gEfiStatusCodeSpecificDataGuid = {
    0x335984BD, 0xE805, 0x409A, {0xB8, 0xF8, 0xD2, 0x7E, 0xCE, 0x5F, 0xF7, 0xA6}};
inline EFI_GUID gEfiStandardCallerIdGuid = {
    0xC9DCF469, 0xA7C4, 0x11D5, {0x87, 0xDA, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

typedef struct {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
} EFI_STATUS_CODE_DATA;
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);
static_assert(__builtin_offsetof(EFI_STATUS_CODE_DATA, Type) == 4);

// Type: the code class in the low byte, the severity in the top byte.
#define EFI_STATUS_CODE_TYPE_MASK 0x000000FFu
#define EFI_STATUS_CODE_SEVERITY_MASK 0xFF000000u
#define EFI_PROGRESS_CODE 0x00000001u
#define EFI_ERROR_CODE 0x00000002u
#define EFI_DEBUG_CODE 0x00000003u
#define EFI_ERROR_MINOR 0x40000000u
#define EFI_ERROR_MAJOR 0x80000000u
#define EFI_ERROR_UNRECOVERED 0x90000000u

// Value: class (bits 24-31), sub-class (16-23), operation (0-15).
#define EFI_PERIPHERAL 0x01000000u
#define EFI_PERIPHERAL_LOCAL_CONSOLE (EFI_PERIPHERAL | 0x00030000u)
// Operations common to every class and sub-class.
#define EFI_P_PC_INIT 0x00000000u
#define EFI_P_PC_RESET 0x00000001u
#define EFI_P_PC_DISABLE 0x00000002u
#define EFI_P_PC_PRESENCE_DETECT 0x00000003u
#define EFI_P_PC_ENABLE 0x00000004u
#define EFI_P_EC_NON_SPECIFIC 0x00000000u
#define EFI_P_EC_DISABLED 0x00000001u
#define EFI_P_EC_NOT_SUPPORTED 0x00000002u
#define EFI_P_EC_NOT_DETECTED 0x00000003u
#define EFI_P_EC_NOT_CONFIGURED 0x00000004u
#define EFI_P_EC_INTERFACE_ERROR 0x00000005u
#define EFI_P_EC_CONTROLLER_ERROR 0x00000006u
#define EFI_P_EC_INPUT_ERROR 0x00000007u
#define EFI_P_EC_OUTPUT_ERROR 0x00000008u
#define EFI_P_EC_RESOURCE_CONFLICT 0x00000009u

typedef EFI_STATUS(EFIAPI *EFI_REPORT_STATUS_CODE)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                   UINT32 Instance, EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data);

typedef struct {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
} EFI_STATUS_CODE_PROTOCOL;
static_assert(sizeof(EFI_STATUS_CODE_PROTOCOL) == 8);
