// The EFIAPI entry points of EFI_BOOT_SERVICES. Each one reaches the live
// platform and never lets an exception out; a service this platform does
// not provide answers EFI_UNSUPPORTED.
#include <zlib.h>

#include <cstring>

#include "sim/firmware/internal.h"

namespace sim::detail {

namespace {
// The major version sits in the upper half and ten times the minor in the lower: 2 and 70 make
// 00020046h, UEFI 2.7.
constexpr uint32_t kBootServicesRevision = (2u << 16) | 70u;
// Longest (GUID, interface) list read from one variadic call.
constexpr size_t kMaxPairs = 64;

// Gives the services that return a status one common fallback, EFI_DEVICE_ERROR, so that a C++
// exception never has to cross the EFIAPI boundary. The name is the label handed to Guarded and
// should match the service.
template <typename Body>
EFI_STATUS Service(const char* name, Body&& body) {
  return Guarded(name, EFI_DEVICE_ERROR, std::forward<Body>(body));
}

// The return value is a priority level and not a status, so no error code fits; TPL_HIGH_LEVEL is
// the fallback instead. A caller gets the earlier level back and hands it to RestoreTPL later.
EFI_TPL EFIAPI RaiseTpl(EFI_TPL newTpl) {
  return Guarded<EFI_TPL>("RaiseTPL", TPL_HIGH_LEVEL, [&](Platform& p) { return p.tpl().Raise(newTpl); });
}
VOID EFIAPI RestoreTpl(EFI_TPL oldTpl) {
  // The service returns nothing, but Guarded needs a value to pass through, hence the int that is
  // dropped here.
  Guarded<int>("RestoreTPL", 0, [&](Platform& p) {
    p.tpl().Restore(oldTpl);
    return 0;
  });
}
// The address goes through as a pointer because UEFI uses it both ways: depending on the type it
// brings in a limit or a fixed address, and it carries the result out.
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory) {
  return Service("AllocatePages",
                 [&](Platform& p) { return p.memory().AllocatePages(type, memoryType, pages, memory); });
}
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  return Service("FreePages", [&](Platform& p) { return p.memory().FreePages(memory, pages); });
}
// The arguments are not touched, so a caller that first asks for the needed size gets no size back
// and must go by the status.
EFI_STATUS EFIAPI GetMemoryMap(UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN*, UINT32*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  return Service("AllocatePool", [&](Platform& p) { return p.memory().AllocatePool(type, size, buffer); });
}
EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  return Service("FreePool", [&](Platform& p) { return p.memory().FreePool(buffer); });
}
// No event is ever created and the output handle stays unwritten. The timer, wait, signal, close
// and check services below therefore refuse whatever handle they are given.
EFI_STATUS EFIAPI CreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, VOID*, EFI_EVENT*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI WaitForEvent(UINTN, EFI_EVENT*, UINTN*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
// The handle is passed by pointer because, by UEFI rules, a NULL handle asks for a new one, which
// is returned through the same pointer.
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, EFI_GUID* guid, EFI_INTERFACE_TYPE type,
                                           VOID* interface) {
  return Service("InstallProtocolInterface",
                 [&](Platform& p) { return p.protocols().Install(handle, guid, type, interface); });
}
// Both interfaces are passed on, since a handle and GUID alone do not say which installed pointer
// the caller means to replace.
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE handle, EFI_GUID* guid, VOID* oldInterface,
                                             VOID* newInterface) {
  return Service("ReinstallProtocolInterface",
                 [&](Platform& p) { return p.protocols().Reinstall(handle, guid, oldInterface, newInterface); });
}
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, EFI_GUID* guid, VOID* interface) {
  return Service("UninstallProtocolInterface",
                 [&](Platform& p) { return p.protocols().Uninstall(handle, guid, interface); });
}
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, EFI_GUID* guid, VOID** interface) {
  return Service("HandleProtocol", [&](Platform& p) { return p.protocols().HandleProtocol(handle, guid, interface); });
}
// Notification would need an event, and CreateEvent provides none.
EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID*, EFI_EVENT, VOID**) { return EFI_UNSUPPORTED; }
// The size is in bytes and works both ways, unlike the handle count that LocateHandleBuffer
// returns. Mixing up the two units would be off by the size of a handle.
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* guid, VOID* key, UINTN* size,
                               EFI_HANDLE* buffer) {
  return Service("LocateHandle",
                 [&](Platform& p) { return p.protocols().LocateHandle(type, guid, key, size, buffer); });
}
// The path is a pointer to a pointer because UEFI moves it on to the part of the path that the
// found device does not cover.
EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device) {
  return Service("LocateDevicePath", [&](Platform& p) { return p.protocols().LocateDevicePath(guid, path, device); });
}
EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID*, VOID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN, EFI_HANDLE*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StartImage(EFI_HANDLE, UINTN*, CHAR16**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE) { return EFI_UNSUPPORTED; }
// Since this is refused, the boot services stay in force and a caller cannot move on to the
// runtime phase.
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }
// The counter belongs to the process and not to a platform, so it goes on counting when a new
// platform comes up. It is raised before it is stored: the first caller gets 1, and a NULL pointer
// uses up no number.
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* count) {
  static uint64_t counter = 0;
  if (count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *count = ++counter;
  return EFI_SUCCESS;
}
// Time does not pass on the simulated machine; a stall returns at once.
EFI_STATUS EFIAPI Stall(UINTN) { return EFI_SUCCESS; }
// Nothing is armed; success lets callers that set or disable the watchdog as a matter of routine
// carry on.
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ConnectController(EFI_HANDLE controller, EFI_HANDLE* drivers, EFI_DEVICE_PATH_PROTOCOL* remaining,
                                    BOOLEAN recursive) {
  return Service("ConnectController", [&](Platform& p) {
    return p.protocols().ConnectController(controller, drivers, remaining, recursive);
  });
}
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  return Service("DisconnectController",
                 [&](Platform& p) { return p.protocols().DisconnectController(controller, driver, child); });
}
// The agent and controller handles identify who holds the protocol open, so CloseProtocol has to
// be given the same pair to end that use.
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, EFI_GUID* guid, VOID** interface, EFI_HANDLE agent,
                               EFI_HANDLE controller, UINT32 attributes) {
  return Service("OpenProtocol", [&](Platform& p) {
    return p.protocols().OpenProtocol(handle, guid, interface, agent, controller, attributes);
  });
}
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE handle, EFI_GUID* guid, EFI_HANDLE agent, EFI_HANDLE controller) {
  return Service("CloseProtocol",
                 [&](Platform& p) { return p.protocols().CloseProtocol(handle, guid, agent, controller); });
}
// The double pointer lets the protocol database hand back an array of its own making, with its
// length in count.
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE handle, EFI_GUID* guid,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  return Service("OpenProtocolInformation",
                 [&](Platform& p) { return p.protocols().OpenProtocolInformation(handle, guid, entries, count); });
}
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** guids, UINTN* count) {
  return Service("ProtocolsPerHandle",
                 [&](Platform& p) { return p.protocols().ProtocolsPerHandle(handle, guids, count); });
}
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* guid, VOID* key, UINTN* count,
                                     EFI_HANDLE** buffer) {
  return Service("LocateHandleBuffer",
                 [&](Platform& p) { return p.protocols().LocateHandleBuffer(type, guid, key, count, buffer); });
}
EFI_STATUS EFIAPI LocateProtocol(EFI_GUID* guid, VOID* registration, VOID** interface) {
  return Service("LocateProtocol",
                 [&](Platform& p) { return p.protocols().LocateProtocol(guid, registration, interface); });
}

