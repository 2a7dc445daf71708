/*
 * Builds a one-block option ROM in memory from two pieces of machine code. TinyRom lays out the
 * header, the PCI data structure, the initialisation code and the INT 10h handler at fixed
 * offsets, then seals the checksum. HookInt10 supplies initialisation code that makes the handler
 * reachable, so a ROM whose handler is to be called needs it, or its equal, in `init`.
 */
#include "tests/emu/tiny_rom.h"

#include <gtest/gtest.h>

#include "sim/machine/option_rom.h"

namespace emu_test {

namespace rom = sim::option_rom;

namespace {
constexpr size_t kTinyPcir = 0x20;
constexpr uint8_t kNearJump = 0xE9;

// Stores the low byte first, as the ROM header and x86 code expect.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
}  // namespace

std::vector<uint8_t> TinyRom(const Code& init, const Code& int10, sim::PciIds ids) {
  std::vector<uint8_t> image(rom::kBlockBytes, 0);
  image[0] = rom::kSignature0;
  image[1] = rom::kSignature1;
  image[rom::kLengthOffset] = 1;
  image[rom::kEntryOffset] = kNearJump;
  // A near jump counts from the end of its three bytes: with the entry at offset 3, the
  // displacement to 0x40 is 0x3A.
  Put16(image, rom::kEntryOffset + 1, static_cast<uint16_t>(kTinyInitOffset - (rom::kEntryOffset + 3)));
  Put16(image, rom::kPcirPointerOffset, kTinyPcir);
  std::copy(std::begin(rom::pcir::kSignature), std::end(rom::pcir::kSignature), image.begin() + kTinyPcir);
  Put16(image, kTinyPcir + rom::pcir::kVendorId, ids.vendorId);
  Put16(image, kTinyPcir + rom::pcir::kDeviceId, ids.deviceId);
  Put16(image, kTinyPcir + rom::pcir::kLength, rom::pcir::kBytes);
  // The class code is three bytes, lowest first, so +2 is the base class.
  image[kTinyPcir + rom::pcir::kClassCode + 2] = 0x03;  // display controller
  Put16(image, kTinyPcir + rom::pcir::kImageLength, 1);
  image[kTinyPcir + rom::pcir::kCodeType] = rom::pcir::kCodeTypeX86;
  image[kTinyPcir + rom::pcir::kIndicator] = rom::pcir::kLastImage;
  // `init` has 192 bytes before the handler; the strict comparison below keeps the block's last
  // byte free of handler code.
  EXPECT_LE(kTinyInitOffset + init.size(), kTinyHandlerOffset);
  EXPECT_LT(kTinyHandlerOffset + int10.size(), image.size());
  std::copy(init.begin(), init.end(), image.begin() + kTinyInitOffset);
  std::copy(int10.begin(), int10.end(), image.begin() + kTinyHandlerOffset);
  // Sealing comes last, because a later change to a byte would upset the sum.
  rom::SealChecksum(image);
  return image;
}

Code HookInt10() {
  // Vector 10h lies at 4 * 0x10 = 0x40 in segment 0, offset word first and segment at 0x42. DS is
  // restored, but AX is left at 0.
  return {0x1E,                                                                        // push ds
          0x31, 0xC0,                                                                  // xor ax, ax
          0x8E, 0xD8,                                                                  // mov ds, ax
          0xC7, 0x06, 0x40, 0x00, kTinyHandlerOffset & 0xFF, kTinyHandlerOffset >> 8,  // mov word [40h], handler
          0x8C, 0x0E, 0x42, 0x00,                                                      // mov [42h], cs
          0x1F};                                                                       // pop ds
}

}  // namespace emu_test
