// What the emulated PC is plugged into: the card and the memory around the
// processor. The core owns the processor, the layout of the first 64 KiB
// (vector table, BIOS data area, stubs, stack) and the PC around the card
// (pc_model.h: timer, port 61h, CMOS, configuration mechanism 1); a host
// decides where everything else goes: which pages of the first MiB are
// plain memory, what answers at the other physical addresses, what the
// other I/O ports reach, what configuration space the PCI BIOS services
// and the configuration mechanism find on the bus, and the memory above
// 1 MiB the POST memory manager hands out. The time comes from a clock the
// host supplies besides (clock.h).
//
// Kept free of exceptions and of the standard library so that a
// freestanding build can implement it too.
#pragma once

#include <cstdint>

namespace emu {

inline constexpr uint32_t kPageBytes = 4096;
inline constexpr uint32_t kFirstMiB = 0x100000;
inline constexpr uint32_t kFirstMiBPages = kFirstMiB / kPageBytes;

// The bits an access of `bytes` (1, 2 or 4) carries; what an absent port or
// function reads.
inline constexpr uint32_t WidthMask(unsigned bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }

// A PCI function's address as the PCI BIOS names it: bus in bits 15-8,
// device in 7-3, function in 2-0.
using PciBdf = uint16_t;
inline constexpr PciBdf MakeBdf(uint8_t bus, uint8_t device, uint8_t function) {
  return static_cast<PciBdf>(bus << 8 | (device & 0x1F) << 3 | (function & 0x07));
}

class EmuHost {
 public:
  virtual ~EmuHost() = default;

  // The host memory that backs page `page` (0 to 255) of the first MiB, at
  // least kPageBytes long, or null for a page whose accesses go through
  // Read and Write (device memory such as the VGA window). Asked once per
  // page when the processor is built; the pointers must stay valid for the
  // processor's lifetime.
  virtual uint8_t* RealModePage(uint32_t page) = 0;

  // Physical memory outside the direct pages; `bytes` is 1, 2 or 4 and the
  // access lies wholly inside what one device decodes or it is split into
  // bytes first. False when nothing answers at the address: the processor
  // then stops the call.
  virtual bool Read(uint32_t address, unsigned bytes, uint32_t& value) = 0;
  virtual bool Write(uint32_t address, unsigned bytes, uint32_t value) = 0;

  // Sets device memory from `address` on to `value` in one go, `bytes`
  // bytes or up to the end of the device memory that holds `address`,
  // whichever ends first: a frame buffer the core clears natively instead of
  // letting the ROM clear it one emulated store at a time. Returns how many
  // bytes it set; 0 when no device memory holds `address`.
  virtual uint32_t FillMemory(uint32_t address, uint32_t bytes, uint8_t value) = 0;

  // I/O ports but those of the PC model; a port nothing decodes reads all
  // ones and ignores writes.
  virtual uint32_t In(uint16_t port, unsigned bytes) = 0;
  virtual void Out(uint16_t port, unsigned bytes, uint32_t value) = 0;

  // Configuration space, for the PCI BIOS services and configuration
  // mechanism 1. False when no function answers at `bdf` (or the offset is
  // outside its 256 bytes); for a write also when the host refuses it (a
  // function other than the card's is only read).
  virtual bool PciConfigRead(PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t& value) = 0;
  virtual bool PciConfigWrite(PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t value) = 0;
  // The highest bus number the PCI BIOS reports.
  virtual uint8_t PciLastBus() = 0;
  // The function of the card the ROM is for: its BARs and expansion ROM
  // BAR are where the firmware put them again after every call.
  virtual PciBdf CardBdf() = 0;

  // Memory above 1 MiB that the host sets aside for the POST memory
  // manager's extended pool: `bytes` of plain memory at `memory`, which the
  // processor reaches at the physical address `address` (its own, where the
  // host's memory is mapped one to one). Asked once, when the processor is
  // built; no memory (the default): no extended pool.
  struct PlainMemory {
    uint8_t* memory = nullptr;
    uint32_t address = 0;
    uint32_t bytes = 0;
  };
  virtual PlainMemory ExtendedPool() { return {}; }
};

}  // namespace emu
