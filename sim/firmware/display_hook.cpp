// The platform's display hook protocol: it fills the 8-byte cell a video
// driver hands it.
#include <cstring>

#include "sim/firmware/internal.h"

namespace sim {

namespace {
EFI_STATUS EFIAPI FillCellEntry(VOID* cell) {
  return detail::Guarded("DisplayHook->FillCell", EFI_DEVICE_ERROR,
                         [&](Platform& platform) { return platform.displayHook().FillCell(cell); });
}
}  // namespace

DisplayHook::DisplayHook(ProtocolDb& protocols)
    : installed_(protocols, gDisplayHookProtocolGuid, &protocol_, "display hook") {
  protocol_.FillCell = FillCellEntry;
}

void DisplayHook::SetPresent(bool present) { installed_.SetPresent(present); }

EFI_STATUS DisplayHook::FillCell(void* cell) {
  calls_.push_back(cell);
  if (cell == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(cell, &kCellValue, sizeof kCellValue);
  return EFI_SUCCESS;
}

}  // namespace sim
