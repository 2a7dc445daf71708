// PCI configuration space as this project reads it: the offsets of the type
// 0 header, the class codes of display controllers, and the one test of
// whether a controller is of the VGA class, for every part that asks: the
// driver's binding and child creation, the Legacy BIOS provider choosing
// whose ROM it runs, and the firmware test applications.
#pragma once

#include "efi/base.h"

// A function's configuration space, and how many of them a bus holds.
#define PCI_CONFIG_SPACE_BYTES 256
#define PCI_DEVICES_PER_BUS 32
#define PCI_FUNCTIONS_PER_DEVICE 8

#define PCI_VENDOR_ID_OFFSET 0x00
#define PCI_DEVICE_ID_OFFSET 0x02
#define PCI_COMMAND_OFFSET 0x04
#define PCI_STATUS_OFFSET 0x06
#define PCI_REVISION_ID_OFFSET 0x08
#define PCI_CLASSCODE_OFFSET 0x09  // programming interface, then sub-class, then base class
#define PCI_CLASSCODE_BYTES 3
#define PCI_CACHE_LINE_SIZE_OFFSET 0x0C
#define PCI_LATENCY_TIMER_OFFSET 0x0D
#define PCI_HEADER_TYPE_OFFSET 0x0E
#define PCI_BASE_ADDRESS_0_OFFSET 0x10
#define PCI_BAR_BYTES 4  // each BAR register; BAR n at PCI_BASE_ADDRESS_0_OFFSET + n x 4
#define PCI_MAX_BAR 6    // BARs 0 to 5 of a type 0 header
#define PCI_SUBSYSTEM_VENDOR_ID_OFFSET 0x2C
#define PCI_SUBSYSTEM_ID_OFFSET 0x2E
#define PCI_EXPANSION_ROM_BASE_OFFSET 0x30
#define PCI_INTERRUPT_LINE_OFFSET 0x3C
// The header's end: device-specific registers follow.
#define PCI_DEVICE_SPECIFIC_OFFSET 0x40

// The type 1 header of a PCI-to-PCI bridge: the header type's layout bits
// (bit 7 marks a multi-function device), the bus numbers behind it and the
// bridge control register, whose VGA enable forwards the legacy VGA ranges
// (I/O 3B0h-3BBh and 3C0h-3DFh, memory A0000h-BFFFFh) to the secondary side.
#define PCI_HEADER_LAYOUT_MASK 0x7Fu
#define PCI_HEADER_MULTI_FUNCTION 0x80u
#define PCI_HEADER_LAYOUT_BRIDGE 0x01u
#define PCI_BRIDGE_SECONDARY_BUS_OFFSET 0x19
#define PCI_BRIDGE_SUBORDINATE_BUS_OFFSET 0x1A
#define PCI_BRIDGE_CONTROL_OFFSET 0x3E
#define PCI_BRIDGE_CONTROL_VGA_ENABLE 0x0008u

// Command register bits.
#define PCI_COMMAND_IO_SPACE 0x0001u
#define PCI_COMMAND_MEMORY_SPACE 0x0002u
#define PCI_COMMAND_BUS_MASTER 0x0004u
#define PCI_COMMAND_INTX_DISABLE 0x0400u

// BAR register bits: I/O space, a memory BAR's type field (64-bit: the next
// register holds address bits 32-63) and prefetchable bit, the address.
#define PCI_BAR_IO_SPACE 0x1u
#define PCI_BAR_MEMORY_TYPE_SHIFT 1u
#define PCI_BAR_MEMORY_TYPE_MASK 0x3u
#define PCI_BAR_MEMORY_TYPE_64 0x2u
#define PCI_BAR_MEMORY_PREFETCHABLE 0x8u
#define PCI_BAR_MEMORY_ADDRESS_MASK 0xFFFFFFF0u
#define PCI_BAR_IO_ADDRESS_MASK 0xFFFFFFFCu

// Expansion ROM BAR bits: the decode enable, the address (a ROM BAR is 2
// KiB at least, a power of two).
#define PCI_EXPANSION_ROM_ENABLE 0x1u
#define PCI_EXPANSION_ROM_ADDRESS_MASK 0xFFFFF800u
#define PCI_EXPANSION_ROM_SMALLEST 0x800u

// Base class 00h: devices built before class codes were defined; sub-class
// 01h is a VGA-compatible one (its programming interface is not defined).
#define PCI_CLASS_OLD 0x00
#define PCI_CLASS_OLD_VGA 0x01
// Base class 03h, sub-class 00h: a VGA-compatible display controller
// (programming interface 00h) or an 8514-compatible one (01h).
#define PCI_CLASS_DISPLAY 0x03
#define PCI_CLASS_DISPLAY_VGA 0x00
#define PCI_IF_VGA_VGA 0x00
#define PCI_IF_VGA_8514 0x01

// Whether the class code, its three bytes as configuration space holds them
// from PCI_CLASSCODE_OFFSET (programming interface, sub-class, base class),
// names a VGA-compatible controller: a display controller 03h/00h with
// programming interface 00h, or a VGA device from before class codes
// (00h/01h) whatever its programming interface. An 8514-compatible
// controller (interface 01h) and every other display controller answer
// FALSE: their legacy video is no VGA's.
inline BOOLEAN IsVgaClass(const UINT8 *ClassCode) {
  UINT8 ProgrammingInterface = ClassCode[0];
  UINT8 SubClass = ClassCode[1];
  UINT8 BaseClass = ClassCode[2];
  if (BaseClass == PCI_CLASS_DISPLAY && SubClass == PCI_CLASS_DISPLAY_VGA) {
    return (BOOLEAN)(ProgrammingInterface == PCI_IF_VGA_VGA);
  }
  return (BOOLEAN)(BaseClass == PCI_CLASS_OLD && SubClass == PCI_CLASS_OLD_VGA);
}
