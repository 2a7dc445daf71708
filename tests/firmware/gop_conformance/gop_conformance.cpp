// GopConformance.efi: conformance, function and stress checks of a Graphics
// Output Protocol, run from the UEFI shell.
//
//   GopConformance.efi [-list] [-gop N | -handle H] [-mode M]
//
// Without -gop or -handle it takes the first GOP on a handle with a device
// path (a display controller's child, not the console splitter's); -list
// prints every GOP and stops; -gop takes the N-th of that list, -handle the
// one on handle H (hexadecimal, as -list prints it); -mode checks one mode
// only. The run prints a begin line naming the GOP and the driver that made
// it, the protocol's checks, every mode's checks, and an end line with the
// totals (tests/firmware/gop_conformance/results.h: one line per check).
// The cursor is hidden during the run; the mode and the text mode are
// restored at its end.
#include "efi/efi.h"
#include "efi/protocols/graphics_output.h"
#include "efi/protocols/loaded_image.h"
#include "efi/protocols/pci_io.h"
#include "firmware/firmware_lib.h"
#include "tests/firmware/app_support/app_support.h"
#include "tests/firmware/gop_conformance/checks.h"
#include "tests/firmware/gop_conformance/results.h"

namespace {

using gopconf::Format;

constexpr UINTN kMaxArguments = 8;
constexpr UINTN kArgumentChars = 32;
constexpr UINT8 kFirmwareFileSubtype = 0x06;  // a file of a firmware volume
constexpr UINT32 kAllModes = 0xFFFFFFFF;

struct Arguments {
  bool List = false;
  bool Usage = false;
  UINT64 Index = 0;
  UINT64 Handle = 0;  // 0: by index
  UINT32 Mode = kAllModes;
};

bool Same(const char* A, const char* B) {
  while (*A != '\0' && *A == *B) {
    ++A;
    ++B;
  }
  return *A == *B;
}

bool Number(const char* Text, UINT32 Base, UINT64& Value) {
  Value = 0;
  if (Base == 16 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) Text += 2;
  if (*Text == '\0') return false;
  for (; *Text != '\0'; ++Text) {
    UINT32 Digit;
    if (*Text >= '0' && *Text <= '9') {
      Digit = static_cast<UINT32>(*Text - '0');
    } else if (Base == 16 && (*Text | 0x20) >= 'a' && (*Text | 0x20) <= 'f') {
      Digit = static_cast<UINT32>((*Text | 0x20) - 'a' + 10);
    } else {
      return false;
    }
    Value = Value * Base + Digit;
  }
  return true;
}

// The shell hands over the whole command line, the program's name first.
Arguments Parse(EFI_HANDLE Self) {
  Arguments Result;
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Self, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&Image))) ||
      Image->LoadOptions == nullptr) {
    return Result;
  }
  char Words[kMaxArguments][kArgumentChars] = {};
  UINTN Count = 0, Length = 0;
  const CHAR16* Text = static_cast<const CHAR16*>(Image->LoadOptions);
  const UINTN Chars = Image->LoadOptionsSize / sizeof(CHAR16);
  for (UINTN At = 0; At <= Chars && Count < kMaxArguments; ++At) {
    const CHAR16 Char = At < Chars ? Text[At] : 0;
    if (Char == 0 || Char == u' ' || Char == u'\t') {
      if (Length != 0) Count++;
      Length = 0;
      if (Char == 0) break;
    } else if (Length + 1 < kArgumentChars) {
      Words[Count][Length++] = static_cast<char>(Char < 0x80 ? Char : '?');
    }
  }
  for (UINTN At = 1; At < Count; ++At) {
    const bool HasValue = At + 1 < Count;
    UINT64 Value = 0;
    if (Same(Words[At], "-list")) {
      Result.List = true;
    } else if (Same(Words[At], "-gop") && HasValue && Number(Words[At + 1], 10, Value)) {
      Result.Index = Value;
      ++At;
    } else if (Same(Words[At], "-handle") && HasValue && Number(Words[At + 1], 16, Value) && Value != 0) {
      Result.Handle = Value;
      ++At;
    } else if (Same(Words[At], "-mode") && HasValue && Number(Words[At + 1], 10, Value) && Value < kAllModes) {
      Result.Mode = static_cast<UINT32>(Value);
      ++At;
    } else {
      Result.Usage = true;
    }
  }
  return Result;
}

