/*
 * Walks the images of an expansion ROM from offset 0 and records what each one holds, where the
 * walk ends and which image is run. ReadImage parses one image and gives the offset of the next
 * from the length in its PCI data structure; Judge adds warnings, which never stop the walk.
 * WalkRom repeats this until no next offset is given or the image limit is reached. The choice of
 * image comes from a separate pass by FindLegacyImage over the same bytes, matched to the list by
 * offset.
 */
#include "tools/rom_chain.h"

#include <cstdio>
#include <cstring>
#include <numeric>

#include "hw/pci.h"
#include "sim/machine/option_rom.h"

namespace lvtool {

namespace {

namespace rom = sim::option_rom;

constexpr uint16_t kPlaceholderLength = 0xFFFF;
// The revisions of the PCI data structure that PCI firmware specifications
// define (0 for PCI 2.x, 3 for PCI 3.0).
constexpr uint8_t kLatestPcirRevision = 3;

std::string Format(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Little-endian: the bytes 34h 12h give 1234h. The caller must make sure that at + 1 is inside the
// span, since nothing is checked here.
uint16_t Get16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Needs at least rom::pcir::kBytes bytes, which ReadImage checks before the call. The class code
// is stored lowest byte first, so the base class is the third byte.
PciDataStructure ReadPcir(std::span<const uint8_t> p) {
  PciDataStructure pcir;
  pcir.vendorId = Get16(p, rom::pcir::kVendorId);
  pcir.deviceId = Get16(p, rom::pcir::kDeviceId);
  pcir.length = Get16(p, rom::pcir::kLength);
  pcir.revision = p[rom::pcir::kRevision];
  pcir.programmingInterface = p[rom::pcir::kClassCode];
  pcir.subClass = p[rom::pcir::kClassCode + 1];
  pcir.baseClass = p[rom::pcir::kClassCode + 2];
  pcir.imageBlocks = Get16(p, rom::pcir::kImageLength);
  pcir.codeRevision = Get16(p, rom::pcir::kCodeRevision);
  pcir.codeType = p[rom::pcir::kCodeType];
  pcir.indicator = p[rom::pcir::kIndicator];
  pcir.lastImage = (pcir.indicator & rom::pcir::kLastImage) != 0;
  return pcir;
}

// image.offset must not exceed romBytes, or the subtraction below wraps. An image without a PCI
// data structure is judged by its length byte alone.
void Judge(RomImageInfo& image, size_t romBytes) {
  auto warn = [&image](std::string text) { image.warnings.push_back(std::move(text)); };
  const size_t headerBytes = size_t(image.lengthBlocks) * rom::kBlockBytes;
  if (image.lengthBlocks == 0) {
    warn("length byte 0: the image has no size");
  } else if (headerBytes > romBytes - image.offset) {
    warn(Format("length byte gives %zu bytes, past the end of the ROM (%zu bytes from the image)", headerBytes,
                romBytes - image.offset));
  }
  if (!image.pcir) {
    return;
  }
  const PciDataStructure& p = *image.pcir;
  // Tested ahead of the comparison with the header, so that a placeholder gets one warning of its
  // own and not a length mismatch as well.
  if (p.imageBlocks == kPlaceholderLength) {
    warn("image length FFFFh: a placeholder, not a length");
  } else if (p.imageBlocks == 0) {
    warn("image length 0");
  } else if (p.codeType == rom::pcir::kCodeTypeX86 && p.imageBlocks != image.lengthBlocks) {
    warn(Format("image length %u blocks, but the header's length byte says %u", p.imageBlocks, image.lengthBlocks));
  }
  if (p.baseClass != PCI_CLASS_DISPLAY) {
    warn(Format("class %02X%02X%02Xh is not a display controller (base class 03h)", p.baseClass, p.subClass,
                p.programmingInterface));
  }
  if (p.length < rom::pcir::kBytes) {
    warn(Format("PCI data structure length %u, less than its %zu bytes", p.length, rom::pcir::kBytes));
  }
  if (p.revision > kLatestPcirRevision) {
    warn(Format("PCI data structure revision %u is not one the PCI firmware specifications define", p.revision));
  }
  if (p.codeType > rom::pcir::kCodeTypeEfi) {
    warn(Format("code type %02Xh is not one the PCI firmware specifications define", p.codeType));
  }
  // checksumOk is optional: an empty one does not equal false, so a checksum that could not be
  // computed gives no warning here.
  if (p.codeType == rom::pcir::kCodeTypeX86 && image.checksumOk == false) {
    warn("checksum: the image's bytes do not sum to 0 mod 256");
  }
}

// Reads the image at `offset`; `next` is where the following image starts,
// or nothing when the walk ends here (with `why`).
RomImageInfo ReadImage(std::span<const uint8_t> bytes, size_t offset, std::optional<size_t>& next, std::string& why) {
  RomImageInfo image;
  image.offset = offset;
  // Every return that does not set next again ends the walk. The caller's offset was passed by
  // value, so clearing next does not disturb it.
  next.reset();
  std::span<const uint8_t> rest = bytes.subspan(offset);
  // What there is of the header, however short the rest of the ROM.
  image.signatureOk = rest.size() >= 2 && rest[0] == rom::kSignature0 && rest[1] == rom::kSignature1;
  image.lengthBlocks = rest.size() > rom::kLengthOffset ? rest[rom::kLengthOffset] : 0;
  // Must come before the pointer is read: Get16 would otherwise run past the end of a short rest.
  if (rest.size() < rom::kHeaderBytes) {
    why = Format("the image at %zXh is cut off: %zu bytes, a header has %zu", offset, rest.size(), rom::kHeaderBytes);
    return image;
  }
  image.pcirPointer = Get16(rest, rom::kPcirPointerOffset);
  const size_t headerBytes = size_t(image.lengthBlocks) * rom::kBlockBytes;
  // checksumOk stays empty when the length byte is 0 or reaches past the ROM. A length byte of 80h
  // covers 128 * 512 = 65536 bytes.
  if (headerBytes != 0 && headerBytes <= rest.size()) {
    auto covered = rest.first(headerBytes);
    image.checksumOk = std::accumulate(covered.begin(), covered.end(), 0u) % 256 == 0;
  }
  if (!image.signatureOk) {
    why = Format("no 55AAh signature at %zXh", offset);
    return image;
  }
  // The first test keeps the subtraction in the second from wrapping; together they make the whole
  // structure fit, so the signature compare and ReadPcir stay inside the ROM.
  if (image.pcirPointer > rest.size() || rest.size() - image.pcirPointer < rom::pcir::kBytes) {
    why = Format("the PCI data structure pointer %04Xh points outside the ROM", image.pcirPointer);
  } else if (std::memcmp(rest.data() + image.pcirPointer, rom::pcir::kSignature, sizeof rom::pcir::kSignature) != 0) {
    why = Format("no \"PCIR\" signature where the header's pointer %04Xh points", image.pcirPointer);
  } else {
    image.pcir = ReadPcir(rest.subspan(image.pcirPointer, rom::pcir::kBytes));
  }
  // Runs before the return for a missing structure, so that such an image still gets its length
  // byte warnings.
  Judge(image, bytes.size());
  if (!image.pcir) {
    return image;
  }
  const size_t length = size_t(image.pcir->imageBlocks) * rom::kBlockBytes;
  // The flag is looked at first, so a last image ends the walk normally whatever its length field
  // says.
  if (image.pcir->lastImage) {
    why = Format("the image at %zXh carries the last-image flag", offset);
  } else if (image.pcir->imageBlocks == 0 || image.pcir->imageBlocks == kPlaceholderLength) {
    why = "the image gives no usable length to the next one";
  } else if (length >= rest.size()) {
    why = Format("the next image would start at %zXh, past the end of the ROM, and no image has the last-image flag",
                 offset + length);
  } else {
    // Image length 0080h at offset 0 gives 10000h. The length is at least one block here, so the
    // walk always moves forward.
    next = offset + length;
  }
  return image;
}

}  // namespace

std::string CodeTypeName(uint8_t codeType) {
  switch (codeType) {
    case rom::pcir::kCodeTypeX86: return "x86 (PC-AT)";
    case rom::pcir::kCodeTypeOpenFirmware: return "Open Firmware";
    case rom::pcir::kCodeTypeHpPaRisc: return "HP PA-RISC";
    case rom::pcir::kCodeTypeEfi: return "EFI";
    default: return Format("unknown (%02Xh)", codeType);
  }
}

RomChain WalkRom(std::span<const uint8_t> bytes, uint16_t vendorId, uint16_t deviceId) {
  RomChain chain;
  chain.romBytes = bytes.size();
  chain.controllerVendorId = vendorId;
  chain.controllerDeviceId = deviceId;
  std::optional<size_t> next = bytes.empty() ? std::nullopt : std::optional<size_t>(0);
  chain.walkEnd = bytes.empty() ? "the controller has no expansion ROM" : "";
  while (next) {
    // Checked before reading, so an image beyond the limit is neither parsed nor listed, and
    // walkEnd replaces the empty reason of the image before it.
    if (chain.images.size() == kMaxRomImages) {
      chain.walkEnd = Format("more than %zu images: a chain this long is a corrupt one", kMaxRomImages);
      break;
    }
    // On return next holds the following offset, or is empty with the reason in walkEnd.
    RomImageInfo image = ReadImage(bytes, *next, next, chain.walkEnd);
    image.forController = image.pcir && image.pcir->vendorId == vendorId && image.pcir->deviceId == deviceId;
    chain.images.push_back(std::move(image));
  }
  rom::RomVerdict verdict = rom::FindLegacyImage(bytes, vendorId, deviceId);
  if (verdict.image) {
    // The verdict names its image by offset, while the report needs an index into images; chosen
    // stays empty if no listed image starts there.
    for (size_t i = 0; i < chain.images.size(); ++i) {
      if (chain.images[i].offset == verdict.image->offset) {
        chain.chosen = i;
      }
    }
    chain.choice =
        Format("the first x86 image, made for this controller (%04X:%04X), with a good checksum", vendorId, deviceId);
  } else {
    chain.choice = verdict.problem;
  }
  return chain;
}

}  // namespace lvtool
