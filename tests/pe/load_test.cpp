// The built driver image loaded through the simulated firmware's image
// loader: where it lands, how its pages are protected, what its entry point
// installs, and the image driving the simulated display.
#include <gmock/gmock.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/firmware/test_support.h"
#include "sim/machine/interface_audit.h"
#include "sim/pe/machine_image.h"
#include "tests/pe/image_file.h"

namespace pe_test {
namespace {

using sim::pe::Protection;
using ::testing::ElementsAre;

// Compares GUIDs by their bytes, so that a handle's protocol list can be matched in order inside
// ElementsAre.
MATCHER_P(IsGuid, guid, "") { return std::memcmp(&arg, &guid, sizeof(EFI_GUID)) == 0; }

// The permissions /proc/self/maps shows for the page holding `address`
// ("r-xp" and so on), or nothing when the page is not mapped.
std::optional<std::string> PermissionsAt(uint64_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    uint64_t start = 0, end = 0;
    char dash = 0;
    std::string permissions;
    // A line begins like "7f10a000-7f10b000 r-xp". The first hex number stops at the dash, `dash`
    // swallows it, and the permissions follow the second number.
    fields >> std::hex >> start >> dash >> end >> permissions;
    // The end address is exclusive: 7f10b000 in that example belongs to the next mapping, if there
    // is one.
    if (address >= start && address < end) {
      return permissions;
    }
  }
  return std::nullopt;
}

std::string Expected(Protection protection) {
  switch (protection) {
    case Protection::Read: return "r--p";
    case Protection::ReadWrite: return "rw-p";
    case Protection::ReadExecute: return "r-xp";
  }
  // Reached just for a value outside the enumerators. The text equals no permission string of the
  // maps file, so a comparison with it fails.
  return "?";
}

// Throws when the name is absent, which fails the running test at once instead of handing back
// something to check.
const sim::MappedSection& SectionNamed(const sim::PeImage& image, const std::string& name) {
  for (const sim::MappedSection& section : image.Sections()) {
    if (section.name == name) {
      return section;
    }
  }
  throw std::runtime_error("no section " + name);
}

bool InSection(const sim::MappedSection& section, const void* address) {
  auto at = reinterpret_cast<uintptr_t>(address);
  // The first comparison keeps the subtraction from wrapping below zero. For a section at 0x1000
  // of 0x200 bytes, 0x11FF is inside and 0x1200 is not.
  return at >= section.address && at - section.address < section.bytes;
}

TEST(PeLoad, TheDriverIsMappedAwayFromItsLinkAddressWithEachSectionsProtection) {
  sim::PeImage image = sim::PeImage::Load(kDriverImage);
  // At its link address the image would work without relocation, so a different base is what gives
  // the relocation count and the pointer checks their meaning.
  EXPECT_NE(image.Base(), image.LinkedBase());
  EXPECT_GT(image.RelocationCount(), 0u);
  std::vector<std::pair<std::string, Protection>> sections;
  for (const sim::MappedSection& section : image.Sections()) {
    sections.emplace_back(section.name, section.protection);
  }
  EXPECT_THAT(sections, ElementsAre(std::pair{".text", Protection::ReadExecute}, std::pair{".rdata", Protection::Read},
                                    std::pair{".data", Protection::ReadWrite}, std::pair{".reloc", Protection::Read}));

  // What the host's page tables say, page by page.
  EXPECT_EQ(PermissionsAt(image.Base()), "r--p") << "headers";
  for (const sim::MappedSection& section : image.Sections()) {
    // Stepping from the section's start also reaches a partly filled last page: 0x1200 bytes are
    // checked at offsets 0 and 0x1000.
    for (uint64_t page = section.address; page < section.address + section.bytes; page += 4096) {
      EXPECT_EQ(PermissionsAt(page), Expected(section.protection)) << section.name;
    }
  }
  // This walk covers the whole image, gaps between sections included. An unmapped page passes,
  // because the second and third letters of "unmapped" are 'n' and 'm', not 'w' and 'x'.
  for (uint64_t page = image.Base(); page < image.Base() + image.Size(); page += 4096) {
    std::string permissions = PermissionsAt(page).value_or("unmapped");
    EXPECT_FALSE(permissions[1] == 'w' && permissions[2] == 'x') << "page " << std::hex << page << ": " << permissions;
  }
}

// The platform with images loaded into it; the images outlive the platform,
// as firmware never unmaps a driver it runs.
class PeStart : public ::testing::Test {
 protected:
  void SetUp() override { platform_ = std::make_unique<sim::Platform>(); }
  // The violations are read while the platform still exists. The platform then goes before the
  // images, because its protocol database holds pointers into their data, such as the driver
  // binding.
  void TearDown() override {
    sim::ReportViolations(*platform_);
    platform_.reset();
    images_.clear();
  }
  // Another call may grow the vector and invalidate the returned reference to the unique_ptr, but
  // not the LoadedImage it owns. Callers that start several images therefore dereference the
  // result at once.
  std::unique_ptr<sim::LoadedImage>& Start() {
    sim::ImageStart start = sim::StartImage(*platform_, kDriverImage);
    EXPECT_EQ(start.status, EFI_SUCCESS);
    return images_.emplace_back(std::move(start.image));
  }
  template <typename T>
  T* On(EFI_HANDLE handle, const EFI_GUID& guid) {
    // The cast is unchecked: T has to be the interface type that belongs to `guid`.
    return static_cast<T*>(platform_->protocols().InterfaceOf(handle, guid));
  }

