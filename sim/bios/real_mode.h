// Real-mode addressing of the video BIOS's callers: buffers at ES:DI below
// 1 MiB, far pointers (offset in the low 16 bits, segment in the high 16).
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/protocols/legacy_bios.h"
#include "sim/firmware/platform.h"

namespace sim::bios {

inline constexpr uint64_t kSegmentBytes = 0x10000;

inline uint32_t FarPointer(uint16_t segment, uint16_t offset) { return uint32_t(segment) << 16 | offset; }

// The far pointer of a linear address below 1 MiB, in the 64 KiB-aligned
// segment that holds it.
inline uint32_t FarPointer(uint64_t linear) {
  uint16_t segment = static_cast<uint16_t>((linear >> 4) & 0xF000);
  return FarPointer(segment, static_cast<uint16_t>(linear - (uint64_t(segment) << 4)));
}

// The caller's buffer at ES:DI, or nullptr when `bytes` from there are not
// all in the caller's segment (real-mode offsets wrap at 64 KiB) or not in
// memory the BIOS can reach.
inline uint8_t* CallerBuffer(const EFI_IA32_REGISTER_SET& regs, size_t bytes) {
  if (regs.X.DI + uint64_t(bytes) > kSegmentBytes) {
    return nullptr;
  }
  return Memory::Low(uint64_t(regs.X.ES) * 16 + regs.X.DI, bytes);
}

}  // namespace sim::bios
