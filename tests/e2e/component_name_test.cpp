// The driver's names as the shell asks for them: Component Name 2 and the
// older Component Name on the image handle, the driver's own name in the
// languages each speaks, and the names of the controllers it started and
// of their children, but of no other handle.
#include <gmock/gmock.h>

#include <string>

#include "efi/protocols/component_name.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

std::string Text(const CHAR16* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

class ComponentNameTest : public E2eTest {
 protected:
  EFI_COMPONENT_NAME2_PROTOCOL* Names(const EFI_GUID& guid) {
    return On<EFI_COMPONENT_NAME2_PROTOCOL>(machine(), machine().DriverImage(), guid);
  }
  // The controller or child name, or the status when there is none.
  std::string ControllerName(EFI_COMPONENT_NAME2_PROTOCOL* names, EFI_HANDLE controller, EFI_HANDLE child,
                             const char* language = "en") {
    CHAR16* name = nullptr;
    EFI_STATUS status = names->GetControllerName(names, controller, child, const_cast<CHAR8*>(language), &name);
    if (status == EFI_UNSUPPORTED) return "unsupported";
    return status == EFI_SUCCESS ? Text(name) : "status " + std::to_string(status & ~EFI_ERROR_BIT);
  }
};

TEST_F(ComponentNameTest, TheDriverIsNamedInTheLanguagesOfEachProtocol) {
  Boot();
  const std::string name = "Legacy Video Driver (VGA BIOS, VBE)";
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
    EFI_COMPONENT_NAME2_PROTOCOL* names = Names(*c.protocol);
    ASSERT_NE(names, nullptr);
    CHAR16* driverName = nullptr;
    ASSERT_EQ(names->GetDriverName(names, const_cast<CHAR8*>(c.language), &driverName), c.status);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(Text(driverName), name);
    }
  }
  EFI_COMPONENT_NAME2_PROTOCOL* names = Names(gEfiComponentName2ProtocolGuid);
  CHAR16* driverName = nullptr;
  EXPECT_EQ(names->GetDriverName(names, nullptr, &driverName), EFI_INVALID_PARAMETER);
  EXPECT_EQ(names->GetDriverName(names, const_cast<CHAR8*>("en"), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(std::string(Names(gEfiComponentName2ProtocolGuid)->SupportedLanguages), "en");
  EXPECT_EQ(std::string(Names(gEfiComponentNameProtocolGuid)->SupportedLanguages), "eng");
}

// Two cards, only the first started; the second's handle and the network
// function are not the driver's to name, nor is the first card's child
// under the second card.
TEST_F(ComponentNameTest, OnlyTheControllersItStartedAndTheirChildrenAreNamed) {
  Boot({.displays = {sim::DisplaySpec{}, sim::DisplaySpec{}}, .networkController = true});
  ASSERT_EQ(machine().Connect(0), EFI_SUCCESS);
  const EFI_HANDLE card = machine().DisplayHandle(0);
  const EFI_HANDLE child = machine().Child(0);
  ASSERT_NE(child, nullptr);
  for (const EFI_GUID* protocol : {&gEfiComponentName2ProtocolGuid, &gEfiComponentNameProtocolGuid}) {
    EFI_COMPONENT_NAME2_PROTOCOL* names = Names(*protocol);
    const char* language = protocol == &gEfiComponentNameProtocolGuid ? "eng" : "en";
    SCOPED_TRACE(language);
    EXPECT_EQ(ControllerName(names, card, nullptr, language), "PCI VGA controller on its video BIOS");
    EXPECT_EQ(ControllerName(names, card, child, language), "Legacy video output (VBE linear frame buffer)");
    EXPECT_EQ(ControllerName(names, machine().DisplayHandle(1), nullptr, language), "unsupported");
    EXPECT_EQ(ControllerName(names, machine().DisplayHandle(1), child, language), "unsupported");
    EXPECT_EQ(ControllerName(names, machine().NetworkHandle(), nullptr, language), "unsupported");
    EXPECT_EQ(ControllerName(names, card, card, language), "unsupported") << "the card is not its own child";
    EXPECT_EQ(ControllerName(names, card, nullptr, "de"), "unsupported");
    CHAR16* name = nullptr;
    EXPECT_EQ(names->GetControllerName(names, nullptr, nullptr, const_cast<CHAR8*>(language), &name),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(names->GetControllerName(names, card, nullptr, nullptr, &name), EFI_INVALID_PARAMETER);
    EXPECT_EQ(names->GetControllerName(names, card, nullptr, const_cast<CHAR8*>(language), nullptr),
              EFI_INVALID_PARAMETER);
  }
  // Stopped, the card is nobody's to name any more.
  ASSERT_EQ(machine().Disconnect(0), EFI_SUCCESS);
  EXPECT_EQ(ControllerName(Names(gEfiComponentName2ProtocolGuid), card, nullptr), "unsupported");
}

TEST_F(ComponentNameTest, TheChildNamesTheBackEndThatDrawsOnIt) {
  Boot({.platform = {.vbeEnabled = false}});
  ASSERT_EQ(machine().Connect(0), EFI_SUCCESS);
  EXPECT_EQ(ControllerName(Names(gEfiComponentName2ProtocolGuid), machine().DisplayHandle(0), machine().Child(0)),
            "Legacy video output (VGA 640x480, 16 colours)");
}

}  // namespace
}  // namespace e2e
