/*
 * Carries each end-to-end test through one machine's life and turns what the platform recorded
 * into values a test can compare. Boot builds the machine and starts the driver in it, either
 * linked in or loaded from an image file; Shutdown disconnects, audits and destroys it. The audits
 * need a live platform, so they run before the machine goes. The remaining functions decode status
 * codes and build or copy device path bytes.
 */
#include "tests/e2e/e2e_fixture.h"

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string_view>

#include "firmware/firmware_lib.h"
#include "sim/bios/profile_loader.h"
#include "sim/machine/interface_audit.h"
#include "sim/pe/machine_image.h"

// The linked-in driver unless the build names an image.
#ifndef E2E_DRIVER_IMAGE
#define E2E_DRIVER_IMAGE ""
#endif

namespace e2e {

std::vector<Report> Reports(sim::Platform& platform) {
  std::vector<Report> reports;
  for (const sim::StatusCodeReport& each : platform.statusCodes().Reports()) {
    Report report{each.type, each.value, std::nullopt};
    // The size check must come first, since the header fields and the GUID at offset 4 are read
    // directly from the data. Both lengths are little-endian.
    if (each.data.size() >= STATUS_CODE_DATA_HEADER_SIZE) {
      uint16_t headerSize = static_cast<uint16_t>(each.data[0] | each.data[1] << 8);
      uint16_t size = static_cast<uint16_t>(each.data[2] | each.data[3] << 8);
      bool specific = std::memcmp(each.data.data() + 4, &gEfiStatusCodeSpecificDataGuid, sizeof(EFI_GUID)) == 0;
      // The path is kept only if the lengths add up exactly: a 20-byte header announcing 30 bytes
      // needs 50 in total. Otherwise the report stays, without a path.
      if (headerSize == STATUS_CODE_DATA_HEADER_SIZE && specific && each.data.size() == headerSize + size) {
        report.path = std::vector<uint8_t>(each.data.begin() + headerSize, each.data.end());
      }
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

std::ostream& operator<<(std::ostream& out, const Report& report) {
  char text[64];
  std::snprintf(text, sizeof text, "{type %#x, value %#x, ", report.type, report.value);
  out << text << (report.path ? std::to_string(report.path->size()) + "-byte path}" : "no path}");
  return out;
}

sim::CardProfile Profile(const std::string& file) {
  return sim::LoadProfile(std::string(E2E_PROFILE_DIR) + "/" + file);
}

std::vector<uint8_t> PathBytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  auto* bytes = reinterpret_cast<const uint8_t*>(path);
  return std::vector<uint8_t>(bytes, bytes + DevicePathSize(path));
}

std::vector<uint8_t> AdrNode(std::vector<uint32_t> adrs) {
  // The third byte is the node's length: 8 for one value, 12 for two. The high length byte is
  // fixed at 0, so at most 62 values fit.
  std::vector<uint8_t> node{ACPI_DEVICE_PATH, ACPI_ADR_DP, static_cast<uint8_t>(4 + 4 * adrs.size()), 0};
  for (uint32_t adr : adrs) {
    for (int shift = 0; shift < 32; shift += 8) {
      node.push_back(static_cast<uint8_t>(adr >> shift));
    }
  }
  return node;
}

std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

bool DriverUnderTest::IsImage() { return std::string_view(E2E_DRIVER_IMAGE).size() != 0; }

// The image the build names, or another build of it that the environment
// names (the suite runs on each variant of the image).
static std::string ImagePath() {
  // A non-empty environment variable wins over the built-in name. It cannot switch a linked-in
  // build to an image, because IsImage looks at the macro alone.
  const char* chosen = std::getenv("E2E_DRIVER_IMAGE");
  return chosen != nullptr && *chosen != 0 ? chosen : E2E_DRIVER_IMAGE;
}

EFI_STATUS DriverUnderTest::Load(sim::Machine& machine) {
  if (!IsImage()) {
    return machine.LoadDriver(LegacyVideoEntryPoint);
  }
  sim::ImageStart start = sim::LoadDriverImage(machine, ImagePath());
  // Replaces any image held before, so a machine running the earlier one must already be gone;
  // Boot sees to that by replacing the machine first.
  image_ = std::move(start.image);
  return start.status;
}

void E2eTest::Boot(sim::MachineOptions options) {
  machine_ = std::make_unique<sim::Machine>(std::move(options));
  ASSERT_EQ(driver_.Load(*machine_), EFI_SUCCESS);
}

std::vector<std::string> E2eTest::TakeViolations() {
  std::vector<std::string> failures = platform().checker().Failures();
  // Clearing keeps Shutdown from reporting the taken failures again, so a test can provoke and
  // check them.
  platform().checker().Clear();
  return failures;
}

void E2eTest::TearDown() { Shutdown(); }

std::vector<std::string> E2eTest::ProtocolNames(EFI_HANDLE handle) {
  std::vector<std::string> names;
  for (const EFI_GUID& guid : platform().protocols().ProtocolsOn(handle)) {
    names.push_back(sim::ProtocolName(guid));
  }
  return names;
}

void E2eTest::Shutdown() {
  // Lets TearDown follow a test's own Shutdown, or a test skipped before Boot.
  if (!machine_) {
    return;
  }
  // A failed disconnect is recorded without returning, so the audits and the release of the
  // machine still happen.
  EXPECT_EQ(machine_->DisconnectAll(), EFI_SUCCESS);
  for (const std::string& dangling : sim::InterfacesIntoReleasedMemory(platform())) {
    ADD_FAILURE() << dangling;
  }
  sim::ReportViolations(platform());
  machine_.reset();
}

}  // namespace e2e
