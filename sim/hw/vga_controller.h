// The simulated PCI VGA controller: a QEMU "stdvga"-like function with a
// VGA core, the Bochs DISPI VBE interface, a linear frame buffer (BAR0), an
// MMIO BAR (BAR2: EDID, VGA ports, DISPI registers), an expansion ROM, and
// its EFI_PCI_IO_PROTOCOL with an access log and fault injection.
//
// Two ways in:
//   - PciIo(): the protocol the UEFI driver uses (argument checks, log,
//     attributes, decoding);
//   - CpuView(): what a processor sees of this device (IN/OUT and memory
//     cycles), for the video BIOS and an x86 emulator. Not logged in the
//     PCI I/O log; counted in CpuCounters().
// Both honour the command register: with I/O decoding off ports read 0xFF,
// with memory decoding off memory reads all ones; writes are lost.
//
// What the display shows (Render()) follows the hardware strictly: the
// attribute controller shows only the overscan colour until the palette
// address source bit (0x20 in the 0x3C0 index) is set; the screen is black
// while the sequencer is held in reset (Seq 0 not 3) or the screen-off bit of
// the clocking mode is set.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "efi/protocols/pci_io.h"
#include "sim/hw/dispi.h"
#include "sim/hw/display.h"
#include "sim/hw/image.h"
#include "sim/hw/io_space.h"
#include "sim/hw/pci_access_log.h"
#include "sim/hw/rom_storage.h"
#include "sim/hw/vga_core.h"

namespace sim {

struct VgaControllerConfig {
  uint64_t videoMemoryBytes = 16ull << 20;   // power of two, 1 MiB .. 256 MiB
  uint64_t frameBufferAddress = 0xFD000000;  // BAR0, aligned to the memory size
  // BAR0 as a 64-bit prefetchable BAR (BAR1 its high half), as firmware
  // with above-4G decoding places one; frameBufferAddress may then lie
  // above 4 GiB.
  bool frameBuffer64Bit = false;
  // GetBarAttributes answers EFI_UNSUPPORTED for every BAR, as some older
  // PCI bus drivers do; the BARs are then known from configuration space
  // only.
  bool barAttributesUnsupported = false;
  uint32_t mmioAddress = 0xFEBF0000;  // BAR2, 4 KiB aligned
  // The expansion ROM BAR's address as the firmware assigned it (decode
  // off), aligned to the BAR's size: a power of two that holds the image,
  // 2 KiB at least.
  uint32_t romAddress = 0xFEB00000;
  uint16_t vendorId = 0x1234;
  uint16_t deviceId = 0x1111;
  uint8_t revision = 0x02;
  uint8_t baseClass = 0x03;  // display controller
  uint8_t subClass = 0x00;   // VGA compatible
  uint8_t progIf = 0x00;
  uint16_t subsystemVendorId = 0x1AF4;
  uint16_t subsystemId = 0x1100;
  // Location reported by GetLocation.
  UINTN segment = 0, bus = 0, device = 2, function = 0;
  // The state after the platform's PCI enumeration and legacy VGA set-up:
  // I/O and memory decoding on, VGA ranges forwarded.
  bool decodingAtReset = true;
  // 24/32-bit pixels scanned out with red in the lowest byte.
  bool redInLowByte = false;
  // Direct-colour modes scanned out in a layout of their own (fields
  // narrower than 8 bits), by geometry.
  std::vector<DirectColourFormat> directColourFormats = {};
};

struct CpuCounters {
  uint64_t portReads = 0;
  uint64_t portWrites = 0;
  uint64_t memoryReadBytes = 0;
  uint64_t memoryWriteBytes = 0;
  // Reads of frame buffer memory: the video BIOS's own, never a violation
  // (the rule is the driver's, whose only way in is PCI I/O).
  uint64_t frameBufferReads = 0;
};

// The frame buffer reads one PCI I/O path made while the rule was on. Only
// the first is a violation of its own; the others are counted, so that a
// driver reading its frame buffer pixel by pixel costs one line, not one
// per pixel.
struct FrameBufferReads {
  const char* path = "";
  uint64_t count = 0;
  std::string violation;  // the first one's, as onViolation received it
};

class VgaController {
 public:
  static constexpr uint32_t kConfigSpaceSize = 256;
  static constexpr uint32_t kMmioSize = 4096;
  static constexpr uint8_t kFrameBufferBar = 0;
  static constexpr uint8_t kMmioBar = 2;
  // BAR2 layout.
  static constexpr uint32_t kMmioEdid = 0x000;  // 0x000-0x3FF
  static constexpr uint32_t kMmioEdidSize = 0x400;
  static constexpr uint32_t kMmioVgaPorts = 0x400;  // 0x400-0x41F: ports 0x3C0-0x3DF
  static constexpr uint32_t kMmioVgaPortsSize = 0x20;
  static constexpr uint32_t kMmioDispi = 0x500;  // 0x500 + index * 2
  static constexpr uint32_t kMmioDispiSize = kDispiIndexCount * 2;
  // Every attribute the controller and its root bridge offer.
  static constexpr uint64_t kSupportedAttributes =
      EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER |
      EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO |
      EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16;

