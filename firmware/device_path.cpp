// Device path sizes, copies and appends.
#include "firmware/firmware_lib.h"

// Measures, copies and joins UEFI device paths, which are runs of variable-length nodes closed by
// an end node. The copying functions take their sizes from the same walk over the nodes and build
// each result in a newly allocated buffer, leaving their inputs unchanged. NULL stands both for an
// absent path and for a failed allocation.
static const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                            DevicePathNodeLength(Node));
}

UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == NULL) {
    return 0;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  // A node shorter than its own header cannot be stepped over; it ends the
  // walk as an end node would, so that a broken path never loops forever.
  while (!IsDevicePathEndNode(Node) && DevicePathNodeLength(Node) >= END_DEVICE_PATH_LENGTH) {
    Node = NextNode(Node);
  }
  // The walk stops at the start of the end node, so its 4 bytes are added: nodes of 12 and 6 bytes
  // give 18 + 4 = 22.
  return (UINTN)(reinterpret_cast<const UINT8 *>(Node) - reinterpret_cast<const UINT8 *>(DevicePath)) +
         END_DEVICE_PATH_LENGTH;
}

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN Size = DevicePathSize(DevicePath);
  // Only a NULL path measures 0; a lone end node still counts 4 bytes.
  if (Size == 0) {
    return NULL;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopiedPoolBuffer(Size, DevicePath));
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == NULL) {
    return DuplicateDevicePath(Second);
  }
  if (Second == NULL) {
    return DuplicateDevicePath(First);
  }
  UINTN FirstSize = DevicePathSize(First);
  UINTN SecondSize = DevicePathSize(Second);
  // First's end node is dropped, or a walk would stop before reaching Second. Sizes 22 and 10 make
  // 18 + 10 = 28 bytes, closed by Second's end node.
  UINTN FirstWithoutEnd = FirstSize - END_DEVICE_PATH_LENGTH;
  UINT8 *NewPath = static_cast<UINT8 *>(AllocatePoolBuffer(FirstWithoutEnd + SecondSize));
  if (NewPath == NULL) {
    return NULL;
  }
  CopyBytes(NewPath, First, FirstWithoutEnd);
  CopyBytes(NewPath + FirstWithoutEnd, Second, SecondSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(NewPath);
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == NULL) {
    return DuplicateDevicePath(DevicePath);
  }
  // The one node at Node, of its own length, made into a path of its own.
  UINTN NodeLength = DevicePathNodeLength(Node);
  UINT8 *Temporary = static_cast<UINT8 *>(AllocatePoolBuffer(NodeLength + END_DEVICE_PATH_LENGTH));
  if (Temporary == NULL) {
    return NULL;
  }
  CopyBytes(Temporary, Node, NodeLength);
  EFI_DEVICE_PATH_PROTOCOL *End = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Temporary + NodeLength);
  // AppendDevicePath finds the length of its second argument by walking to an end node, so the
  // copied node needs one.
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(End, END_DEVICE_PATH_LENGTH);

  EFI_DEVICE_PATH_PROTOCOL *NewPath =
      AppendDevicePath(DevicePath, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Temporary));
  // The joined path holds its own copy, so the temporary goes even when the append returned NULL.
  FreePoolBuffer(Temporary);
  return NewPath;
}
