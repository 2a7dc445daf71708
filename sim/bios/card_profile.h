// A display card as the simulation models it: its PCI identity, memory, the
// VBE implementation of its video BIOS (version, strings, mode table), the
// monitor behind it (EDID) and the DDC channel, and the quirks of its BIOS.
// Read from profiles/*.json by LoadProfile (profile_loader.h).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace sim {

// A colour component inside a pixel: `size` bits starting at bit
// `position`. Both are bytes in the VBE mode information block; a card's
// table may hold any byte value here, sensible or not.
struct PixelField {
  uint8_t size = 0;
  uint8_t position = 0;
  bool operator==(const PixelField&) const = default;
};

// How pixels lie in memory through one of the two apertures (the banked
// window at 0xA0000 or the linear frame buffer).
struct PixelLayout {
  uint16_t bytesPerScanLine = 0;
  PixelField red, green, blue, reserved;
  bool operator==(const PixelLayout&) const = default;
};

struct ModeProfile {
  uint16_t number = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t bitsPerPixel = 0;
  uint16_t attributes = 0;
  uint8_t memoryModel = 0;  // a VBE_MEMORY_MODEL_ value, or an OEM model 0x10-0xFF
  PixelLayout banked;       // ModeInfoBlock BytesPerScanLine, RedMaskSize...
  PixelLayout linear;       // ModeInfoBlock LinBytesPerScanLine, LinRedMaskSize...
  uint32_t physBasePtr = 0;
};

struct PciIdentity {
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
  uint16_t subsystemVendorId = 0;
  uint16_t subsystemId = 0;
  uint8_t revision = 0;
  uint8_t baseClass = 0;
  uint8_t subClass = 0;
  uint8_t programmingInterface = 0;
  // Non-zero: the frame buffer's BAR is a 64-bit prefetchable BAR at this
  // address (above 4 GiB, as firmware with above-4G decoding places one);
  // the modes' PhysBasePtr then give its low 32 bits, as the BIOS of such a
  // card reports them. 0: a 32-bit BAR where the modes say.
  uint64_t frameBufferBar64 = 0;
};

struct VbeIdentity {
  uint16_t version = 0;         // BCD: 0x0300 is VBE 3.0
  uint32_t capabilities = 0;    // VbeInfoBlock.Capabilities
  uint16_t oemSoftwareRev = 0;  // BCD
  std::string oemString;
  std::string vendorName;
  std::string productName;
  std::string productRevision;
  uint32_t maxPixelClock = 0;  // Hz, reported for every graphics mode (VBE 3.0)
};

// What function 4F15h BL=00h reports, and whether the BIOS can read the
// monitor's EDID at all (only over DDC2).
struct DdcProfile {
  bool ddc1 = false;
  bool ddc2 = false;
  bool screenBlankedDuringTransfer = false;
  uint8_t secondsPerBlock = 0;
};

// Video BIOS functions a card's quirks can make answer "function call
// failed" (AX = 014Fh).
enum class VbeFunction {
  ControllerInfo,   // 4F00h
  ModeInfo,         // 4F01h
  SetMode,          // 4F02h
  CurrentMode,      // 4F03h
  BankWindow,       // 4F05h
  DdcCapabilities,  // 4F15h BL=00h
  DdcReadEdid,      // 4F15h BL=01h
};

// Where function 4F00h places the mode list.
enum class ModeListPlacement {
  OemData,       // in the caller's block at offset 100h (with "VBE2"), else in the ROM
  Reserved,      // in the caller's block at offset 22h (the Reserved area)
  Rom,           // always in the BIOS's ROM image
  Unterminated,  // no 0FFFFh terminator: the list runs to the end of the first MiB
};

struct BiosQuirks {
  std::set<VbeFunction> failingFunctions;
  std::set<uint16_t> failingSetModes;  // 4F02h refuses these mode numbers
  ModeListPlacement modeList = ModeListPlacement::OemData;
};

struct CardProfile {
  std::string source;  // file the profile came from (or "built-in")
  std::string name;
  PciIdentity pci;
  uint64_t memoryBytes = 0;  // a multiple of 64 KiB
  VbeIdentity vbe;
  std::vector<ModeProfile> modes;
  std::vector<uint8_t> edid;  // whole 128-byte blocks; empty: no monitor answers
  DdcProfile ddc;
  BiosQuirks quirks;
};

}  // namespace sim
