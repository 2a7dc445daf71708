// The enumerations that firmware and callers pass across the interfaces in
// include/efi/: each has a fixed 32-bit underlying type, so that whatever
// 32-bit value arrives is a value of the type (and refused by the callee's
// range check), not undefined behaviour.
#include <gtest/gtest.h>

#include <type_traits>

#include "efi/efi.h"
#include "efi/protocols/graphics_output.h"
#include "efi/protocols/pci_io.h"

namespace test {
namespace {

// Only an enumeration with a fixed underlying type can be list-initialised
// from a value of that type.
template <typename E>
constexpr bool kFixed32 = requires(UINT32 value) {
  E{value};
}
&&std::is_same_v<std::underlying_type_t<E>, UINT32>;

TEST(EfiEnumerations, EveryOneHasAFixed32BitUnderlyingType) {
  EXPECT_TRUE(kFixed32<EFI_GRAPHICS_OUTPUT_BLT_OPERATION>);
  EXPECT_TRUE(kFixed32<EFI_GRAPHICS_PIXEL_FORMAT>);
  EXPECT_TRUE(kFixed32<EFI_PCI_IO_PROTOCOL_WIDTH>);
  EXPECT_TRUE(kFixed32<EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION>);
  EXPECT_TRUE(kFixed32<EFI_PCI_IO_PROTOCOL_OPERATION>);
  EXPECT_TRUE(kFixed32<EFI_MEMORY_TYPE>);
  EXPECT_TRUE(kFixed32<EFI_ALLOCATE_TYPE>);
  EXPECT_TRUE(kFixed32<EFI_INTERFACE_TYPE>);
  EXPECT_TRUE(kFixed32<EFI_LOCATE_SEARCH_TYPE>);
  EXPECT_TRUE(kFixed32<EFI_TIMER_DELAY>);
  EXPECT_TRUE(kFixed32<EFI_RESET_TYPE>);
}

}  // namespace
}  // namespace test
