// A PCI expansion ROM's images as a CSM walks them: for each image its
// 55AAh header and length byte, its PCI data structure ("PCIR": vendor,
// device, class code, code type, image length, revision, last-image
// flag) and its checksum; values a CSM would trip over are flagged. Then
// which image the CSM runs for the controller and why (the CSM's own rule,
// sim/machine/option_rom.h), or why none.
//
// The ROM is outside input: nothing outside its bytes is read, and the walk
// stops at the end of the ROM, at an image it cannot read or after
// kMaxRomImages images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lvtool {

inline constexpr size_t kMaxRomImages = 16;

struct PciDataStructure {
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
  uint16_t length = 0;  // of the structure, in bytes
  uint8_t revision = 0;
  uint8_t baseClass = 0;
  uint8_t subClass = 0;
  uint8_t programmingInterface = 0;
  uint16_t imageBlocks = 0;  // to the next image, in 512-byte blocks
  uint16_t codeRevision = 0;
  uint8_t codeType = 0;
  uint8_t indicator = 0;
  bool lastImage = false;
};

struct RomImageInfo {
  size_t offset = 0;
  bool signatureOk = false;              // 55h AAh
  uint8_t lengthBlocks = 0;              // the header's length byte
  uint16_t pcirPointer = 0;              // the header's word at 18h, from the image's start
  std::optional<PciDataStructure> pcir;  // none: no "PCIR" where the pointer points
  // Over the header's length, when that lies inside the ROM.
  std::optional<bool> checksumOk;
  bool forController = false;         // the PCIR's IDs are the controller's
  std::vector<std::string> warnings;  // suspicious values, for people
};

struct RomChain {
  size_t romBytes = 0;
  uint16_t controllerVendorId = 0;
  uint16_t controllerDeviceId = 0;
  std::vector<RomImageInfo> images;
  std::string walkEnd;  // why the walk stopped
  // The image the CSM runs for the controller, by index; and why, or why
  // none is run.
  std::optional<size_t> chosen;
  std::string choice;
};

RomChain WalkRom(std::span<const uint8_t> rom, uint16_t vendorId, uint16_t deviceId);

// "x86 (PC-AT)", "EFI", ... for a PCIR code type.
std::string CodeTypeName(uint8_t codeType);

}  // namespace lvtool
