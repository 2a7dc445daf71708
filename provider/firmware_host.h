// The emulated PC's surroundings on real firmware, for one display
// controller. The first MiB is a private image (vector table, BIOS data
// area, stack, conventional memory and the shadowed ROM at C0000h), except
// the VGA window A0000h-BFFFFh, which goes to the card. Above it the card's
// memory BARs answer, by plain pointer (the firmware's page tables map
// physical memory one to one), and so does the POST memory manager's
// extended pool, pages of the firmware's at their own address; with its
// decode on, the expansion ROM BAR shows the ROM's image at the address it
// holds. Ports go to the processor's IN/OUT only for what the card decodes
// (the VGA registers 3B0h-3DFh, the card's I/O BARs, and on the cards that
// have them the Bochs VBE register ports 1CEh-1D0h); every other port reads
// all ones and ignores writes (the timer, port 61h and the rest of the PC
// around the card are the emulation core's, emu/pc_model.h).
//
// Configuration space is the card's own function's, through its PCI I/O,
// but for its BARs and expansion ROM BAR: the ROM sees registers that
// answer as hardware's do (all ones written, the size mask from the sizes
// the firmware assigned read back; an address written, read back within
// the BAR's size) while the card's own registers are never written, so
// that nothing the ROM does moves the card's memory under the firmware;
// the core writes back what a call left changed (emu/bar_guard.h), and
// after every call the card's own registers are checked as well
// (CheckCardBars). The bus's other functions (the host bridge above all)
// read as they are, through the root bridge's PCI I/O, and are never
// written. Nothing the ROM does can reach another device or the firmware's
// memory.
#pragma once

#include "efi/efi.h"
#include "efi/protocols/pci_io.h"
#include "efi/protocols/pci_root_bridge_io.h"
#include "emu/bar_guard.h"
#include "emu/emu_host.h"

namespace provider {

// Running totals over every call; a call's share is the difference.
struct HostCounters {
  UINT64 cardPortAccesses = 0;
  UINT64 absentPortAccesses = 0;
  UINT64 cardMemoryAccesses = 0;
  UINT64 filledBytes = 0;  // card memory cleared in one go
  UINT64 refusedMemoryAccesses = 0;
  UINT64 romBarReads = 0;  // of the image through the expansion ROM BAR
  UINT64 refusedConfigWrites = 0;
  UINT16 lastRefusedBdf = 0;  // the latest refused write's function and register
  UINT8 lastRefusedOffset = 0;
};

// The image the expansion ROM BAR shows: the ROM the card's firmware holds
// (or the one the provider was given for it).
struct RomWindow {
  const UINT8 *Image = nullptr;
  UINT64 Size = 0;
};

class FirmwareEmuHost final : public emu::EmuHost {
 public:
  static constexpr UINT32 kImageBytes = emu::kFirstMiB;
  static constexpr unsigned kMaxBars = 6;

  // `Image` is the private MiB (kImageBytes, page aligned); `Extended` the
  // pool's pages (none: no extended pool).
  FirmwareEmuHost(EFI_PCI_IO_PROTOCOL *PciIo, UINT8 *Image, PlainMemory Extended, RomWindow Rom);

  // Learns the card's location, its BARs (from its PCI I/O and its
  // registers) and the root bridge it is below.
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
  PlainMemory ExtendedPool() override { return extended_; }

  // The card's own BAR registers as Attach found them, read again: any the
  // firmware's resource assignment no longer holds is written back (bit i
  // of the answer for register i, the expansion ROM BAR's bit 6).
  emu::BarsPutBack CheckCardBars();

  emu::PciBdf Bdf() const { return bdf_; }
  UINT8 *Image() const { return image_; }
  const HostCounters &Counters() const { return counters_; }
  // Whether the card decodes the ports, so that IN and OUT reach it.
  bool CardPort(uint16_t port, unsigned bytes) const;

 private:
  struct Range {
    UINT64 base = 0;
    UINT64 length = 0;
    bool Holds(UINT64 address, unsigned bytes) const {
      return length != 0 && bytes <= length && address >= base && address - base <= length - bytes;
    }
  };
  // A BAR register as the ROM sees it: the bits a write sets, the ones it
  // cannot change (type, prefetchable, I/O), and what it holds.
  struct BarRegister {
    UINT32 assigned = 0;  // the card's own register, at Attach
    UINT32 value = 0;
    UINT32 writable = 0;
    UINT32 fixed = 0;
  };
  void LearnBars();
  void LearnBarRegisters();
  void FindRootBridge();
  bool CardMemory(UINT64 address, unsigned bytes) const;
  bool RomWindowHolds(uint32_t address, unsigned bytes) const;
  bool CardConfigRead(uint8_t offset, unsigned bytes, uint32_t &value);
  bool CardConfigWrite(uint8_t offset, unsigned bytes, uint32_t value);

  EFI_PCI_IO_PROTOCOL *pciIo_;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *rootBridge_ = nullptr;
  UINT8 *image_;
  PlainMemory extended_;
  RomWindow rom_;
  UINT32 romBarSize_ = 0;  // 0: no expansion ROM BAR
  emu::PciBdf bdf_ = 0;
  UINTN segment_ = 0;
  UINT16 command_ = 0;     // the card's command register, for the ROM BAR's decode
  bool bochsVbe_ = false;  // the card decodes the Bochs VBE register ports
  Range memoryBars_[kMaxBars];
  Range ioBars_[kMaxBars];
  BarRegister bars_[emu::kBarRegisters];
  HostCounters counters_;
};

}  // namespace provider
