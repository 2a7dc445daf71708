/*
 * Answers the emulated processor from plain arrays and records port, routed-page and fill activity
 * so that tests can check it. Pages for which RealModePage gives a pointer can be used directly;
 * the one page it withholds is reached through Read and Write, which also serve the device page.
 * Those two, and the PCI configuration calls, return false for an address or function that isn't
 * there. Port writes are logged but change no other state, so a later port read doesn't depend on
 * them.
 */
#include "tests/emu/fake_host.h"

#include <algorithm>
#include <cstring>

namespace emu_test {

FakeHost::FakeHost() : memory(emu::kFirstMiB, 0) {
  std::memcpy(&config[0], &kFunctionIds, 4);
  std::memcpy(&config[8], &kFunctionClass, 4);
}

uint8_t* FakeHost::RealModePage(uint32_t page) {
  return page * emu::kPageBytes == kRoutedPage ? nullptr : memory.data() + page * emu::kPageBytes;
}

bool FakeHost::Read(uint32_t address, unsigned bytes, uint32_t& value) {
  // Unsigned subtraction makes one comparison test both ends of the page: 0x9FFFF - 0xA0000 wraps
  // to 0xFFFFFFFF and is rejected.
  std::array<uint8_t, emu::kPageBytes>* page = address - kRoutedPage < emu::kPageBytes ? &routed
                                               : address - kDevice < emu::kPageBytes   ? &device
                                                                                       : nullptr;
  if (page == nullptr) return false;
  routedAccesses += page == &routed ? 1 : 0;
  value = 0;
  std::memcpy(&value, page->data() + address % emu::kPageBytes, bytes);
  return true;
}

bool FakeHost::Write(uint32_t address, unsigned bytes, uint32_t value) {
  std::array<uint8_t, emu::kPageBytes>* page = address - kRoutedPage < emu::kPageBytes ? &routed
                                               : address - kDevice < emu::kPageBytes   ? &device
                                                                                       : nullptr;
  if (page == nullptr) return false;
  routedAccesses += page == &routed ? 1 : 0;
  std::memcpy(page->data() + address % emu::kPageBytes, &value, bytes);
  return true;
}

uint32_t FakeHost::FillMemory(uint32_t address, uint32_t bytes, uint8_t value) {
  if (address - kDevice >= emu::kPageBytes) return 0;
  // Stops at the page end: 0x2000 bytes from offset 0x800 fill 0x800.
  const uint32_t filled = std::min(bytes, emu::kPageBytes - (address - kDevice));
  ++fills;
  std::memset(device.data() + (address - kDevice), value, filled);
  return filled;
}

uint32_t FakeHost::In(uint16_t port, unsigned bytes) {
  ports.push_back({false, port, bytes, 0});
  // Four bytes need their own mask because shifting a 32-bit value by 32 is undefined; two bytes
  // read 0x5A5A.
  return 0x5A5A5A5A & (bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1);
}

void FakeHost::Out(uint16_t port, unsigned bytes, uint32_t value) { ports.push_back({true, port, bytes, value}); }

bool FakeHost::PciConfigRead(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t& value) {
  if (bdf != kFunction || offset + bytes > config.size()) return false;
  value = 0;
  std::memcpy(&value, &config[offset], bytes);
  return true;
}

bool FakeHost::PciConfigWrite(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t value) {
  if (bdf != kFunction || offset + bytes > config.size()) return false;
  std::memcpy(&config[offset], &value, bytes);
  return true;
}

}  // namespace emu_test
