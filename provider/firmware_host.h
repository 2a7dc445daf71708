// The emulated PC's surroundings on real firmware, for one display
// controller. The first MiB is a private image (vector table, BIOS data
// area, stack, conventional memory and the shadowed ROM at C0000h), except
// the VGA window A0000h-BFFFFh, which goes to the card. Above it only the
// card's memory BARs answer, by plain pointer: the firmware's page tables
// map physical memory one to one. Ports go to the processor's IN/OUT only
// for what the card decodes (the VGA registers 3B0h-3DFh, the VBE register
// ports 1CEh-1D0h and the card's I/O BARs); configuration space (for the
// PCI BIOS and the PC's configuration mechanism) is the card's own
// function's, through its PCI I/O; every other port reads all ones and
// ignores writes (the timer, port 61h and the rest of the PC around the
// card are the emulation core's, emu/pc_model.h). Nothing the ROM does can
// reach another device or the firmware's memory.
#pragma once

#include "efi/efi.h"
#include "efi/protocols/pci_io.h"
#include "emu/emu_host.h"

namespace provider {

// Running totals over every call; a call's share is the difference.
struct HostCounters {
  UINT64 cardPortAccesses = 0;
  UINT64 absentPortAccesses = 0;
  UINT64 cardMemoryAccesses = 0;
  UINT64 filledBytes = 0;  // card memory cleared in one go
  UINT64 refusedMemoryAccesses = 0;
};

class FirmwareEmuHost final : public emu::EmuHost {
 public:
  static constexpr UINT32 kImageBytes = emu::kFirstMiB;
  static constexpr unsigned kMaxBars = 6;

  // `Image` is the private MiB (kImageBytes, page aligned).
  FirmwareEmuHost(EFI_PCI_IO_PROTOCOL *PciIo, UINT8 *Image);

  // Learns the card's location and its BARs from its PCI I/O.
  EFI_STATUS Attach();

  uint8_t *RealModePage(uint32_t page) override;
  bool Read(uint32_t address, unsigned bytes, uint32_t &value) override;
  bool Write(uint32_t address, unsigned bytes, uint32_t value) override;
  uint32_t FillMemory(uint32_t address, uint32_t bytes, uint8_t value) override;
  uint32_t In(uint16_t port, unsigned bytes) override;
  void Out(uint16_t port, unsigned bytes, uint32_t value) override;
  bool PciConfigRead(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t &value) override;
  bool PciConfigWrite(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t value) override;
  uint8_t PciLastBus() override { return static_cast<uint8_t>(bdf_ >> 8); }
  emu::PciBdf CardBdf() override { return bdf_; }

  emu::PciBdf Bdf() const { return bdf_; }
  UINT8 *Image() const { return image_; }
  const HostCounters &Counters() const { return counters_; }

 private:
  struct Range {
    UINT64 base = 0;
    UINT64 length = 0;
    bool Holds(UINT64 address, unsigned bytes) const {
      return length != 0 && bytes <= length && address >= base && address - base <= length - bytes;
    }
  };
  void LearnBars();
  bool CardMemory(UINT64 address, unsigned bytes) const;
  bool CardPort(uint16_t port, unsigned bytes) const;

  EFI_PCI_IO_PROTOCOL *pciIo_;
  UINT8 *image_;
  emu::PciBdf bdf_ = 0;
  Range memoryBars_[kMaxBars];
  Range ioBars_[kMaxBars];
  HostCounters counters_;
};

}  // namespace provider
