// Limits of the profile format that follow from the hardware and from where
// the video BIOS places its tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hw/vbe_blocks.h"
#include "sim/bios/card_profile.h"

namespace sim::limits {

// Mode numbers are the low 9 bits of BX in 4F01h/4F02h; the bits above are
// flags (CRTC block, linear frame buffer, keep memory).
inline constexpr uint16_t kMaxModeNumber = VBE_MODE_NUMBER_MASK;
// What the controller can have (power of two).
inline constexpr uint64_t kMinMemoryMiB = 1;
inline constexpr uint64_t kMaxMemoryMiB = 256;
inline constexpr std::array<uint16_t, 5> kVbeVersions{0x0100, 0x0101, 0x0102, VBE_VERSION_2_0, VBE_VERSION_3_0};
inline constexpr size_t kMaxOemStringLength = 100;
// The Reserved area of VbeInfoBlock (222 bytes) holds 110 modes and the end mark.
inline constexpr size_t kReservedAreaModes = sizeof(VBE_INFO_BLOCK::Reserved) / 2 - 1;
inline constexpr size_t kOemDataBytes = sizeof(VBE_INFO_BLOCK::OemData);

// Bytes the four OEM strings (each with its NUL) take.
inline size_t OemStringBytes(const VbeIdentity& vbe) {
  return vbe.oemString.size() + vbe.vendorName.size() + vbe.productName.size() + vbe.productRevision.size() + 4;
}
// Bytes a mode list of `count` modes takes with its end mark.
inline size_t ModeListBytes(size_t count) { return 2 * (count + 1); }

// A VBE 2.0+ BIOS asked with "VBE2" puts the strings in OemData unless its
// tables live in the ROM image; the mode list goes there too by default.
inline bool StringsInOemData(const CardProfile& card) {
  return card.vbe.version >= VBE_VERSION_2_0 && card.quirks.modeList != ModeListPlacement::Rom;
}
inline bool ModeListInOemData(const CardProfile& card) {
  return card.vbe.version >= VBE_VERSION_2_0 && card.quirks.modeList == ModeListPlacement::OemData;
}

}  // namespace sim::limits
