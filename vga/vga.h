// The VGA back-end: BIOS mode 12h (640 x 480, 16 colours in four bit
// planes at 0xA0000) and its Blt through the graphics controller.
#pragma once

#include "device/legacy_video.h"
#include "hw/vga.h"

// Data Rotate as the planar Blt keeps it: no rotation, the host's data
// replacing the latches'.
#define VGA_DATA_ROTATE_REPLACE ((UINT8)((UINT8)vga::gc::Function::Replace << vga::gc::kFunctionShift))

// Mode 12h geometry.
#define VGA_MODE_12H 0x12u
#define VGA_WIDTH 640u
#define VGA_HEIGHT 480u
#define VGA_BYTES_PER_PLANE_ROW 80u
#define VGA_PLANE_COUNT vga::kPlaneCount
#define VGA_PIXELS_PER_BYTE 8u
#define VGA_COLOUR_COUNT 16u
// The planar Blt's plane images in PlaneBuffer: four planes of 80 bytes x
// 480 rows, plane 0 first.
#define VGA_PLANE_SIZE ((UINTN)VGA_BYTES_PER_PLANE_ROW * VGA_HEIGHT)
#define VGA_PLANE_BUFFER_SIZE (VGA_PLANE_COUNT * VGA_PLANE_SIZE)

// Pixel masks by x mod 8: from x to the byte's end, from its start through
// x, and x alone.
extern const UINT8 mVgaLeftMask[8];
extern const UINT8 mVgaRightMask[8];
extern const UINT8 mVgaBitMask[8];
// The colours reported for read-back pixels, by colour index.
extern const EFI_GRAPHICS_OUTPUT_BLT_PIXEL mVgaPalette[VGA_COLOUR_COUNT];

// The controller's PCI I/O as one planar Blt drives it. The accesses go
// out in order whatever became of the one before, so the Blt does all it
// can; Failed records that one of them did not reach the hardware.
typedef struct {
  EFI_PCI_IO_PROTOCOL *PciIo;
  BOOLEAN Failed;
} VGA_ACCESS;

// Graphics controller register Register set to Value: index and value in
// one 16-bit write to the index port.
VOID WriteGraphicsController(VGA_ACCESS *Vga, vga::Gc Register, UINT8 Value);
VOID ReadPlanes(VGA_ACCESS *Vga, UINT64 VgaAddress, UINT8 *PlaneCopy, UINTN BytesPerRow, UINTN Rows);
UINT8 BltToVgaColor(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixel);
VOID PlanarPixelToBlt(const UINT8 *PlaneBuffer, UINTN X, UINTN Y, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixel);
// Colour index of pixel (X, Y) in a plane image: its four plane bits.
UINT8 PlanarPixelColour(const UINT8 *PlaneBuffer, UINTN X, UINTN Y);

EFI_STATUS EFIAPI PlanarBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                            EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                            UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

// The VGA back-end: its one mode, 12h, set as soon as it is started.
extern const LEGACY_VIDEO_BACK_END gVgaBackEnd;
