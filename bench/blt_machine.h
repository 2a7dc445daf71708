// A build of the driver on the simulated machine, connected and in one mode,
// for the Blt benchmarks. The builds are the ones that ship and the one the
// tests link: LegacyVideo.efi and LegacyVideoIntegerOnly.efi, each loaded
// through the simulated firmware's PE loader and run as firmware runs them,
// and the host library (GCC) linked into the benchmark. Every Blt goes
// through the child's Graphics Output Protocol and reaches the display
// through the controller's PCI I/O protocol, whose per-call log is off and
// whose counters are on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "efi/efi.h"
#include "sim/hw/vga_controller.h"
#include "sim/machine/machine.h"
#include "sim/pe/loaded_image.h"

namespace bench {

enum class Build { Host, Image, ImageIntegerOnly };
inline constexpr Build kBuilds[] = {Build::Host, Build::Image, Build::ImageIntegerOnly};
const char* BuildKey(Build build);             // in benchmark names: host, image, image_int
const char* BuildTitle(Build build);           // in the table
std::filesystem::path ImagePath(Build build);  // empty for the host build

// A VBE mode by its geometry, or (bits 0) the VGA back-end in mode 12h.
struct Mode {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;
  bool operator==(const Mode&) const = default;
};
inline constexpr Mode kVgaMode{640, 480, 0};

// What the controller's PCI I/O protocol was asked to do since the last
// reset.
struct PciCounts {
  uint64_t calls = 0;  // every call
  uint64_t memWriteCalls = 0;
  uint64_t frameBufferBytes = 0;  // bytes that Mem.Write calls stored
};

class BltMachine {
 public:
  // The machine for this build and mode. The previous call's machine is
  // kept when both match (a mode set and its 8 MB of buffers per benchmark
  // case would otherwise dominate a run), and replaced otherwise: the
  // simulated platform exists once. Throws std::runtime_error when the
  // build cannot be loaded or the mode not set.
  static BltMachine& For(Build build, Mode mode);
  // Takes the current machine down (before the process ends, while the
  // image it runs is still mapped).
  static void Release();

  ~BltMachine();
  BltMachine(const BltMachine&) = delete;
  BltMachine& operator=(const BltMachine&) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() const { return gop_; }
  sim::VgaController& Display() { return machine_->Display(0); }
  EFI_PCI_IO_PROTOCOL* PciIo() { return Display().PciIo(); }
  // The mapped image, null for the host build.
  const sim::LoadedImage* Image() const { return image_.get(); }

  void ResetCounters();
  PciCounts Counts();

  // While on, the controller's Mem.Write is a stub that only counts the
  // calls and the bytes they hand over: what remains of a Blt's time is
  // its own work, without the PCI I/O write path (dispatch, checks, copy).
  void StubFrameBufferWrites(bool on);

 private:
  BltMachine(Build build, Mode mode);
  void SetMode(Mode mode);

  Build build_;
  Mode mode_;
  // Declared before the machine, so that the machine (which stops the
  // driver) goes first and the image stays mapped until then.
  std::unique_ptr<sim::LoadedImage> image_;
  std::unique_ptr<sim::Machine> machine_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop_ = nullptr;
  EFI_PCI_IO_PROTOCOL_IO_MEM realWrite_ = nullptr;  // while stubbed
};

// Writes /tmp/perf-<pid>.map for a mapped image from the linker's map file
// beside it (LegacyVideo.map), so that perf names the image's functions.
// Returns false when there is no map file.
bool WritePerfMap(const sim::LoadedImage& image, const std::filesystem::path& imageFile);

}  // namespace bench
