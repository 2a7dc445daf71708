// What a processor sees of the machine: the I/O port space and physical
// memory. The video BIOS programs the display controller only through this,
// as an option ROM does with IN/OUT instructions and memory accesses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class IoSpace {
 public:
  virtual ~IoSpace() = default;
  // bytes is 1, 2 or 4. A port that nothing decodes reads as all ones.
  virtual uint32_t In(uint16_t port, unsigned bytes) = 0;
  virtual void Out(uint16_t port, uint32_t value, unsigned bytes) = 0;
  // Physical memory; an address that nothing decodes reads as all ones and
  // ignores writes.
  virtual void Read(uint64_t address, void* data, size_t length) = 0;
  virtual void Write(uint64_t address, const void* data, size_t length) = 0;
};

}  // namespace sim
