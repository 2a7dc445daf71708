// OVMF's variable store file, the flash image QEMU gives the firmware: a
// firmware volume whose first bytes are its header (PI specification), then
// a store of authenticated variables, one record after the other. The tool
// adds variables to a copy of Debian's blank store before a boot, as a
// platform's manufacturing step writes the flash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "efi/runtime_services.h"

namespace lvtool {

struct StoredVariable {
  std::u16string name;
  EFI_GUID vendor{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

// Adds `variables` after the store's last record, each marked added, with
// `timeStamp` (an EFI_TIME, 16 bytes) for the time-based authenticated
// ones. An existing variable of the same name and vendor is marked deleted.
// Throws UsageError when the file is not such a store or the variables do
// not fit.
void AddToVariableStore(const std::filesystem::path& store, const std::vector<StoredVariable>& variables,
                        const std::vector<uint8_t>& timeStamp);

}  // namespace lvtool
