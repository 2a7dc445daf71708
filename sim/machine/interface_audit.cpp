/*
 * Walks every protocol on every handle and reports pointers into released memory.
 * InterfacesIntoReleasedMemory checks the interface address first and only then lets Referenced
 * read through it; Referenced treats the mode structure the same way. This order keeps the audit
 * from following the very pointers it looks for.
 */
#include "sim/machine/interface_audit.h"

#include <cstdio>
#include <cstring>

namespace sim {

std::string ProtocolName(const EFI_GUID& guid) {
  struct Known {
    const EFI_GUID* guid;
    const char* name;
  };
  const Known known[] = {
      {&gEfiDevicePathProtocolGuid, "device path"},
      {&gEfiGraphicsOutputProtocolGuid, "graphics output"},
      {&gEfiEdidDiscoveredProtocolGuid, "EDID discovered"},
      {&gEfiEdidActiveProtocolGuid, "EDID active"},
      {&gVideoRomInfoGuid, "video ROM info"},
      {&gDdcEdidInfoGuid, "DDC EDID info"},
      {&gDisplayHookCellGuid, "display hook cell"},
      {&gEfiPciIoProtocolGuid, "PCI I/O"},
  };
  for (const Known& each : known) {
    // The whole GUID is compared, so one that shares only its leading fields with a known protocol
    // is not given that name.
    if (std::memcmp(each.guid, &guid, sizeof guid) == 0) {
      return each.name;
    }
  }
  // The text takes 18 characters and a terminator. Data4 is left out, so GUIDs that differ only
  // there print alike.
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X", guid.Data1, guid.Data2, guid.Data3);
  return text;
}

namespace {

bool Released(const Memory& memory, const void* pointer) {
  // Null does not count as released, so callers can pass optional pointers without a check of
  // their own.
  return pointer != nullptr && memory.RegionOf(pointer) == Memory::Region::Released;
}

// The buffers a display protocol points to in turn, for an interface that
// is itself readable. The Graphics Output mode information is reached
// through the mode structure, so it is looked at only when that is not
// released.
std::vector<std::pair<const char*, const void*>> Referenced(const Memory& memory, const EFI_GUID& guid,
                                                            void* interface) {
  auto is = [&guid](const EFI_GUID& other) { return std::memcmp(&guid, &other, sizeof guid) == 0; };
  if (is(gEfiGraphicsOutputProtocolGuid)) {
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface)->Mode;
    // Mode->Info can't be read in either case. A released mode structure is returned alone for the
    // caller to report, and a null one passes as harmless.
    if (mode == nullptr || Released(memory, mode)) {
      return {{"Mode", mode}};
    }
    return {{"Mode", mode}, {"Mode->Info", mode->Info}};
  }
  if (is(gEfiEdidDiscoveredProtocolGuid)) {
    return {{"Edid", static_cast<EFI_EDID_DISCOVERED_PROTOCOL*>(interface)->Edid}};
  }
  if (is(gEfiEdidActiveProtocolGuid)) {
    return {{"Edid", static_cast<EFI_EDID_ACTIVE_PROTOCOL*>(interface)->Edid}};
  }
  if (is(gDdcEdidInfoGuid)) {
    return {{"Edid", static_cast<DDC_EDID_INFO*>(interface)->Edid}};
  }
  // For other protocols no inner pointer is followed; only the interface address itself is
  // checked.
  return {};
}

}  // namespace

std::vector<std::string> InterfacesIntoReleasedMemory(Platform& platform) {
  std::vector<std::string> found;
  ProtocolDb& protocols = platform.protocols();
  const Memory& memory = platform.memory();
  for (EFI_HANDLE handle : protocols.Handles()) {
    for (const EFI_GUID& guid : protocols.ProtocolsOn(handle)) {
      void* interface = protocols.InterfaceOf(handle, guid);
      std::string what = protocols.NameOf(handle) + ", " + ProtocolName(guid);
      if (Released(memory, interface)) {
        found.push_back(what + ": the interface lies in released memory");
        // The contents may already belong to another owner, so the inner pointers are not looked
        // at and the interface gives one line only.
        continue;
      }
      // A protocol may be installed with a null interface as a mere tag, which leaves nothing to
      // follow.
      if (interface == nullptr) {
        continue;
      }
      for (const auto& [field, pointer] : Referenced(memory, guid, interface)) {
        if (Released(memory, pointer)) {
          found.push_back(what + ": " + field + " lies in released memory");
        }
      }
    }
  }
  return found;
}

}  // namespace sim
