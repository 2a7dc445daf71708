// The EDID step on Debian's SeaBIOS video ROMs, run by the emulated
// processor on the simulated controller. The stdvga ROM reads the monitor's
// EDID from the controller; the qxl and virtio ROMs answer 4F15h BL=01h
// with success and write nothing, which leaves 128 zero bytes whose sum is
// 0: no EDID, since an EDID base block starts with its 8-byte header.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>

#include "efi/protocols/edid.h"
#include "efi/protocols/legacy_video_records.h"
#include "tests/emu/rom_machine.h"

namespace emu_test {
namespace {

struct RomEdid {
  const char* rom;
  bool monitorsEdid;  // the ROM passes the monitor's block on
};

void PrintTo(const RomEdid& c, std::ostream* out) { *out << c.rom; }

class EdidRomTest : public RomMachineTest, public ::testing::WithParamInterface<RomEdid> {};

TEST_P(EdidRomTest, OnlyTheMonitorsBlockIsPublishedAsTheEdid) {
  const RomEdid& c = GetParam();
  Boot(SeabiosRom(c.rom));
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  ASSERT_TRUE(rom().Initialized()) << testing::PrintToString(rom().Problems());
  EFI_HANDLE child = machine().Child(0);
  ASSERT_NE(child, nullptr);
  EXPECT_GT(machine().Gop(0)->Mode->MaxMode, 1u) << "the VBE back-end runs";
  ASSERT_TRUE(rom().Stats().contains(0x4F15));
  EXPECT_EQ(rom().Stats().at(0x4F15).failures, 0u) << "the ROM answers the read with success";

  std::span<const uint8_t> monitor = display().Edid();
  for (const EFI_GUID* guid : {&gEfiEdidDiscoveredProtocolGuid, &gEfiEdidActiveProtocolGuid}) {
    auto* edid = static_cast<EFI_EDID_DISCOVERED_PROTOCOL*>(platform().protocols().InterfaceOf(child, *guid));
    ASSERT_NE(edid, nullptr) << "installed also when empty";
    if (c.monitorsEdid) {
      ASSERT_EQ(edid->SizeOfEdid, 128u);
      EXPECT_TRUE(std::equal(monitor.begin(), monitor.begin() + 128, edid->Edid));
    } else {
      EXPECT_EQ(edid->SizeOfEdid, 0u);
      EXPECT_EQ(edid->Edid, nullptr);
    }
  }
  // The raw record carries what the ROM left, and that the read succeeded.
  auto* ddc = static_cast<DDC_EDID_INFO*>(platform().protocols().InterfaceOf(child, gDdcEdidInfoGuid));
  ASSERT_NE(ddc, nullptr);
  EXPECT_EQ(ddc->EdidReadOk, 1);
  ASSERT_EQ(ddc->SizeOfEdid, 128u);
  if (c.monitorsEdid) {
    EXPECT_TRUE(std::equal(monitor.begin(), monitor.begin() + 128, ddc->Edid));
  } else {
    EXPECT_TRUE(std::all_of(ddc->Edid, ddc->Edid + 128, [](uint8_t b) { return b == 0; }));
  }
}

INSTANTIATE_TEST_SUITE_P(SeaBios, EdidRomTest,
                         ::testing::Values(RomEdid{"vgabios-stdvga.bin", true}, RomEdid{"vgabios-qxl.bin", false},
                                           RomEdid{"vgabios-virtio.bin", false}),
                         [](const ::testing::TestParamInfo<RomEdid>& info) {
                           std::string name = info.param.rom;
                           name = name.substr(name.find('-') + 1);
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace emu_test