// Reads the (GUID, interface) pairs of a Microsoft-convention variadic call
// up to the NULL GUID. False when the list is longer than kMaxPairs.
bool ReadPairs(__builtin_ms_va_list& args, ProtocolDb::Pair (&pairs)[kMaxPairs], size_t* count) {
  *count = 0;
  for (;;) {
    // The GUID is read alone first because the list ends with a single NULL and no interface
    // follows it. Fetching a pair at once would read past the caller's arguments.
    auto* guid = __builtin_va_arg(args, EFI_GUID*);
    if (guid == nullptr) {
      return true;
    }
    // A NULL interface does not end the list; only a NULL GUID does.
    void* interface = __builtin_va_arg(args, void*);
    // The test comes after a further pair has been read, so exactly 64 pairs and their terminator
    // still pass, while a 65th pair makes the call fail without being stored.
    if (*count == kMaxPairs) {
      return false;
    }
    pairs[(*count)++] = {guid, interface};
  }
}

// The arguments are collected here and not in the lambda, because va_start works only in the
// variadic function itself. A list that is too long is merely noted at first, as reporting it
// needs the platform that Service supplies.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
  ProtocolDb::Pair pairs[kMaxPairs];
  size_t count = 0;
  // EFIAPI functions follow the Microsoft calling convention, so the ordinary va_list of a System
  // V build would not find the arguments.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  bool complete = ReadPairs(args, pairs, &count);
  __builtin_ms_va_end(args);
  return Service("InstallMultipleProtocolInterfaces", [&](Platform& p) {
    if (!complete) {
      p.checker().Fail("InstallMultipleProtocolInterfaces with more than " + std::to_string(kMaxPairs) + " pairs");
      return EFI_INVALID_PARAMETER;
    }
    // The span covers just the pairs read and points into this stack frame, so it is good only
    // during the call.
    return p.protocols().InstallMultiple(handle, std::span(pairs, count));
  });
}

// Takes the handle by value, since removing protocols never has to return a new handle. The
// argument list is read in the same way as for the install service.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  ProtocolDb::Pair pairs[kMaxPairs];
  size_t count = 0;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  bool complete = ReadPairs(args, pairs, &count);
  __builtin_ms_va_end(args);
  return Service("UninstallMultipleProtocolInterfaces", [&](Platform& p) {
    if (!complete) {
      p.checker().Fail("UninstallMultipleProtocolInterfaces with more than " + std::to_string(kMaxPairs) + " pairs");
      return EFI_INVALID_PARAMETER;
    }
    // No pair is removed if the list was too long, because this is reached only with a complete
    // list.
    return p.protocols().UninstallMultiple(handle, std::span(pairs, count));
  });
}

