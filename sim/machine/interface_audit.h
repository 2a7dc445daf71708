// The check that no protocol interface in the handle database points into
// pool memory that was given back: every interface address, and the
// buffers that the display protocols point to in turn (the Graphics Output
// mode structure and its mode information, the EDID copies), must lie in a
// live allocation or outside pool altogether (statics of an image, hardware
// models). A pointer into a released block is one a consumer could follow
// into memory that another owner now has.
#pragma once

#include <string>
#include <vector>

#include "sim/firmware/platform.h"

namespace sim {

// A readable name for the protocols the display driver and the PCI bus
// publish; others as their GUID's leading fields.
std::string ProtocolName(const EFI_GUID& guid);

// One line per pointer into released memory, naming handle and protocol.
std::vector<std::string> InterfacesIntoReleasedMemory(Platform& platform);

}  // namespace sim
