// ACPI 2.0 resource descriptors, as PCI I/O's GetBarAttributes describes a
// BAR and a root bridge's Configuration its ranges and buses: QWORD address
// space descriptors followed by an end tag.
#pragma once

#include "efi/base.h"

#define ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR 0x8A
#define ACPI_END_TAG_DESCRIPTOR 0x79
#define ACPI_ADDRESS_SPACE_TYPE_MEM 0x00
#define ACPI_ADDRESS_SPACE_TYPE_IO 0x01
#define ACPI_ADDRESS_SPACE_TYPE_BUS 0x02
// SpecificFlag of a memory range, bits 1-2: cacheable and prefetchable.
#define ACPI_MEMORY_CACHEABLE_PREFETCHABLE 0x06

#pragma pack(push, 1)
typedef struct {
  UINT8 Desc;  // ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR
  UINT16 Len;  // bytes after this field: 0x2B
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
} EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR;

typedef struct {
  UINT8 Desc;  // ACPI_END_TAG_DESCRIPTOR
  UINT8 Checksum;
} EFI_ACPI_END_TAG_DESCRIPTOR;
#pragma pack(pop)

static_assert(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46);
static_assert(__builtin_offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, ResType) == 3);
static_assert(__builtin_offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrRangeMin) == 14);
static_assert(__builtin_offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrLen) == 38);
static_assert(sizeof(EFI_ACPI_END_TAG_DESCRIPTOR) == 2);

// The value of Len in a QWORD descriptor: its size less the first 3 bytes.
#define ACPI_QWORD_ADDRESS_SPACE_LENGTH (sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - 3)