// Runs without the platform, so SealTable can use it while the tables are still being built. A
// zero size is an error and leaves crc unwritten.
EFI_STATUS EFIAPI CalculateCrc32(VOID* data, UINTN size, UINT32* crc) {
  if (data == nullptr || size == 0 || crc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Called with a null buffer, zlib returns the starting value for a new checksum.
  uLong value = crc32(0L, Z_NULL, 0);
  const auto* bytes = static_cast<const Bytef*>(data);
  for (UINTN done = 0; done < size;) {
    // The length parameter of zlib is narrower than a 64-bit UINTN, so large buffers go in pieces
    // of at most 1 GiB: 2.5 GiB take three rounds, of 1, 1 and 0.5 GiB. Feeding value back in
    // makes the result equal to one pass.
    auto chunk = static_cast<uInt>(std::min<UINTN>(size - done, 1u << 30));
    value = crc32(value, bytes + done, chunk);
    done += chunk;
  }
  *crc = static_cast<UINT32>(value);
  return EFI_SUCCESS;
}
VOID EFIAPI CopyMem(VOID* destination, VOID* source, UINTN length) {
  // The C library wants valid pointers even for a length of zero, so an empty copy is skipped.
  // UEFI lets the two buffers overlap, which is why this is memmove and not memcpy.
  if (length != 0) {
    std::memmove(destination, source, length);
  }
}
// The size comes before the value here, the reverse of memset.
VOID EFIAPI SetMem(VOID* buffer, UINTN size, UINT8 value) {
  if (size != 0) {
    std::memset(buffer, value, size);
  }
}
EFI_STATUS EFIAPI CreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const VOID*, const EFI_GUID*, EFI_EVENT*) {
  return EFI_UNSUPPORTED;
}
}  // namespace

// The checksum is computed with its own field at zero, and whoever verifies it has to clear the
// field likewise. HeaderSize must be set before the call, since it says how many bytes are
// covered.
void SealTable(EFI_TABLE_HEADER& header) {
  header.CRC32 = 0;
  UINT32 crc = 0;
  CalculateCrc32(&header, header.HeaderSize, &crc);
  header.CRC32 = crc;
}

// Clearing the table first leaves no stale pointer in it and gives the checksum defined contents.
void FillBootServices(EFI_BOOT_SERVICES& table) {
  table = {};
  table.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  table.Hdr.Revision = kBootServicesRevision;
  // The size is that of the whole table and not of the header alone, so the checksum covers the
  // service pointers too.
  table.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  table.RaiseTPL = RaiseTpl;
  table.RestoreTPL = RestoreTpl;
  table.AllocatePages = AllocatePages;
  table.FreePages = FreePages;
  table.GetMemoryMap = GetMemoryMap;
  table.AllocatePool = AllocatePool;
  table.FreePool = FreePool;
  table.CreateEvent = CreateEvent;
  table.SetTimer = SetTimer;
  table.WaitForEvent = WaitForEvent;
  table.SignalEvent = SignalEvent;
  table.CloseEvent = CloseEvent;
  table.CheckEvent = CheckEvent;
  table.InstallProtocolInterface = InstallProtocolInterface;
  table.ReinstallProtocolInterface = ReinstallProtocolInterface;
  table.UninstallProtocolInterface = UninstallProtocolInterface;
  table.HandleProtocol = HandleProtocol;
  table.RegisterProtocolNotify = RegisterProtocolNotify;
  table.LocateHandle = LocateHandle;
  table.LocateDevicePath = LocateDevicePath;
  table.InstallConfigurationTable = InstallConfigurationTable;
  table.LoadImage = LoadImage;
  table.StartImage = StartImage;
  table.Exit = Exit;
  table.UnloadImage = UnloadImage;
  table.ExitBootServices = ExitBootServices;
  table.GetNextMonotonicCount = GetNextMonotonicCount;
  table.Stall = Stall;
  table.SetWatchdogTimer = SetWatchdogTimer;
  table.ConnectController = ConnectController;
  table.DisconnectController = DisconnectController;
  table.OpenProtocol = OpenProtocol;
  table.CloseProtocol = CloseProtocol;
  table.OpenProtocolInformation = OpenProtocolInformation;
  table.ProtocolsPerHandle = ProtocolsPerHandle;
  table.LocateHandleBuffer = LocateHandleBuffer;
  table.LocateProtocol = LocateProtocol;
  table.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  table.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  table.CalculateCrc32 = CalculateCrc32;
  table.CopyMem = CopyMem;
  table.SetMem = SetMem;
  table.CreateEventEx = CreateEventEx;
  // This has to stay last: changing an entry after it makes the checksum stale until the table is
  // sealed again.
  SealTable(table.Hdr);
}

}  // namespace sim::detail
