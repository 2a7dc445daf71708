/*
 * Takes a snapshot of what the driver has published on its child handle. ReadPublished reads the
 * current GOP state first, because its mode count sets how many modes are queried, and then the
 * EDID and the driver's own records. Bytes behind published pointers are copied, so they stay
 * valid after the driver is disconnected.
 */
#include "tools/published.h"

#include <algorithm>
#include <span>

#include "efi/protocols/edid.h"
#include "efi/protocols/legacy_video_records.h"

namespace lvtool {

namespace {

// An EDID is at most 256 blocks of 128 bytes: a published size beyond that
// is not followed further than this.
constexpr uint32_t kMaxEdidBytes = 256 * 128;

// Works for any protocol with SizeOfEdid and Edid members. No value means the interface is absent;
// a value with no bytes means it is there but its pointer is null or its size 0.
template <typename Protocol>
std::optional<EdidCopy> ReadEdid(const Session& session, const EFI_GUID& guid) {
  auto* edid = static_cast<const Protocol*>(session.ChildInterface(guid));
  if (edid == nullptr) {
    return std::nullopt;
  }
  EdidCopy copy;
  // The size is kept as published even when the copy is shorter: 40000 stays 40000 while 32768
  // bytes are copied.
  copy.size = edid->SizeOfEdid;
  if (edid->Edid != nullptr) {
    copy.bytes.assign(edid->Edid, edid->Edid + std::min(edid->SizeOfEdid, kMaxEdidBytes));
  }
  return copy;
}

GopMode QueryOne(Session& session, EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t index) {
  GopMode mode;
  mode.index = index;
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  mode.status = gop->QueryMode(gop, index, &size, &info);
  if (!EFI_ERROR(mode.status) && info != nullptr) {
    // A caller copies no more than both sides know of.
    size_t bytes = std::min<size_t>(size, sizeof(mode.info));
    // A shorter structure from the driver fills only the front, and the rest of mode.info stays
    // zero.
    std::copy_n(reinterpret_cast<const uint8_t*>(info), bytes, reinterpret_cast<uint8_t*>(&mode.info));
  }
  // QueryMode allocates the information from pool and leaves freeing it to the caller.
  if (info != nullptr) {
    session.platform().BootServices()->FreePool(info);
  }
  return mode;
}

}  // namespace

GopState ReadGopState(const EFI_GRAPHICS_OUTPUT_PROTOCOL& gop) {
  GopState state;
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop.Mode;
  // With no Mode structure everything stays zero, so maxMode is 0 and ReadPublished queries no
  // mode.
  if (mode == nullptr) {
    return state;
  }
  state.maxMode = mode->MaxMode;
  state.mode = mode->Mode;
  state.frameBufferBase = mode->FrameBufferBase;
  state.frameBufferSize = mode->FrameBufferSize;
  if (mode->Info != nullptr) {
    state.info = *mode->Info;
  }
  return state;
}

// The session must already have a GOP on its child: the pointer is dereferenced without a test.
Published ReadPublished(Session& session) {
  Published published;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = session.Gop();
  published.current = ReadGopState(*gop);
  for (uint32_t index = 0; index < published.current.maxMode; ++index) {
    published.modes.push_back(QueryOne(session, gop, index));
  }
  published.edidDiscovered = ReadEdid<EFI_EDID_DISCOVERED_PROTOCOL>(session, gEfiEdidDiscoveredProtocolGuid);
  published.edidActive = ReadEdid<EFI_EDID_ACTIVE_PROTOCOL>(session, gEfiEdidActiveProtocolGuid);
  if (auto* ddc = static_cast<const DDC_EDID_INFO*>(session.ChildInterface(gDdcEdidInfoGuid))) {
    published.ddc = DdcRecord{ddc->EdidReadOk != 0, ddc->NoDdc2Reported != 0, ddc->SizeOfEdid, {}};
    if (ddc->Edid != nullptr) {
      published.ddc->bytes.assign(ddc->Edid, ddc->Edid + std::min(ddc->SizeOfEdid, kMaxEdidBytes));
    }
  }
  if (auto* rom = static_cast<const VIDEO_ROM_INFO*>(session.ChildInterface(gVideoRomInfoGuid))) {
    published.rom = RomRecord{rom->RomImage, rom->RomSize, std::nullopt};
    std::span<const uint8_t> expansionRom = session.display().RomImage();
    auto base = reinterpret_cast<uintptr_t>(expansionRom.data());
    // The lower bound is tested before subtracting, since the unsigned difference would wrap below
    // it. With base 1000h and 200h bytes, 1040h gives offset 40h, and 1200h, one past the end,
    // gives none.
    if (!expansionRom.empty() && rom->RomImage >= base && rom->RomImage - base < expansionRom.size()) {
      published.rom->romOffset = rom->RomImage - base;
    }
  }
  return published;
}

}  // namespace lvtool