  std::vector<std::unique_ptr<sim::LoadedImage>> images_;
  std::unique_ptr<sim::Platform> platform_;
};

TEST_F(PeStart, TheEntryPointInstallsItsBindingAndTheLegacyBiosMarkerOnItsImageHandle) {
  sim::LoadedImage& loaded = *Start();
  EFI_HANDLE handle = loaded.Handle();
  // The lookups below all go through this handle, so a null one ends the test here.
  ASSERT_NE(handle, nullptr);
  // The marker comes from InstallMultipleProtocolInterfaces, a variadic
  // service called from Microsoft-convention code.
  EXPECT_THAT(platform_->protocols().ProtocolsOn(handle),
              ElementsAre(IsGuid(gEfiLoadedImageProtocolGuid), IsGuid(gEfiDriverBindingProtocolGuid),
                          IsGuid(gEfiLegacyBiosGuid)));
  // The marker carries no interface, just its GUID. A null result alone could also mean that it is
  // absent, so the list check above is what proves it installed.
  EXPECT_EQ(On<void>(handle, gEfiLegacyBiosGuid), nullptr);

  auto* binding = On<EFI_DRIVER_BINDING_PROTOCOL>(handle, gEfiDriverBindingProtocolGuid);
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->Version, 0u);
  EXPECT_EQ(binding->ImageHandle, handle);
  EXPECT_EQ(binding->DriverBindingHandle, handle);
  // The binding is the image's own data, and its functions were moved with
  // the image into its code.
  const sim::PeImage& image = loaded.Image();
  // An address in .data shows that the loaded copy supplies the structure. The function pointers
  // stored in it land in .text only if the loader relocated them.
  EXPECT_TRUE(InSection(SectionNamed(image, ".data"), binding));
  const sim::MappedSection& text = SectionNamed(image, ".text");
  EXPECT_TRUE(InSection(text, reinterpret_cast<void*>(binding->Supported)));
  EXPECT_TRUE(InSection(text, reinterpret_cast<void*>(binding->Start)));
  EXPECT_TRUE(InSection(text, reinterpret_cast<void*>(binding->Stop)));

