// The EFIAPI entry points of EFI_RUNTIME_SERVICES: the variable services;
// the clock, capsules and reset are not part of this machine.
#include "sim/firmware/internal.h"

namespace sim::detail {

namespace {
// Fills the runtime services table with plain functions that carry no object of their own. The
// three working variable services reach the current Platform through Guarded and pass their
// arguments on unchanged to its variable store. ResetSystem records a violation, and the remaining
// services answer EFI_UNSUPPORTED. FillRuntimeServices clears the table, sets the header and the
// pointers, and seals the header last.
constexpr uint32_t kRuntimeServicesRevision = (2u << 16) | 70u;

// The unsupported services ignore their arguments and leave output parameters unwritten, so a
// caller must look at the status before reading any of them.
EFI_STATUS EFIAPI GetTime(EFI_TIME*, EFI_TIME_CAPABILITIES*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetTime(EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN*, BOOLEAN*, EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, VOID* data) {
  return Guarded("GetVariable", EFI_DEVICE_ERROR,
                 [&](Platform& p) { return p.variables().GetVariable(name, guid, attributes, dataSize, data); });
}
EFI_STATUS EFIAPI GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
  return Guarded("GetNextVariableName", EFI_DEVICE_ERROR,
                 [&](Platform& p) { return p.variables().GetNextVariableName(nameSize, name, guid); });
}
EFI_STATUS EFIAPI SetVariable(CHAR16* name, EFI_GUID* guid, UINT32 attributes, UINTN dataSize, VOID* data) {
  return Guarded("SetVariable", EFI_DEVICE_ERROR,
                 [&](Platform& p) { return p.variables().SetVariable(name, guid, attributes, dataSize, data); });
}
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32*) { return EFI_UNSUPPORTED; }
// Control comes back to the caller here, unlike a real reset, so code after the call still runs in
// a test. The service returns nothing, and the int 0 only gives Guarded a result type to work
// with.
VOID EFIAPI ResetSystem(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID*) {
  Guarded<int>("ResetSystem", 0, [](Platform& p) {
    p.checker().Fail("ResetSystem called: the machine would have restarted");
    return 0;
  });
}
EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryVariableInfo(UINT32, UINT64*, UINT64*, UINT64*) { return EFI_UNSUPPORTED; }
}  // namespace

void FillRuntimeServices(EFI_RUNTIME_SERVICES& table) {
  // Clearing first leaves every field not assigned below at zero instead of at whatever the
  // storage held.
  table = {};
  table.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  // The major number sits in the upper 16 bits and 70 in the lower ones, which gives 0x00020046.
  table.Hdr.Revision = kRuntimeServicesRevision;
  table.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  table.GetTime = GetTime;
  table.SetTime = SetTime;
  table.GetWakeupTime = GetWakeupTime;
  table.SetWakeupTime = SetWakeupTime;
  table.SetVirtualAddressMap = SetVirtualAddressMap;
  table.ConvertPointer = ConvertPointer;
  table.GetVariable = GetVariable;
  table.GetNextVariableName = GetNextVariableName;
  table.SetVariable = SetVariable;
  table.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  table.ResetSystem = ResetSystem;
  table.UpdateCapsule = UpdateCapsule;
  table.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  table.QueryVariableInfo = QueryVariableInfo;
  // This has to stay last, so that the header is sealed over the final contents of the table.
  SealTable(table.Hdr);
}

}  // namespace sim::detail
