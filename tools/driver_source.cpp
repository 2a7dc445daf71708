#include "tools/driver_source.h"

#include "driver/binding.h"

namespace lvtool {

DriverImage LinkedInDriver() { return {"LegacyVideo.efi", LegacyVideoEntryPoint}; }

}  // namespace lvtool