  auto* self = On<EFI_LOADED_IMAGE_PROTOCOL>(handle, gEfiLoadedImageProtocolGuid);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(self->ImageBase), image.Base());
  EXPECT_EQ(self->ImageSize, image.Size());
  EXPECT_EQ(self->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(self->ImageDataType, EfiBootServicesData);
  EXPECT_EQ(self->ParentHandle, platform_->protocols().FirmwareHandle());
  EXPECT_EQ(self->SystemTable, platform_->SystemTable());
  ASSERT_NE(self->FilePath, nullptr);
  EXPECT_EQ(self->FilePath->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(self->FilePath->SubType, MEDIA_FILEPATH_DP);
  // A device path node starts with four bytes, namely type, subtype and a 16-bit length, and the
  // file name follows them in UCS-2.
  auto* name = reinterpret_cast<const char16_t*>(reinterpret_cast<const uint8_t*>(self->FilePath) + 4);
  EXPECT_EQ(std::u16string(name), u"\\LegacyVideo.efi");
}

TEST_F(PeStart, EachLoadRunsOnItsOwnCopyOfTheImage) {
  sim::LoadedImage& first = *Start();
  sim::LoadedImage& second = *Start();
  EXPECT_NE(first.Image().Base(), second.Image().Base());
  auto* one = On<EFI_DRIVER_BINDING_PROTOCOL>(first.Handle(), gEfiDriverBindingProtocolGuid);
  auto* two = On<EFI_DRIVER_BINDING_PROTOCOL>(second.Handle(), gEfiDriverBindingProtocolGuid);
  ASSERT_TRUE(one != nullptr && two != nullptr);
  EXPECT_NE(one, two);
  // Each start records its own handle in its binding. If the two loads shared .data, the second
  // start would overwrite the first one's ImageHandle and this check would fail.
  EXPECT_EQ(one->ImageHandle, first.Handle());
  EXPECT_EQ(two->ImageHandle, second.Handle());
}

// The image on the default simulated machine, judged by the monitor.
class PeMachine : public ::testing::Test {
 protected:
  // When the load fails, the assertion leaves before image_ is set. The test body is then skipped,
  // but TearDown still runs with a live machine.
  void SetUp() override {
    machine_ = std::make_unique<sim::Machine>();
    sim::ImageStart start = sim::LoadDriverImage(*machine_, kDriverImage);
    ASSERT_EQ(start.status, EFI_SUCCESS);
    image_ = std::move(start.image);
  }
  // Disconnecting comes first, while the driver's code is still mapped, and the search for
  // dangling interfaces looks at what remains after it. The machine is destroyed before the test
  // lets go of the image. The null check makes a second call harmless, which matters to the test
  // that calls TearDown itself before the framework does.
  void TearDown() override {
    if (machine_) {
      EXPECT_EQ(machine_->DisconnectAll(), EFI_SUCCESS);
      for (const std::string& dangling : sim::InterfacesIntoReleasedMemory(machine_->platform())) {
        ADD_FAILURE() << dangling;
      }
      sim::ReportViolations(machine_->platform());
    }
    machine_.reset();
    image_.reset();
  }

  std::unique_ptr<sim::LoadedImage> image_;
  std::unique_ptr<sim::Machine> machine_;
};

TEST_F(PeMachine, TheImageDrivesTheDisplay) {
  EXPECT_EQ(machine_->DriverImage(), image_->Handle());
  ASSERT_EQ(machine_->ConnectAll(), EFI_SUCCESS);
  EXPECT_TRUE(machine_->StartedByDriver(0));
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine_->Gop(0);
  ASSERT_NE(gop, nullptr);
  // Proves that the drawing below runs the loaded image's own code.
  EXPECT_TRUE(InSection(SectionNamed(image_->Image(), ".text"), reinterpret_cast<void*>(gop->Blt)));

  ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *gop->Mode->Info;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill = {0x40, 0xC0, 0x20, 0};  // blue, green, red
  // The structure lists blue first, so these bytes are red 0x12, green 0x34 and blue 0x56, the
  // order in which the Rgb check below has them.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL dot = {0x56, 0x34, 0x12, 0};
  // The rectangle starts at (8, 4) and is 16 wide and 8 high, so it covers columns 8 to 23 and
  // rows 4 to 11.
  ASSERT_EQ(gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, 8, 4, 16, 8, 0), EFI_SUCCESS);
  ASSERT_EQ(gop->Blt(gop, &dot, EfiBltBufferToVideo, 0, 0, 0, 0, 1, 1, 0), EFI_SUCCESS);

  sim::VgaController& display = machine_->Display(0);
  EXPECT_EQ(display.CurrentScanout().width, info.HorizontalResolution);
  sim::Image screen = display.Render();
  EXPECT_EQ(screen.Pixel(0, 0), (sim::Rgb{0x12, 0x34, 0x56}));
  // The first and last pixels of the fill are checked, then the one just right of the last, which
  // must have stayed untouched. An error of one in the width shows up at column 23 or 24.
  EXPECT_EQ(screen.Pixel(8, 4), (sim::Rgb{0x20, 0xC0, 0x40}));
  EXPECT_EQ(screen.Pixel(23, 11), (sim::Rgb{0x20, 0xC0, 0x40}));
  EXPECT_EQ(screen.Pixel(24, 11), sim::Rgb{});
}

TEST_F(PeMachine, AnImageReleasedWhileTheMachineRunsItStaysMapped) {
  ASSERT_EQ(machine_->ConnectAll(), EFI_SUCCESS);
  // The address is taken before the reset, since image_ can't be asked for it afterwards.
  uint64_t code = SectionNamed(image_->Image(), ".text").address;
  // Gives up the test's ownership while the driver is still running. The mapping has to survive
  // through what the machine itself holds.
  image_.reset();
  EXPECT_EQ(PermissionsAt(code), "r-xp");
  // The machine still stops the driver through the image's code.
  EXPECT_EQ(machine_->DisconnectAll(), EFI_SUCCESS);
  EXPECT_FALSE(machine_->StartedByDriver(0));
}

TEST_F(PeMachine, TheImageIsUnmappedOnceTheMachineIsGone) {
  uint64_t code = SectionNamed(image_->Image(), ".text").address;
  // Called by hand so that the mapping can be examined after both owners are gone, still within
  // the test. The framework's own call later finds machine_ null and has nothing left to do.
  TearDown();
  EXPECT_EQ(PermissionsAt(code), std::nullopt);
}

}  // namespace
}  // namespace pe_test
