// ROMs the CSM does not accept for the controller: CheckPciRom refuses
// them, the driver's Start fails with that status and leaves the
// controller as it found it, and not one instruction of the ROM runs.
#include <gmock/gmock.h>

#include <functional>

#include "tests/emu/rom_machine.h"

namespace emu_test {
namespace {

// One refusal. Without `ids` the controller takes the ROM's own, so only the image is at fault;
// `problem` need only be a part of the CSM's message.
struct RefusedCase {
  const char* what;
  std::function<std::vector<uint8_t>()> image;
  std::optional<sim::PciIds> ids;
  const char* problem;
};

// Gives a damaged copy of the ROM. An empty image, from a missing file, is passed through unedited
// because the edits index into it directly.
std::vector<uint8_t> Stdvga(std::function<void(std::vector<uint8_t>&)> edit) {
  std::vector<uint8_t> image = SeabiosRom("vgabios-stdvga.bin");
  if (!image.empty()) edit(image);
  return image;
}

// What the driver enables on a controller it starts.
constexpr uint64_t kDriverDecoding = EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO |
                                     EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY |
                                     EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

class RomRefusalTest : public RomMachineTest {};

TEST_F(RomRefusalTest, TheCsmRefusesTheRomAndStartUndoesItself) {
  // The edits leave the checksum byte alone, so the signature and length cases upset the byte sum
  // too; their expected messages therefore also fix which problem is reported. A length byte of
  // 0xFF claims 255 blocks of 512 bytes, that is 130560 bytes.
  const RefusedCase cases[] = {
      {"no 55AAh", [] { return Stdvga([](auto& i) { i[0] = 0x56; }); }, std::nullopt, "no 55AAh signature"},
      {"a length byte past the end of the ROM", [] { return Stdvga([](auto& i) { i[2] = 0xFF; }); }, std::nullopt,
       "length byte"},
      {"a broken checksum", [] { return Stdvga([](auto& i) { i[0x1000] ^= 0x01; }); }, std::nullopt, "checksum"},
      {"another vendor's controller", [] { return SeabiosRom("vgabios-stdvga.bin"); }, sim::PciIds{0x10DE, 0x1111},
       "made for 0x1234:0x1111"},
      {"another device of the vendor", [] { return SeabiosRom("vgabios-stdvga.bin"); }, sim::PciIds{0x1234, 0x1112},
       "made for 0x1234:0x1111"},
      {"no PCI data structure (an ISA card's ROM)", [] { return SeabiosRom("vgabios-isavga.bin"); }, std::nullopt,
       "no PCIR signature"},
  };
  for (const RefusedCase& each : cases) {
    SCOPED_TRACE(each.what);
    Boot(each.image(), {.ids = each.ids});
    // The binding is called directly, without ConnectAll, so that the statuses of Supported and
    // Start can be told apart: Supported still accepts the controller, and the refusal comes from
    // Start.
    EFI_DRIVER_BINDING_PROTOCOL* binding = machine().DriverBinding();
    ASSERT_EQ(binding->Supported(binding, machine().DisplayHandle(0), nullptr), EFI_SUCCESS);
    EXPECT_EQ(binding->Start(binding, machine().DisplayHandle(0), nullptr), EFI_UNSUPPORTED);
    EXPECT_THAT(machine().Csm().LastProblem(), testing::HasSubstr(each.problem));

    EXPECT_FALSE(machine().StartedByDriver(0));
    EXPECT_THAT(machine().Children(0), testing::IsEmpty());
    auto records = platform().protocols().OpenRecords(machine().DisplayHandle(0), gEfiPciIoProtocolGuid);
    // Other agents may keep the PCI I/O protocol open; just the driver's own image must have no
    // record left.
    for (const sim::OpenRecord& record : records) {
      EXPECT_NE(record.agent, machine().DriverImage()) << "the driver still holds the PCI I/O";
    }
    EXPECT_EQ(display().Attributes() & kDriverDecoding, 0u) << "the decoding Start enabled is off again";
    EXPECT_EQ(machine().Csm().Installed(), nullptr);
    EXPECT_EQ(rom().InitStats().calls, 0u);
    EXPECT_THAT(rom().Stats(), testing::IsEmpty());
    // Ends this case's machine, so that the next one boots afresh and its platform records are
    // reported under this case's trace.
    Shutdown();
  }
}

}  // namespace
}  // namespace emu_test
