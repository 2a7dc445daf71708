// A video BIOS from a file: the variable "LegacyBiosProviderRom"
// (rom_choice.h) read once, and the file it names read whole from the first
// file system the firmware sees that has it (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL
// on every handle that carries one, in the order the firmware lists them).
#include "provider/rom_file.h"

#include "efi/protocols/simple_file_system.h"
#include "firmware/firmware_lib.h"
#include "provider/list_variable.h"
#include "provider/provider.h"
#include "provider/trace_variable.h"

namespace provider {
namespace {

// The largest image a ROM BAR shows, and the smallest legacy image.
constexpr UINT64 kMostRomBytes = 16u << 20;
constexpr UINT64 kLeastRomBytes = 512;
// The file information ends with the file's name, so there is room for the longest path: 2 x 260 =
// 520 bytes beyond the fixed head.
constexpr UINTN kFileInfoBytes = sizeof(EFI_FILE_INFO_HEAD) + 2 * kMaxRomPathChars;

// The file's bytes from `Root`, or a status.
EFI_STATUS ReadFrom(EFI_FILE_PROTOCOL *Root, CHAR16 *Path, RomFile &Out, UINT64 &Size) {
  // Status carries the first failure through the steps below: each later step is skipped, yet
  // control still reaches the one place that closes the file and frees the buffer.
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) return Status;
  // Aligned for the 64-bit fields read through the cast below.
  alignas(8) UINT8 Info[kFileInfoBytes];
  UINTN InfoSize = sizeof Info;
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info);
  const auto *Head = reinterpret_cast<const EFI_FILE_INFO_HEAD *>(Info);
  // A directory can be opened like a file. Reporting it as not found lets the search treat this
  // volume as one without the file.
  if (!EFI_ERROR(Status) && (Head->Attribute & EFI_FILE_DIRECTORY) != 0) Status = EFI_NOT_FOUND;
  Size = EFI_ERROR(Status) ? 0 : Head->FileSize;
  // Checked before the allocation, so a huge file never asks the pool for its size. Both limits
  // are themselves accepted.
  if (!EFI_ERROR(Status) && (Size < kLeastRomBytes || Size > kMostRomBytes)) Status = EFI_BAD_BUFFER_SIZE;
  UINT8 *Bytes = EFI_ERROR(Status) ? nullptr : static_cast<UINT8 *>(AllocatePoolBuffer(static_cast<UINTN>(Size)));
  if (!EFI_ERROR(Status) && Bytes == nullptr) Status = EFI_OUT_OF_RESOURCES;
  UINTN Done = 0;
  // Read may deliver less than asked and puts the real amount in Chunk, so the loop goes on until
  // the stated size is reached.
  while (!EFI_ERROR(Status) && Done < Size) {
    UINTN Chunk = static_cast<UINTN>(Size) - Done;
    Status = File->Read(File, &Chunk, Bytes + Done);
    // At the end of a file Read succeeds with 0 bytes; without this the loop would never finish.
    if (!EFI_ERROR(Status) && Chunk == 0) Status = EFI_END_OF_FILE;  // shorter than it said
    Done += Chunk;
  }
  File->Close(File);
  if (EFI_ERROR(Status)) {
    if (Bytes != nullptr) FreePoolBuffer(Bytes);
    return Status;
  }
  // Set only on success, when the buffer becomes the caller's to free. A failed attempt leaves Out
  // as it was for the next volume.
  Out.Bytes = Bytes;
  Out.Size = static_cast<UINTN>(Size);
  return EFI_SUCCESS;
}

}  // namespace

// Cuts the text at Size - 1 characters to keep room for the NUL, so Size must be at least 1.
void PathText(const CHAR16 *Path, char *Text, unsigned Size) {
  unsigned Length = 0;
  for (; Path[Length] != 0 && Length + 1 < Size; ++Length) {
    Text[Length] = Path[Length] < 0x80 ? static_cast<char>(Path[Length]) : '?';
  }
  Text[Length] = '\0';
}

bool ReadRomChoices(RomChoices &Out) {
  Out.Count = 0;
  return ReadListVariable<RomChoices, kMaxRomChoiceBytes>(LEGACY_BIOS_PROVIDER_ROM_NAME,
                                                          "the controllers' own ROMs are used", ParseRomChoices, Out);
}

bool ReadRomFile(const CHAR16 *Path, RomFile &Out) {
  // Drops an old pointer without freeing it: a buffer from an earlier read must be released before
  // Out is used again.
  Out = {};
  char Shown[kMaxRomPathChars];
  PathText(Path, Shown, sizeof Shown);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles))) {
    Say("LegacyBiosProviderRom: %s: the firmware has no file system", Shown);
    return false;
  }
  // A writable copy, since ReadFrom passes the path on as a non-const pointer.
  CHAR16 Name[kMaxRomPathChars];
  for (unsigned i = 0; i < kMaxRomPathChars; ++i) {
    Name[i] = Path[i];
    if (Path[i] == 0) break;
  }
  Name[kMaxRomPathChars - 1] = 0;
  // Stays at not found unless some volume fails in another way, which then decides the message
  // below.
  EFI_STATUS Last = EFI_NOT_FOUND;
  UINT64 Size = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
    EFI_FILE_PROTOCOL *Root = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiSimpleFileSystemProtocolGuid,
                                      reinterpret_cast<VOID **>(&Volume))) ||
        EFI_ERROR(Volume->OpenVolume(Volume, &Root))) {
      continue;
    }
    const EFI_STATUS Status = ReadFrom(Root, Name, Out, Size);
    // Closed on success and failure alike, after ReadFrom has closed the file opened from it.
    Root->Close(Root);
    if (!EFI_ERROR(Status)) {
      // The firmware allocated the handle list, so it is freed here and again after the loop, once
      // on each way out.
      gBS->FreePool(Handles);
      Note("video ROM from the file %s (%llu bytes, file system %llu of %llu)", Shown,
           static_cast<unsigned long long>(Out.Size), static_cast<unsigned long long>(Index + 1),
           static_cast<unsigned long long>(Count));
      return true;
    }
    // A failure here does not end the search: a good copy on a later volume is still taken. A
    // volume that merely lacks the file does not hide the earlier reason.
    if (Status != EFI_NOT_FOUND) Last = Status;
  }
  gBS->FreePool(Handles);
  if (Last == EFI_BAD_BUFFER_SIZE) {
    Say("LegacyBiosProviderRom: %s has %llu bytes, not a video ROM's %llu to %llu", Shown,
        static_cast<unsigned long long>(Size), static_cast<unsigned long long>(kLeastRomBytes),
        static_cast<unsigned long long>(kMostRomBytes));
  } else if (Last == EFI_NOT_FOUND) {
    Say("LegacyBiosProviderRom: %s is on none of the firmware's %llu file systems", Shown,
        static_cast<unsigned long long>(Count));
  } else {
    Say("LegacyBiosProviderRom: %s cannot be read (status %llx)", Shown, static_cast<unsigned long long>(Last));
  }
  return false;
}

}  // namespace provider
