// The VGA-class test that the driver's binding and child creation, the
// Legacy BIOS provider and the firmware test applications share: one answer
// for every class code, the programming interface and the old class 00h
// decided once.
#include <gtest/gtest.h>

#include <array>

#include "hw/pci.h"

namespace test {
namespace {

struct ClassCase {
  const char* what;
  uint8_t baseClass, subClass, programmingInterface;
  bool vga;
};

TEST(PciClass, OnlyVgaCompatibleClassCodesAreVga) {
  const ClassCase cases[] = {
      {"VGA-compatible display controller", 0x03, 0x00, 0x00, true},
      {"8514-compatible display controller", 0x03, 0x00, 0x01, false},
      {"display controller 03h/00h with an undefined interface", 0x03, 0x00, 0x80, false},
      {"XGA controller", 0x03, 0x01, 0x00, false},
      {"3D controller", 0x03, 0x02, 0x00, false},
      {"other display controller", 0x03, 0x80, 0x00, false},
      {"VGA device from before class codes", 0x00, 0x01, 0x00, true},
      {"... whatever its programming interface", 0x00, 0x01, 0x5A, true},
      {"... also FFh", 0x00, 0x01, 0xFF, true},
      {"non-VGA device from before class codes", 0x00, 0x00, 0x00, false},
      {"network controller", 0x02, 0x00, 0x00, false},
      {"multimedia video controller", 0x04, 0x00, 0x00, false},
  };
  for (const ClassCase& each : cases) {
    SCOPED_TRACE(each.what);
    // As configuration space holds them from offset 09h.
    const std::array<UINT8, PCI_CLASSCODE_BYTES> classCode{each.programmingInterface, each.subClass, each.baseClass};
    EXPECT_EQ(IsVgaClass(classCode.data()) != FALSE, each.vga);
  }
}

}  // namespace
}  // namespace test
