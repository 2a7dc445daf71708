// The register block of a real-mode call: what goes in and what comes
// back. CS, IP, SS and SP belong to the call itself and are not part of it.
#pragma once

#include <cstdint>

namespace emu {

struct Registers {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
  uint32_t esi = 0;
  uint32_t edi = 0;
  uint32_t ebp = 0;
  uint32_t eflags = 0;
  uint16_t ds = 0;
  uint16_t es = 0;
  uint16_t fs = 0;
  uint16_t gs = 0;
};

// EFLAGS bits the calls look at or set.
namespace flags {
inline constexpr uint32_t kCarry = 0x0001;
inline constexpr uint32_t kAlwaysOne = 0x0002;
inline constexpr uint32_t kZero = 0x0040;
inline constexpr uint32_t kInterrupt = 0x0200;
inline constexpr uint32_t kNestedTask = 0x4000;
inline constexpr uint32_t kVirtual8086 = 0x20000;
}  // namespace flags

// CR0 bits the processor's mode depends on.
namespace cr0 {
inline constexpr uint32_t kProtectionEnable = 0x00000001;
inline constexpr uint32_t kPaging = 0x80000000;
}  // namespace cr0

inline uint16_t Low16(uint32_t value) { return static_cast<uint16_t>(value); }
inline uint8_t Low8(uint32_t value) { return static_cast<uint8_t>(value); }
inline uint8_t High8(uint32_t value) { return static_cast<uint8_t>(value >> 8); }
inline uint32_t WithLow16(uint32_t value, uint16_t low) { return (value & 0xFFFF0000u) | low; }
inline uint32_t WithLow8(uint32_t value, uint8_t low) { return (value & 0xFFFFFF00u) | low; }
inline uint32_t WithHigh8(uint32_t value, uint8_t high) { return (value & 0xFFFF00FFu) | uint32_t(high) << 8; }

}  // namespace emu