// The driver image that made the GOP's handle: the one that opened the
// display controller's PCI I/O for it as a child. Its file name when it
// was loaded from a file, "firmware" when it came from a firmware volume.
void DriverName(EFI_HANDLE Child, char* Name, UINTN Size) {
  Format(Name, Size, "?");
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  EFI_HANDLE Controller = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Child, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID**>(&Path))) ||
      EFI_ERROR(gBS->LocateDevicePath(&gEfiPciIoProtocolGuid, &Path, &Controller))) {
    return;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &Entries, &Count))) return;
  EFI_HANDLE Agent = nullptr;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Entries[Index].ControllerHandle == Child &&
        (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
      Agent = Entries[Index].AgentHandle;
    }
  }
  gBS->FreePool(Entries);
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  if (Agent == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(Agent, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&Image))) ||
      Image->FilePath == nullptr) {
    return;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Image->FilePath; !IsDevicePathEndNode(Node);
       Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) +
                                                                DevicePathNodeLength(Node))) {
    if (DevicePathNodeLength(Node) < sizeof *Node) return;
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == kFirmwareFileSubtype) {
      Format(Name, Size, "firmware");
    } else if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      const CHAR16* File = reinterpret_cast<const CHAR16*>(Node + 1);
      const UINTN Chars = (DevicePathNodeLength(Node) - sizeof *Node) / sizeof(CHAR16);
      UINTN Length = 0;
      for (UINTN At = 0; At < Chars && File[At] != 0; ++At) {
        if (File[At] == u'\\') {
          Length = 0;
        } else if (Length + 1 < Size) {
          Name[Length++] = static_cast<char>(File[At] < 0x80 ? File[At] : '?');
        }
      }
      Name[Length] = '\0';
    }
  }
}

struct Found {
  EFI_HANDLE Handle = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = nullptr;
  UINT64 Index = 0;
};

bool HasDevicePath(EFI_HANDLE Handle) {
  VOID* Path = nullptr;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Path));
}

// The GOPs on handles with a device path, in the firmware's order; prints
// them when List is set.
Found Choose(const Arguments& Wanted) {
  Found Result;
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiGraphicsOutputProtocolGuid, nullptr, &Count, &Handles))) {
    return Result;
  }
  UINT64 Index = 0;
  for (UINTN At = 0; At < Count; ++At) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = nullptr;
    if (!HasDevicePath(Handles[At]) ||
        EFI_ERROR(gBS->HandleProtocol(Handles[At], &gEfiGraphicsOutputProtocolGuid, reinterpret_cast<VOID**>(&Gop)))) {
      continue;
    }
    const bool Match =
        Wanted.Handle != 0 ? reinterpret_cast<UINT64>(Handles[At]) == Wanted.Handle : Index == Wanted.Index;
    if (Wanted.List) {
      char Driver[48];
      DriverName(Handles[At], Driver, sizeof Driver);
      const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = Gop->Mode->Info;
      AppPrint("GOPCONF gop %llu handle=%llx driver=%s modes=%u mode=%u %ux%u", static_cast<unsigned long long>(Index),
               static_cast<unsigned long long>(reinterpret_cast<UINT64>(Handles[At])), Driver, Gop->Mode->MaxMode,
               Gop->Mode->Mode, Info != nullptr ? Info->HorizontalResolution : 0,
               Info != nullptr ? Info->VerticalResolution : 0);
    } else if (Match && Result.Gop == nullptr) {
      Result = {Handles[At], Gop, Index};
    }
    ++Index;
  }
  gBS->FreePool(Handles);
  return Result;
}

void Run(const Found& Target, UINT32 OnlyMode) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = Target.Gop;
  char Driver[48];
  DriverName(Target.Handle, Driver, sizeof Driver);
  const UINT32 StartMode = Gop->Mode->Mode;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut = gST->ConOut;
  const INT32 TextMode = ConOut->Mode->Mode;
  const BOOLEAN Cursor = ConOut->Mode->CursorVisible;
  AppPrint(
      "GOPCONF begin gop=%llu handle=%llx driver=%s modes=%u mode=%u", static_cast<unsigned long long>(Target.Index),
      static_cast<unsigned long long>(reinterpret_cast<UINT64>(Target.Handle)), Driver, Gop->Mode->MaxMode, StartMode);
  // The console's cursor would be drawn on the screen under test.
  ConOut->EnableCursor(ConOut, FALSE);

  gopconf::ResultLog Log;
  gopconf::CheckProtocol(Log, Gop);
  Log.Print();
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; ++Mode) {
    if (OnlyMode != kAllModes && Mode != OnlyMode) continue;
    gopconf::CheckMode(Log, Gop, Mode);
    Log.Print();
  }

  if (StartMode < Gop->Mode->MaxMode) Gop->SetMode(Gop, StartMode);
  if (ConOut->Mode->Mode != TextMode && TextMode >= 0) ConOut->SetMode(ConOut, static_cast<UINTN>(TextMode));
  ConOut->EnableCursor(ConOut, Cursor);
  AppPrint("GOPCONF end pass=%u fail=%u skip=%u", Log.Total(gopconf::Outcome::Pass), Log.Total(gopconf::Outcome::Fail),
           Log.Total(gopconf::Outcome::Skip));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI GopConformanceEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeFirmwareLib(SystemTable);
  const Arguments Wanted = Parse(ImageHandle);
  if (Wanted.Usage) {
    AppPrint("usage: GopConformance.efi [-list] [-gop N | -handle H] [-mode M]");
    return EFI_INVALID_PARAMETER;
  }
  const Found Target = Choose(Wanted);
  if (Wanted.List) return EFI_SUCCESS;
  if (Target.Gop == nullptr || Target.Gop->Mode == nullptr) {
    AppPrint("GOPCONF no such GOP");
    return EFI_NOT_FOUND;
  }
  Run(Target, Wanted.Mode);
  return EFI_SUCCESS;
}