  // Throws std::invalid_argument for a configuration the hardware cannot
  // have (memory size, BAR alignment).
  explicit VgaController(VgaControllerConfig config = {});
  ~VgaController();
  VgaController(const VgaController&) = delete;
  VgaController& operator=(const VgaController&) = delete;

  // The protocol, owned by this object (its address stays fixed); install it
  // on the controller's handle. The functions find the controller from
  // `This`.
  EFI_PCI_IO_PROTOCOL* PciIo();
  // The controller behind a protocol pointer, or nullptr if it is not one.
  static VgaController* FromPciIo(EFI_PCI_IO_PROTOCOL* protocol);

  // What a processor sees.
  IoSpace& CpuView();
  // The ranges the device claims, whatever the command register says.
  bool DecodesPort(uint16_t port) const;
  bool DecodesMemory(uint64_t address, uint64_t length) const;
  const CpuCounters& Cpu() const { return cpuCounters_; }
  void ClearCpuCounters() { cpuCounters_ = {}; }

  // Wiring. onAccess runs at the start of every PCI I/O protocol call (the
  // machine points it at the platform's interrupt point). Boot services
  // supply GetBarAttributes' pool and AllocateBuffer's pages; without them
  // those return EFI_OUT_OF_RESOURCES.
  std::function<void()> onAccess;
  void SetBootServices(EFI_BOOT_SERVICES* bootServices) { bootServices_ = bootServices; }
  // Called with a description of every recorded violation.
  std::function<void(const std::string&)> onViolation;

  // Configuration space and resources.
  std::span<uint8_t, kConfigSpaceSize> ConfigSpace() { return std::span<uint8_t, kConfigSpaceSize>(config_); }
  std::span<const uint8_t, kConfigSpaceSize> ConfigSpace() const {
    return std::span<const uint8_t, kConfigSpaceSize>(config_);
  }
  void SetIds(uint16_t vendorId, uint16_t deviceId);
  void SetClassCode(uint8_t baseClass, uint8_t subClass, uint8_t progIf);
  uint16_t Command() const;
  void SetCommand(uint16_t command);
  // BAR0; must keep its alignment, and lie below 4 GiB unless BAR0 is a
  // 64-bit BAR.
  void SetFrameBufferAddress(uint64_t address);
  uint64_t FrameBufferAddress() const;
  // BAR0 as a 64-bit BAR or a 32-bit one; a BAR0 above 4 GiB goes to its
  // low half when it becomes 32-bit. Set the address after it.
  void SetFrameBuffer64Bit(bool on);
  void SetMmioAddress(uint32_t address);  // BAR2
  uint32_t MmioAddress() const;
  // The expansion ROM image, as RomImage/RomSize show it; an empty image
  // clears both.
  void SetRomImage(std::vector<uint8_t> image);
  std::span<const uint8_t> RomImage() const { return rom_.Bytes(); }
  // The expansion ROM BAR (configuration register 30h): its size (0 for a
  // card without a ROM: the register reads 0) and, with its decode bit set,
  // where the image reads back, as the card's ROM would.
  uint32_t RomBarSize() const { return romBarSize_; }
  uint32_t RomBarAddress() const;
  bool RomDecodeOn() const;
  // The monitor's EDID: whole 128-byte blocks, as many as the EDID area
  // holds (eight), else std::invalid_argument. A 1024x768 monitor by
  // default.
  void SetEdid(std::span<const uint8_t> edid);
  std::span<const uint8_t> Edid() const { return edid_; }
  uint64_t Attributes() const { return attributes_; }
  void SetSupportedAttributes(uint64_t supported) { supported_ = supported; }
  // The PCI bus driver has booked the legacy VGA ranges to another device
  // below the root bridge: this one no longer has them, and enabling them
  // here is refused with EFI_UNSUPPORTED while Supported still lists them.
  static constexpr uint64_t kVgaRangeAttributes = EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO |
                                                  EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO |
                                                  EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16;
  void SetVgaRangesHeldElsewhere(bool held);
  bool VgaRangesHeldElsewhere() const { return vgaRangesHeldElsewhere_; }
  bool BarAttributesSupported() const { return !configValues_.barAttributesUnsupported; }
  void SetBarAttributesSupported(bool supported) { configValues_.barAttributesUnsupported = !supported; }

