// What the driver's child handle publishes, read through its interfaces as
// any other firmware component reads them: the Graphics Output Protocol
// (QueryMode of every mode, the Mode structure), EDID Discovered and EDID
// Active, and the driver's VIDEO_ROM_INFO and DDC_EDID_INFO records.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "efi/efi.h"
#include "tools/session.h"

namespace lvtool {

struct GopMode {
  uint32_t index = 0;
  EFI_STATUS status = EFI_SUCCESS;  // of QueryMode; the information is zero on failure
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
};

struct EdidCopy {
  uint32_t size = 0;           // SizeOfEdid as published
  std::vector<uint8_t> bytes;  // the bytes behind Edid (none for a null pointer)
};

struct DdcRecord {
  bool edidReadOk = false;
  bool noDdc2Reported = false;
  uint32_t size = 0;
  std::vector<uint8_t> bytes;  // behind its Edid pointer (none for a null pointer)
};

struct RomRecord {
  uint64_t romImage = 0;  // a host address in the simulation
  uint64_t romSize = 0;
  // Where RomImage points in the card's expansion ROM as the PCI I/O
  // protocol holds it; none when it points elsewhere. Unlike the address,
  // the same on every run.
  std::optional<uint64_t> romOffset;
};

struct GopState {
  uint32_t maxMode = 0;
  uint32_t mode = 0;
  uint64_t frameBufferBase = 0;
  uint64_t frameBufferSize = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
};

struct Published {
  std::vector<GopMode> modes;
  GopState current;
  std::optional<EdidCopy> edidDiscovered;  // nullopt: the interface is not on the child
  std::optional<EdidCopy> edidActive;
  std::optional<DdcRecord> ddc;
  std::optional<RomRecord> rom;
};

Published ReadPublished(Session& session);
// The Mode structure as it stands.
GopState ReadGopState(const EFI_GRAPHICS_OUTPUT_PROTOCOL& gop);

}  // namespace lvtool
