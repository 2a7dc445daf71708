// End-to-end tests: the driver loaded into the simulated machine through
// its entry point, connected and disconnected by the boot services, and
// judged by what the platform and the hardware see: open records, status
// codes, the interfaces on the handles, the pixels on the display.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/binding.h"
#include "sim/firmware/test_support.h"
#include "sim/machine/machine.h"
#include "sim/pe/loaded_image.h"

namespace e2e {

// A status code as the platform received it, with the device path of its
// extended data when it carried one.
struct Report {
  uint32_t type = 0;
  uint32_t value = 0;
  std::optional<std::vector<uint8_t>> path;
  bool operator==(const Report&) const = default;
};
std::vector<Report> Reports(sim::Platform& platform);
std::ostream& operator<<(std::ostream& out, const Report& report);

// The decoding the driver enables on a controller it starts: VGA memory and
// I/O, I/O and memory space, bus mastering.
inline constexpr uint64_t kDriverDecoding = EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO |
                                            EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY |
                                            EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

// A shipped card profile, by file name.
sim::CardProfile Profile(const std::string& file);

// Bytes of a device path up to and including its end node.
std::vector<uint8_t> PathBytes(const EFI_DEVICE_PATH_PROTOCOL* path);
// The ACPI _ADR node, `adrs` 32-bit values long.
std::vector<uint8_t> AdrNode(std::vector<uint32_t> adrs);
std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts);
inline constexpr uint8_t kEndNode[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

// The driver's published records and interfaces on a child handle.
template <typename T>
T* On(sim::Machine& machine, EFI_HANDLE handle, const EFI_GUID& guid) {
  return static_cast<T*>(machine.platform().protocols().InterfaceOf(handle, guid));
}

inline EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel(uint8_t red, uint8_t green, uint8_t blue) { return {blue, green, red, 0}; }
inline sim::Rgb Rgb(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& pixel) { return {pixel.Red, pixel.Green, pixel.Blue}; }

// The driver under test. The suite is built twice: with the driver linked
// in, and with E2E_DRIVER_IMAGE naming the built LegacyVideo.efi, which the
// simulated firmware's PE loader maps, relocates and starts.
class DriverUnderTest {
 public:
  static bool IsImage();
  // Runs the driver's entry point on the machine's image handle. The
  // object must live as long as the machine: it owns the mapped image.
  EFI_STATUS Load(sim::Machine& machine);

 private:
  std::unique_ptr<sim::LoadedImage> image_;
};

class E2eTest : public ::testing::Test {
 protected:
  // Builds the machine and loads the driver into it.
  void Boot(sim::MachineOptions options = {});
  void TearDown() override;
  // Disconnects everything, reports what the platform recorded (leaks,
  // double frees, interfaces into released memory) as test failures and
  // takes the machine down; TearDown does the same.
  void Shutdown();
  // The names of the protocols on a handle, in installation order.
  std::vector<std::string> ProtocolNames(EFI_HANDLE handle);

  sim::Machine& machine() { return *machine_; }
  sim::Platform& platform() { return machine_->platform(); }
  EFI_BOOT_SERVICES* bs() { return platform().BootServices(); }
  // Every failure the platform recorded so far (and takes them).
  std::vector<std::string> TakeViolations();

  DriverUnderTest driver_;  // outlives the machine that runs it
  std::unique_ptr<sim::Machine> machine_;
};

}  // namespace e2e
