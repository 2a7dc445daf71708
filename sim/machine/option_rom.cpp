/*
 * Builds a one-image x86 option ROM and looks for the x86 image in a given ROM, working on byte
 * spans. FindLegacyImage walks the chain of images: ReadHeader first proves that an image's header
 * and PCI data structure lie inside the ROM, and only then are the code type, length and indicator
 * read. The first x86 image goes to CheckLegacy, whose verdict ends the walk. A failed search
 * comes back as text in the verdict, while BuildLegacyImage throws for a bad size.
 */
#include "sim/machine/option_rom.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace sim::option_rom {
namespace {

// A ROM holds a handful of images (legacy, EFI, perhaps a second
// architecture); a chain longer than this is a corrupt one.
constexpr unsigned kMaxImages = 16;
constexpr uint8_t kFarReturn = 0xCB;

void Put16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t Get16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Expects a zeroed span of pcir::kBytes: fields not written here, such as the code revision, stay
// zero.
void PutPcir(std::span<uint8_t> pcir, const RomIdentity& identity, size_t blocks) {
  std::memcpy(pcir.data(), pcir::kSignature, sizeof pcir::kSignature);
  Put16(pcir, pcir::kVendorId, identity.vendorId);
  Put16(pcir, pcir::kDeviceId, identity.deviceId);
  Put16(pcir, pcir::kLength, static_cast<uint16_t>(pcir::kBytes));
  pcir[pcir::kRevision] = 0;
  // The three class bytes go lowest first, so the base class ends up at the highest address.
  pcir[pcir::kClassCode] = identity.programmingInterface;
  pcir[pcir::kClassCode + 1] = identity.subClass;
  pcir[pcir::kClassCode + 2] = identity.baseClass;
  Put16(pcir, pcir::kImageLength, static_cast<uint16_t>(blocks));
  pcir[pcir::kCodeType] = pcir::kCodeTypeX86;
  pcir[pcir::kIndicator] = pcir::kLastImage;
}

// One image at `offset`: its PCI data structure, or the reason it has none.
struct ImageHeader {
  // Counts from the start of the ROM, not of the image, and means something only while `problem`
  // is empty.
  size_t pcir = 0;
  std::string problem;
};

ImageHeader ReadHeader(std::span<const uint8_t> rom, size_t offset) {
  std::string where = "image at " + Hex(offset) + ": ";
  // The caller keeps `offset` below rom.size(), so the subtraction cannot wrap.
  if (rom.size() - offset < kHeaderBytes) {
    return {0, where + "header runs past the end of the ROM"};
  }
  if (rom[offset] != kSignature0 || rom[offset + 1] != kSignature1) {
    return {0, where + "no 55AAh signature"};
  }
  // The pointer is relative to its own image: 0x20 in an image at 0x10000 gives 0x10020.
  size_t pcir = offset + Get16(rom, offset + kPcirPointerOffset);
  if (pcir > rom.size() || rom.size() - pcir < pcir::kBytes) {
    return {0, where + "PCI data structure pointer " + Hex(pcir - offset) + " outside the ROM"};
  }
  if (std::memcmp(rom.data() + pcir, pcir::kSignature, sizeof pcir::kSignature) != 0) {
    return {0, where + "no PCIR signature"};
  }
  return {pcir, {}};
}

RomVerdict CheckLegacy(std::span<const uint8_t> rom, size_t offset, size_t pcir, uint16_t vendorId, uint16_t deviceId) {
  std::string where = "x86 image at " + Hex(offset) + ": ";
  uint16_t romVendor = Get16(rom, pcir + pcir::kVendorId);
  uint16_t romDevice = Get16(rom, pcir + pcir::kDeviceId);
  if (romVendor != vendorId || romDevice != deviceId) {
    return {std::nullopt, where + "made for " + Hex(romVendor) + ":" + Hex(romDevice) + ", not for this device " +
                              Hex(vendorId) + ":" + Hex(deviceId)};
  }
  size_t bytes = size_t(rom[offset + kLengthOffset]) * kBlockBytes;
  if (bytes == 0 || bytes > rom.size() - offset) {
    return {std::nullopt, where + "length byte gives " + std::to_string(bytes) + " bytes, the ROM has " +
                              std::to_string(rom.size() - offset)};
  }
  // Only this image is summed, since other images or padding may follow it in the ROM.
  auto image = rom.subspan(offset, bytes);
  if (std::accumulate(image.begin(), image.end(), 0u) % 256 != 0) {
    return {std::nullopt, where + "checksum does not sum to zero"};
  }
  return {LegacyImage{offset, bytes}, {}};
}

}  // namespace

void SealChecksum(std::span<uint8_t> image) {
  if (image.empty()) {
    return;
  }
  image.back() = 0;
  unsigned sum = std::accumulate(image.begin(), image.end(), 0u);
  // Only the low byte of the negated sum matters: a sum of 0x1234 stores 0xCC, and 0x34 + 0xCC =
  // 0x100, which is 0 mod 256.
  image.back() = static_cast<uint8_t>(-sum);
}

std::vector<uint8_t> BuildLegacyImage(const RomIdentity& identity, size_t bytes) {
  // The size must fit the one-byte block count: 32768 bytes give 64 blocks (0x40), and 130560
  // bytes give the largest count, 255.
  if (bytes == 0 || bytes % kBlockBytes != 0 || bytes / kBlockBytes > kMaxBlocks) {
    throw std::invalid_argument("option ROM size " + std::to_string(bytes) + " is not 1 to 255 blocks of 512 bytes");
  }
  size_t blocks = bytes / kBlockBytes;
  std::vector<uint8_t> image(bytes, 0);
  image[0] = kSignature0;
  image[1] = kSignature1;
  image[kLengthOffset] = static_cast<uint8_t>(blocks);
  image[kEntryOffset] = kFarReturn;
  Put16(image, kPcirPointerOffset, static_cast<uint16_t>(kGeneratedPcirOffset));
  PutPcir(std::span(image).subspan(kGeneratedPcirOffset, pcir::kBytes), identity, blocks);
  // This has to come last, as a later change to a byte would upset the sum.
  SealChecksum(image);
  return image;
}

RomVerdict FindLegacyImage(std::span<const uint8_t> rom, uint16_t vendorId, uint16_t deviceId) {
  if (rom.empty()) {
    return {std::nullopt, "the device has no option ROM"};
  }
  size_t offset = 0;
  for (unsigned index = 0; index < kMaxImages && offset < rom.size(); ++index) {
    ImageHeader header = ReadHeader(rom, offset);
    if (!header.problem.empty()) {
      return {std::nullopt, header.problem};
    }
    if (rom[header.pcir + pcir::kCodeType] == pcir::kCodeTypeX86) {
      // A wrong device, length or checksum is final here; images further on are not tried.
      return CheckLegacy(rom, offset, header.pcir, vendorId, deviceId);
    }
    // The step comes from the PCI data structure, whereas CheckLegacy sizes the image by the
    // header's length byte. A value of 0x80 blocks moves on by 65536 bytes; zero would land on the
    // same image again, so it ends the walk.
    size_t next = size_t(Get16(rom, header.pcir + pcir::kImageLength)) * kBlockBytes;
    if ((rom[header.pcir + pcir::kIndicator] & pcir::kLastImage) != 0 || next == 0) {
      break;
    }
    offset += next;
  }
  return {std::nullopt, "the ROM holds no x86 image"};
}

}  // namespace sim::option_rom
