// Asking the card's video BIOS directly, as firmware does before any driver
// runs: the option ROM installed through the CSM (CheckPciRom and
// InstallPciRom), then INT 10h through the Legacy BIOS protocol's Int86
// with buffers in a page below 1 MiB: 4F00h, 4F01h for every listed mode,
// 4F15h for the DDC capabilities and the EDID. The controller's memory BARs
// come from its PCI I/O (GetBarAttributes, or configuration space where
// that describes none), read by the driver's own routine.
//
// Everything the BIOS answers is outside input: strings and the mode list
// are followed through their far pointers only inside real-mode memory
// (the list ends at the end of the first MiB at the latest, as the
// driver's does), and every string is bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hw/vbe_blocks.h"
#include "sim/emu/emulated_rom_code.h"
#include "sim/machine/machine.h"
#include "tools/mode_rule.h"

namespace lvtool {

struct ProbedMode {
  uint16_t number = 0;
  bool queried = false;     // 4F01h was called (only for VESA numbers listed for the first time)
  uint16_t ax = 0;          // what 4F01h returned in AX
  std::string stopped;      // why the emulator stopped 4F01h; empty when it did not
  bool modeInfoOk = false;  // AX = 004Fh
  VBE_MODE_INFO_BLOCK info{};
  ModeVerdict verdict;
  std::optional<uint32_t> gopMode;  // the GOP mode number the driver gives it
};

struct FarString {
  uint32_t pointer = 0;
  std::string text;
  bool readable = true;  // false: the pointer leaves real-mode memory before the NUL
};

struct ControllerInfo {
  uint16_t ax = 0;
  bool ok = false;      // AX = 004Fh
  std::string stopped;  // why the emulator stopped 4F00h; empty when it did not
  std::string signature;
  uint16_t version = 0;
  uint32_t capabilities = 0;
  uint16_t totalMemory = 0;  // 64 KiB units
  uint16_t oemSoftwareRev = 0;
  FarString oemString, vendorName, productName, productRevision;
  uint32_t videoModePtr = 0;
  // What the driver needs to take the VBE back-end: "VESA" and VBE 2.0 or
  // later.
  bool usableByDriver = false;
};

struct DdcProbe {
  uint16_t capabilitiesAx = 0;
  bool capabilitiesOk = false;
  std::string capabilitiesStopped;  // why the emulator stopped 4F15h BL=00h
  std::string readStopped;          // ... and the first EDID read
  uint8_t levels = 0;               // BL: bit 0 DDC1, bit 1 DDC2, bit 2 screen blanked
  uint8_t secondsPerBlock = 0;
  uint16_t readAx = 0;
  bool edidReadOk = false;
  std::vector<uint8_t> edid;  // block 0 and the extensions the BIOS gave
};

struct BiosProbe {
  ControllerInfo controller;
  std::vector<ProbedMode> modes;  // in list order
  bool listTerminated = false;    // an FFFFh end mark before the end of real-mode memory
  bool listReadable = true;       // the list pointer lies in real-mode memory
  uint32_t qualifying = 0;        // how many modes the rule lets through into the driver's table
  bool vbeEnabled = true;         // the setup switch the verdicts were made for
  MemoryBars memoryBars;
  DdcProbe ddc;
};

// The CSM shadows and initialises the display's ROM, as the driver's Start
// has it done. Throws InternalError with the CSM's and the ROM's reason
// when the CSM cannot; `rom` is the ROM's emulated code, null for a
// profile's built-in BIOS.
void InstallVideoRom(sim::Machine& machine, const sim::EmulatedRomCode* rom, size_t display = 0);

// Talks to the installed video BIOS, and to the controller's PCI I/O for
// its memory BARs. Leaves the video mode as it was. The modes that pass the
// driver's rule get the GOP mode numbers the driver gives them, when it
// takes VBE modes: `vbeEnabled` (the setup switch) and a BIOS it can use.
// `rom`, the emulated ROM's code (null for a built-in BIOS), tells which
// calls the emulator stopped.
BiosProbe ProbeVideoBios(sim::Platform& platform, EFI_PCI_IO_PROTOCOL* pciIo, bool vbeEnabled = true,
                         const sim::EmulatedRomCode* rom = nullptr);

// The memory BARs as the driver reads them for a card of `cardMemoryBytes`
// (VbeGetMemoryBars): GetBarAttributes' ACPI QWORD descriptors, or the BAR
// registers of configuration space where it describes no BAR at all.
MemoryBars ReadMemoryBars(sim::Platform& platform, EFI_PCI_IO_PROTOCOL* pciIo, uint64_t cardMemoryBytes);

}  // namespace lvtool