  // Access log, faults, and the "no frame buffer reads" rule for the linear
  // Blt: with it on, a read of frame buffer memory (BAR0, the LFB range,
  // the DISPI bank window) through PCI I/O is a violation, the first of
  // each path recorded and the rest counted. The processor's reads are
  // the video BIOS's and are only counted (CpuCounters).
  PciAccessLog& Log() { return log_; }
  const PciAccessLog& Log() const { return log_; }
  void ForbidFrameBufferReads(bool on) { forbidFrameBufferReads_ = on; }
  const std::vector<std::string>& Violations() const { return violations_; }
  void ClearViolations() {
    violations_.clear();
    frameBufferReads_.clear();
  }
  const std::vector<FrameBufferReads>& FrameBufferReadsByPath() const { return frameBufferReads_; }

  // The hardware.
  VgaCore& Vga() { return vga_; }
  const VgaCore& Vga() const { return vga_; }
  Dispi& Vbe() { return dispi_; }
  const Dispi& Vbe() const { return dispi_; }
  std::span<uint8_t> VideoMemory() { return vram_; }
  std::span<const uint8_t> VideoMemory() const { return vram_; }

  // The display.
  Scanout CurrentScanout() const;
  Image Render(const DisplayOptions& options = {}) const;
  bool WritePng(const std::filesystem::path& path, std::string* error = nullptr,
                const DisplayOptions& options = {}) const;

  // ---- Used by the PCI I/O protocol and the CPU view (bus cycles). ----
  enum class Space : uint8_t { Memory, Io };
  // One cycle of `bytes` (1, 2, 4 or 8) at an absolute address, with the
  // command register's decoding applied: what the device does not decode
  // reads all ones and ignores writes. `path` names the caller in
  // violations; kCpuPath is the processor.
  uint64_t BusRead(Space space, uint64_t address, unsigned bytes, const char* path);
  void BusWrite(Space space, uint64_t address, uint64_t value, unsigned bytes);
  bool IoDecodeOn() const;
  bool MemoryDecodeOn() const;
  void Violation(std::string what);
  EFI_BOOT_SERVICES* BootServices() const { return bootServices_; }
  const VgaControllerConfig& Config() const { return configValues_; }
  void SetAttributesState(uint64_t attributes);  // also updates the command register
  uint64_t SupportedAttributes() const { return supported_; }
  CpuCounters& MutableCpuCounters() { return cpuCounters_; }
  // A byte of configuration space as Pci.Write stores it (read-only fields
  // kept, BARs kept aligned).
  void ConfigWrite(uint32_t offset, uint8_t value);
  static constexpr const char* kCpuPath = "CPU";
  // A read of frame buffer memory at `address` through `path`.
  void FrameBufferRead(const char* path, uint64_t address);
  // True when the legacy window shows the DISPI bank rather than the VGA core.
  bool BankedWindow() const;

 private:
  class CpuBus;

 public:
  struct Protocol;  // defined in pci_io_protocol.h

 private:
  static std::unique_ptr<Protocol> MakeProtocol(VgaController& owner);
  static void ReleaseProtocol(Protocol* protocol);
  void InitConfigSpace();
  uint8_t MemReadByte(uint64_t address, const char* path);
  void MemWriteByte(uint64_t address, uint8_t value);
  uint64_t MmioRead(uint32_t offset, unsigned bytes);
  void MmioWrite(uint32_t offset, uint64_t value, unsigned bytes);
  void SyncDac();

  struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };

  VgaControllerConfig configValues_;
  // Video memory comes zeroed from calloc: a large block is fresh pages, so
  // a controller costs nothing for the memory nobody touches.
  std::unique_ptr<uint8_t[], FreeBytes> vramBytes_;
  std::span<uint8_t> vram_;
  VgaCore vga_;
  Dispi dispi_;
  std::array<uint8_t, kConfigSpaceSize> config_{};
  RomStorage rom_;
  uint32_t romBarSize_ = 0;  // the image's, set with it: every bus access asks
  std::vector<uint8_t> edid_;
  uint64_t attributes_ = 0;
  uint64_t supported_ = kSupportedAttributes;
  bool vgaRangesHeldElsewhere_ = false;
  PciAccessLog log_;
  bool forbidFrameBufferReads_ = false;
  std::vector<std::string> violations_;
  std::vector<FrameBufferReads> frameBufferReads_;
  CpuCounters cpuCounters_;
  EFI_BOOT_SERVICES* bootServices_ = nullptr;
  std::unique_ptr<Protocol> protocol_;
  std::unique_ptr<CpuBus> cpu_;
};

}  // namespace sim
