// ConOut's instances, walked node by node within the variable's size.
#include "provider/console_path.h"

namespace provider {
namespace {

constexpr UINTN kNodeHeaderBytes = sizeof(EFI_DEVICE_PATH_PROTOCOL);

struct Instance {
  UINTN Start = 0;    // offset of its first node
  UINTN Length = 0;   // bytes before its end node
  UINTN End = 0;      // offset just past its end node
  bool Last = false;  // its end node ends the whole path
};

// The instance at `Start`, or false when a node runs past `Size` or is
// shorter than its header.
bool NextInstance(const UINT8 *Variable, UINTN Size, UINTN Start, Instance &Out) {
  UINTN At = Start;
  while (Size - At >= kNodeHeaderBytes) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Variable + At);
    const UINTN Length = DevicePathNodeLength(Node);
    if (Length < kNodeHeaderBytes || Length > Size - At) return false;
    if ((Node->Type & 0x7F) == END_DEVICE_PATH_TYPE &&
        (Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE || Node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE)) {
      Out = {Start, At - Start, At + Length, Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE};
      return true;
    }
    At += Length;
  }
  return false;
}

// Bytes of a well-formed path before its end node.
UINTN PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Bytes = 0;
  const auto *Node = reinterpret_cast<const UINT8 *>(Path);
  while (!IsDevicePathEndNode(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node + Bytes))) {
    Bytes += DevicePathNodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node + Bytes));
  }
  return Bytes;
}

bool SameBytes(const UINT8 *A, const UINT8 *B, UINTN Length) {
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (A[Index] != B[Index]) return false;
  }
  return true;
}

void Copy(UINT8 *To, const UINT8 *From, UINTN Length) {
  for (UINTN Index = 0; Index < Length; ++Index) To[Index] = From[Index];
}

}  // namespace

ConsolePathVerdict NameChildInConsolePath(const UINT8 *Variable, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL *Controller,
                                          UINT8 *Out, UINTN Capacity, UINTN &OutSize) {
  const auto *Parent = reinterpret_cast<const UINT8 *>(Controller);
  const UINTN ParentBytes = PathBytes(Controller);
  bool Found = false;
  Instance Match;
  for (UINTN At = 0;;) {
    Instance Each;
    if (!NextInstance(Variable, Size, At, Each)) return ConsolePathVerdict::Malformed;
    const UINT8 *Nodes = Variable + Each.Start;
    if (Each.Length > ParentBytes && SameBytes(Nodes, Parent, ParentBytes)) return ConsolePathVerdict::NamesChild;
    if (!Found && Each.Length == ParentBytes && SameBytes(Nodes, Parent, ParentBytes)) {
      Found = true;
      Match = Each;
    }
    if (Each.Last) break;
    At = Each.End;
  }
  if (!Found) return ConsolePathVerdict::NoInstance;
  // The controller's instance ends in an end-of-instance node; the child's
  // follows with the node that ended the controller's (the end of the whole
  // path when it was the last).
  const EFI_DEVICE_PATH_PROTOCOL EndInstance = {
      END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  const ACPI_ADR_DEVICE_PATH Node = {{ACPI_DEVICE_PATH, ACPI_ADR_DP, {sizeof(ACPI_ADR_DEVICE_PATH), 0}},
                                     kChildDisplayAdr};
  const UINTN NewSize = Size + END_DEVICE_PATH_LENGTH + ParentBytes + sizeof Node;
  if (Capacity < NewSize) return ConsolePathVerdict::NoRoom;
  const UINTN Split = Match.Start + Match.Length;  // where the controller instance's end node starts
  UINTN At = 0;
  Copy(Out, Variable, Split);
  At += Split;
  Copy(Out + At, reinterpret_cast<const UINT8 *>(&EndInstance), END_DEVICE_PATH_LENGTH);
  At += END_DEVICE_PATH_LENGTH;
  Copy(Out + At, Parent, ParentBytes);
  At += ParentBytes;
  Copy(Out + At, reinterpret_cast<const UINT8 *>(&Node), sizeof Node);
  At += sizeof Node;
  Copy(Out + At, Variable + Split, Size - Split);
  OutSize = NewSize;
  return ConsolePathVerdict::Renamed;
}

}  // namespace provider
