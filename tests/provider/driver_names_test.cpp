// The provider's names as the shell asks for them: Component Name 2 and the
// older Component Name on its image handle beside a driver binding that
// takes no controller, its own name in the languages each protocol speaks,
// and no name for any controller.
#include <gmock/gmock.h>

#include <string>

#include "efi/protocols/component_name.h"
#include "efi/protocols/driver_binding.h"
#include "firmware/firmware_lib.h"
#include "provider/provider.h"
#include "release.h"
#include "sim/firmware/platform.h"
#include "tests/provider/messages.h"

namespace provider_test {
namespace {

// Narrows each 16-bit unit to a char, which is exact only for ASCII text such as the name expected
// here. A null pointer gives an empty string, so a name that was never set fails the comparison
// instead of being dereferenced.
std::string Text(const CHAR16* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

class DriverNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeFirmwareLib(platform_.SystemTable());
    image_ = platform_.protocols().NewHandle("LegacyBiosProvider.efi");
    provider::InstallDriverNames(image_);
  }
  // The cast is unchecked, so T has to match the interface layout that belongs to guid.
  template <typename T>
  T* On(const EFI_GUID& guid) {
    return static_cast<T*>(platform_.protocols().InterfaceOf(image_, guid));
  }

  sim::Platform platform_;
  EFI_HANDLE image_ = nullptr;
};

TEST_F(DriverNamesTest, TheProviderIsNamedInTheLanguagesOfEachProtocol) {
  const std::string name = "Legacy BIOS Provider (emulated ROM)";
  struct Case {
    const EFI_GUID* protocol;
    const char* language;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {&gEfiComponentName2ProtocolGuid, "en", EFI_SUCCESS},
      {&gEfiComponentName2ProtocolGuid, "en-US", EFI_SUCCESS},  // the region falls back to the language
      {&gEfiComponentName2ProtocolGuid, "EN-gb", EFI_SUCCESS},  // tags compare without case
      {&gEfiComponentName2ProtocolGuid, "eng", EFI_UNSUPPORTED},
      {&gEfiComponentName2ProtocolGuid, "e", EFI_UNSUPPORTED},
      {&gEfiComponentName2ProtocolGuid, "fr", EFI_UNSUPPORTED},
      {&gEfiComponentName2ProtocolGuid, "", EFI_UNSUPPORTED},
      {&gEfiComponentNameProtocolGuid, "eng", EFI_SUCCESS},
      {&gEfiComponentNameProtocolGuid, "en", EFI_UNSUPPORTED},
      {&gEfiComponentNameProtocolGuid, "fra", EFI_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.protocol == &gEfiComponentNameProtocolGuid ? "Component Name " : "Component Name 2 ") +
                 c.language);
    // Both protocols are read through the Component Name 2 type: the two tables have the same
    // members in the same order and differ in how they write a language, "eng" against "en".
    auto* names = On<EFI_COMPONENT_NAME2_PROTOCOL>(*c.protocol);
    ASSERT_NE(names, nullptr);
    // Cleared for each case, so a name returned for an earlier language cannot satisfy a later
    // one.
    CHAR16* driverName = nullptr;
    ASSERT_EQ(names->GetDriverName(names, const_cast<CHAR8*>(c.language), &driverName), c.status);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(Text(driverName), name);
    }
  }
  auto* names = On<EFI_COMPONENT_NAME2_PROTOCOL>(gEfiComponentName2ProtocolGuid);
  CHAR16* driverName = nullptr;
  // In each of these two calls only one argument is null and the other is valid, so the status can
  // be put down to that argument alone.
  EXPECT_EQ(names->GetDriverName(names, nullptr, &driverName), EFI_INVALID_PARAMETER);
  EXPECT_EQ(names->GetDriverName(names, const_cast<CHAR8*>("en"), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(std::string(names->SupportedLanguages), "en");
  EXPECT_EQ(std::string(On<EFI_COMPONENT_NAME2_PROTOCOL>(gEfiComponentNameProtocolGuid)->SupportedLanguages), "eng");
  // It manages no controller, so it names none.
  CHAR16* controllerName = nullptr;
  // The language is one that GetDriverName accepts, so the refusal is about the controller and not
  // about the language.
  EXPECT_EQ(names->GetControllerName(names, image_, nullptr, const_cast<CHAR8*>("en"), &controllerName),
            EFI_UNSUPPORTED);
}

TEST_F(DriverNamesTest, ItsBindingCarriesTheReleaseAndTakesNoController) {
  auto* binding = On<EFI_DRIVER_BINDING_PROTOCOL>(gEfiDriverBindingProtocolGuid);
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->Version, uint32_t(LEGACY_VIDEO_RELEASE_BINDING_VERSION));
  EXPECT_EQ(binding->ImageHandle, image_);
  EXPECT_EQ(binding->Supported(binding, image_, nullptr), EFI_UNSUPPORTED);
  // Start is called even though Supported has just refused the same handle, because it has to
  // refuse by itself and not rely on the caller asking first.
  EXPECT_EQ(binding->Start(binding, image_, nullptr), EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace provider_test
