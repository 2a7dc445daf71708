// The controller's EFI_PCI_IO_PROTOCOL: argument statuses, BAR and
// pass-through routing, FIFO and fill widths, CopyMem, decoding, config
// space, the MMIO BAR and the resource/attribute services.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "efi/acpi_resources.h"
#include "hw/pci.h"
#include "pci_bus.h"
#include "sim/hw/edid.h"

namespace {

// Checks the simulated controller's PCI I/O protocol from the caller's side: a call goes in
// through the protocol table, and its effect is read back through the controller's own accessors,
// or the other way round. A table of argument cases pins the status of a single call on a fresh
// controller, while the remaining tests run sequences in which earlier steps matter, such as
// setting a mode, changing attributes or moving a BAR before an access. Reads made with decoding
// switched off return all ones yet succeed, so several tests take 0xFF as the sign of an
// unreachable port.
constexpr uint8_t kPass = EFI_PCI_IO_PASS_THROUGH_BAR;
constexpr uint64_t kLfb = 0xFD000000;
constexpr uint64_t kVram = 16ull << 20;

class PciIo : public ::testing::Test {
 protected:
  sim::VgaController controller;
  EFI_PCI_IO_PROTOCOL* io = controller.PciIo();
  hwtest::PciBus bus{io};
};

enum class Call { MemRead, MemWrite, IoRead, IoWrite, PciRead, PciWrite, PollMem, CopyMem };

struct ArgCase {
  const char* name;
  Call call;
  // Plain integer so the table can hold values past the last enumerator; the test casts it.
  uint32_t width;
  uint8_t bar;
  uint64_t offset;
  uint64_t count;
  // Passes a null data buffer, or for PollMem a null result pointer; CopyMem has neither.
  bool nullBuffer;
  EFI_STATUS expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of ArgCase;
// failures then show the case name and not raw bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

// Range checks take offset plus count times width: one dword at kVram - 4 ends exactly at 16 MiB
// and passes, two run 4 bytes past it and are refused. FIFO widths stay at one address, so 1000
// dwords fit there. In the overflow row, (2^63 - 1) * 4 doesn't fit in 64 bits, and a wrapped
// length must not pass. The VGA window ends at 0xBFFFF, so a dword at 0xBFFFC is its last. Bad
// widths and null buffers give EFI_INVALID_PARAMETER; absent BARs, misaligned and out-of-range
// targets give EFI_UNSUPPORTED.
const ArgCase kArgCases[] = {
    {"width_maximum", Call::MemRead, EfiPciIoWidthMaximum, 0, 0, 1, false, EFI_INVALID_PARAMETER},
    {"width_past_maximum", Call::MemWrite, EfiPciIoWidthMaximum + 3, 0, 0, 1, false, EFI_INVALID_PARAMETER},
    {"null_buffer", Call::MemRead, EfiPciIoWidthUint8, 0, 0, 1, true, EFI_INVALID_PARAMETER},
    {"bar_1_absent", Call::MemRead, EfiPciIoWidthUint8, 1, 0, 1, false, EFI_UNSUPPORTED},
    {"bar_6_absent", Call::MemRead, EfiPciIoWidthUint8, 6, 0, 1, false, EFI_UNSUPPORTED},
    {"bar0_last_dword", Call::MemRead, EfiPciIoWidthUint32, 0, kVram - 4, 1, false, EFI_SUCCESS},
    {"bar0_past_end", Call::MemRead, EfiPciIoWidthUint32, 0, kVram - 4, 2, false, EFI_UNSUPPORTED},
    {"bar0_unaligned", Call::MemWrite, EfiPciIoWidthUint32, 0, 2, 1, false, EFI_UNSUPPORTED},
    {"bar0_count_overflow", Call::MemWrite, EfiPciIoWidthUint32, 0, 0, ~0ull / 2, false, EFI_UNSUPPORTED},
    {"bar0_fifo_stays_in_range", Call::MemWrite, EfiPciIoWidthFifoUint32, 0, kVram - 4, 1000, false, EFI_SUCCESS},
    {"bar0_fill_past_end", Call::MemWrite, EfiPciIoWidthFillUint32, 0, kVram - 4, 2, false, EFI_UNSUPPORTED},
    {"bar2_past_end", Call::MemRead, EfiPciIoWidthUint8, 2, 4096, 1, false, EFI_UNSUPPORTED},
    {"pass_vga_window_end", Call::MemRead, EfiPciIoWidthUint32, kPass, 0xBFFFC, 1, false, EFI_SUCCESS},
    {"pass_crosses_window_end", Call::MemRead, EfiPciIoWidthUint32, kPass, 0xBFFFC, 2, false, EFI_UNSUPPORTED},
    {"pass_below_window", Call::MemRead, EfiPciIoWidthUint8, kPass, 0x9FFFF, 1, false, EFI_UNSUPPORTED},
    {"pass_not_ours", Call::MemRead, EfiPciIoWidthUint8, kPass, 0x12345000, 1, false, EFI_UNSUPPORTED},
    {"pass_lfb", Call::MemRead, EfiPciIoWidthUint64, kPass, kLfb + 8, 2, false, EFI_SUCCESS},
    {"io_memory_bar", Call::IoRead, EfiPciIoWidthUint8, 0, 0, 1, false, EFI_INVALID_PARAMETER},
    {"io_bar_1_absent", Call::IoRead, EfiPciIoWidthUint8, 1, 0, 1, false, EFI_UNSUPPORTED},
    {"io_port_not_ours", Call::IoRead, EfiPciIoWidthUint8, kPass, 0x80, 1, false, EFI_UNSUPPORTED},
    {"io_64_bit", Call::IoWrite, EfiPciIoWidthUint64, kPass, 0x3C0, 1, false, EFI_INVALID_PARAMETER},
    {"io_crosses_vga_ports_end", Call::IoRead, EfiPciIoWidthUint32, kPass, 0x3DC, 2, false, EFI_UNSUPPORTED},
    {"io_unaligned", Call::IoWrite, EfiPciIoWidthUint16, kPass, 0x3C5, 1, false, EFI_UNSUPPORTED},
    {"io_dispi_data_word_unaligned", Call::IoWrite, EfiPciIoWidthUint16, kPass, 0x1CF, 1, false, EFI_UNSUPPORTED},
    {"io_dispi", Call::IoRead, EfiPciIoWidthUint16, kPass, 0x1CE, 1, false, EFI_SUCCESS},
    {"pci_last_dword", Call::PciRead, EfiPciIoWidthUint32, 0, 0xFC, 1, false, EFI_SUCCESS},
    {"pci_past_end", Call::PciRead, EfiPciIoWidthUint32, 0, 0xFC, 2, false, EFI_UNSUPPORTED},
    {"pci_unaligned", Call::PciWrite, EfiPciIoWidthUint16, 0, 0x01, 1, false, EFI_UNSUPPORTED},
    {"pci_null_buffer", Call::PciRead, EfiPciIoWidthUint8, 0, 0, 1, true, EFI_INVALID_PARAMETER},
    {"pci_bad_width", Call::PciRead, EfiPciIoWidthMaximum, 0, 0, 1, false, EFI_INVALID_PARAMETER},
    {"poll_null_result", Call::PollMem, EfiPciIoWidthUint8, 0, 0, 0, true, EFI_INVALID_PARAMETER},
    {"poll_fifo_width", Call::PollMem, EfiPciIoWidthFifoUint8, 0, 0, 0, false, EFI_INVALID_PARAMETER},
    {"poll_bar_absent", Call::PollMem, EfiPciIoWidthUint8, 3, 0, 0, false, EFI_UNSUPPORTED},
    {"copy_fill_width", Call::CopyMem, EfiPciIoWidthFillUint8, 0, 0, 1, false, EFI_INVALID_PARAMETER},
    {"copy_bar_absent", Call::CopyMem, EfiPciIoWidthUint8, 3, 0, 1, false, EFI_UNSUPPORTED},
    {"copy_past_end", Call::CopyMem, EfiPciIoWidthUint8, 0, kVram - 1, 2, false, EFI_UNSUPPORTED},
};

class PciIoArguments : public PciIo, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(PciIoArguments, Status) {
  const ArgCase& c = GetParam();
  // The fill is nonzero so that a rejected write which still reached video memory would show up
  // there. 1000 dwords need 4000 of the 8192 bytes.
  std::vector<uint8_t> storage(8192, 0xA5);  // room for the longest FIFO case
  void* buffer = c.nullBuffer ? nullptr : storage.data();
  const auto width = static_cast<EFI_PCI_IO_PROTOCOL_WIDTH>(c.width);
  EFI_STATUS status = EFI_SUCCESS;
  switch (c.call) {
    case Call::MemRead: status = io->Mem.Read(io, width, c.bar, c.offset, c.count, buffer); break;
    case Call::MemWrite: status = io->Mem.Write(io, width, c.bar, c.offset, c.count, buffer); break;
    case Call::IoRead: status = io->Io.Read(io, width, c.bar, c.offset, c.count, buffer); break;
    case Call::IoWrite: status = io->Io.Write(io, width, c.bar, c.offset, c.count, buffer); break;
    case Call::PciRead: status = io->Pci.Read(io, width, static_cast<UINT32>(c.offset), c.count, buffer); break;
    case Call::PciWrite: status = io->Pci.Write(io, width, static_cast<UINT32>(c.offset), c.count, buffer); break;
    // Mask, value and delay are 0, so an accepted poll would be a single read that matches at
    // once; the rows test refusals.
    case Call::PollMem: status = io->PollMem(io, width, c.bar, c.offset, 0, 0, 0, static_cast<UINT64*>(buffer)); break;
    // The row gives the destination; the source is fixed at BAR 0 offset 0.
    case Call::CopyMem: status = io->CopyMem(io, width, c.bar, c.offset, 0, 0, c.count); break;
  }
  EXPECT_EQ(status, c.expected);
  ASSERT_EQ(controller.Log().Entries().size(), 1u);
  const sim::PciAccess& entry = controller.Log().Entries().back();
  EXPECT_EQ(entry.status, c.expected);
  if (c.expected != EFI_SUCCESS) {
    EXPECT_EQ(entry.outcome, sim::PciOutcome::Rejected);
    // A rejected call changed nothing.
    const auto vram = controller.VideoMemory();
    EXPECT_TRUE(std::all_of(vram.begin(), vram.begin() + 64, [](uint8_t b) { return b == 0; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PciIoArguments, ::testing::ValuesIn(kArgCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PciIo, ForeignThisIsRejected) {
  // The copy has the same function pointers, so just the This pointer differs and the call must be
  // refused because of it.
  EFI_PCI_IO_PROTOCOL copy = *io;
  uint8_t byte = 0;
  EXPECT_EQ(copy.Mem.Read(&copy, EfiPciIoWidthUint8, 0, 0, 1, &byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sim::VgaController::FromPciIo(&copy), nullptr);
  EXPECT_EQ(sim::VgaController::FromPciIo(io), &controller);
}

TEST_F(PciIo, WordWriteToIndexPortWritesIndexThenData) {
  // Little endian: 0x02 goes to the index port 0x3CE, then 0x0F to the data port 0x3CF.
  uint16_t word = 0x0F02;  // colour compare := 0x0F
  ASSERT_EQ(io->Io.Write(io, EfiPciIoWidthUint16, kPass, 0x3CE, 1, &word), EFI_SUCCESS);
  EXPECT_EQ(controller.Vga().Gc(vga::Gc::ColorCompare), 0x0F);
  EXPECT_EQ(bus.In8(0x3CE), 0x02);
  EXPECT_EQ(bus.In8(0x3CF), 0x0F);
}

TEST_F(PciIo, FillRepeatsOneValueAndFifoRepeatsOneAddress) {
  const uint32_t pattern = 0x11223344;
  // Write takes a non-const pointer even though it reads the buffer, hence the cast. Four dwords
  // cover 0x100 to 0x10F, and 0x110 checked below is the first byte past them.
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthFillUint32, 0, 0x100, 4, const_cast<uint32_t*>(&pattern)), EFI_SUCCESS);
  for (unsigned i = 0; i < 4; ++i) {
    uint32_t v;
    std::memcpy(&v, &controller.VideoMemory()[0x100 + 4 * i], 4);
    EXPECT_EQ(v, pattern);
  }
  EXPECT_EQ(controller.VideoMemory()[0x110], 0);

  // FIFO into the DAC data port: two whole entries from one buffer.
  bus.Out8(0x3C8, 5);
  std::array<uint8_t, 6> rgb = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(io->Io.Write(io, EfiPciIoWidthFifoUint8, kPass, 0x3C9, rgb.size(), rgb.data()), EFI_SUCCESS);
  EXPECT_EQ(controller.Vga().Dac(5), (std::array<uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(controller.Vga().Dac(6), (std::array<uint8_t, 3>{4, 5, 6}));
  // 0x3C7 sets the read index, separate from the write index port 0x3C8; without it the FIFO read
  // would not start at entry 5.
  bus.Out8(0x3C7, 5);
  std::array<uint8_t, 6> back{};
  ASSERT_EQ(io->Io.Read(io, EfiPciIoWidthFifoUint8, kPass, 0x3C9, back.size(), back.data()), EFI_SUCCESS);
  EXPECT_EQ(back, rgb);

  // A fill read reads successive addresses into the same place: the last wins.
  controller.VideoMemory()[0x200] = 0x01;
  controller.VideoMemory()[0x201] = 0x02;
  uint8_t last = 0;
  ASSERT_EQ(io->Mem.Read(io, EfiPciIoWidthFillUint8, 0, 0x200, 2, &last), EFI_SUCCESS);
  EXPECT_EQ(last, 0x02);
}

TEST_F(PciIo, CopyMemIsOverlapSafeBothWays) {
  auto vram = controller.VideoMemory();
  auto reset = [&] { std::iota(vram.begin(), vram.begin() + 32, uint8_t{0}); };
  reset();
  // Needs a copy from the top down: going upwards, bytes 4 to 7 would be overwritten before they
  // are read and vram[8] would get 0, not 4.
  ASSERT_EQ(io->CopyMem(io, EfiPciIoWidthUint8, 0, 4, 0, 0, 8), EFI_SUCCESS);  // up, overlapping
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(vram[4 + i], i) << i;
  reset();
  // Needs the other direction: from the top down, byte 7 would already hold 11 when it is read for
  // byte 3.
  ASSERT_EQ(io->CopyMem(io, EfiPciIoWidthUint8, 0, 0, 0, 4, 8), EFI_SUCCESS);  // down, overlapping
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(vram[i], 4 + i) << i;
  reset();
  // The destination is an absolute address and the source a BAR offset, yet both lie in video
  // memory; overlap has to be judged after both are resolved.
  ASSERT_EQ(io->CopyMem(io, EfiPciIoWidthUint32, kPass, kLfb + 8, 0, 0, 4), EFI_SUCCESS);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(vram[8 + i], i) << i;
}

// The planar Blt's scroll: write mode 1, each byte read (latches) then
// written, so all four planes move, also when the ranges overlap.
TEST_F(PciIo, CopyMemInWriteMode1MovesAllPlanesOverlapping) {
  bus.SetMode(hwtest::kMode12);
  sim::VgaCore& vga = controller.Vga();
  for (uint32_t o = 0; o < 8; ++o) {
    // Plane and offset both show in the value, for example 0x24 for plane 2 offset 3, so a byte
    // from the wrong plane or place is noticed.
    for (unsigned p = 0; p < 4; ++p) vga.SetPlane(p, o, static_cast<uint8_t>(0x10 * p + o + 1));
  }
  // Write mode 1 stores the latches and ignores the data written, so reading ahead before writing
  // would leave the latches holding a later byte.
  bus.Gc(5, 0x01);
  // Offsets 0 to 7 go to 2 to 9, so the copy has to start at the end.
  ASSERT_EQ(io->CopyMem(io, EfiPciIoWidthUint8, kPass, 0xA0002, kPass, 0xA0000, 8), EFI_SUCCESS);
  for (uint32_t o = 0; o < 8; ++o) {
    for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(vga.Plane(p, o + 2), 0x10 * p + o + 1) << p << "/" << o;
  }
  // Now down by one: offset 1 still holds its original byte, 2.. the copy.
  ASSERT_EQ(io->CopyMem(io, EfiPciIoWidthUint8, kPass, 0xA0000, kPass, 0xA0001, 8), EFI_SUCCESS);
  for (unsigned p = 0; p < 4; ++p) {
    // Offset 0 takes the original byte of offset 1, which is 0x10 * p + 2. Offset 1 takes offset
    // 2, where the first copy put 0x10 * p + 1, and so on, giving 0x10 * p + o.
    EXPECT_EQ(vga.Plane(p, 0), 0x10 * p + 2) << p;
    for (uint32_t o = 1; o < 8; ++o) EXPECT_EQ(vga.Plane(p, o), 0x10 * p + o) << p << "/" << o;
  }
}

TEST_F(PciIo, DecodingOffKeepsAccessesFromTheDevice) {
  bus.SetMode(hwtest::kMode12);
  controller.VideoMemory()[0] = 0x42;
  UINT64 result = 0;
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationDisable,
                           EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(controller.Command() & 0x2, 0);
  uint32_t value = 0;
  ASSERT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 0, 0, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  value = 0x01020304;
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint32, 0, 0, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(controller.VideoMemory()[0], 0x42);
  EXPECT_EQ(controller.Log().Entries().back().outcome, sim::PciOutcome::NotDecoded);
  EXPECT_EQ(controller.Log().Counter(sim::PciOp::MemWrite).bytes, 0u);

  // VGA I/O forwarding off: the ports are unreachable, the DISPI ports (not
  // a VGA range) still answer while I/O decoding is on.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_VGA_IO, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bus.In8(0x3CC), 0xFF);
  bus.Out8(0x3C2, 0x00);
  // 0xE3 is the value the mode 12h set left, so the write of 0 was lost. The accessor is used
  // because the port itself no longer answers.
  EXPECT_EQ(controller.Vga().MiscOutput(), 0xE3);
  bus.Out16(0x1CE, 0x0003);
  EXPECT_EQ(bus.In16(0x1CE), 0x0003);
  // Palette forwarding alone reaches the DAC ports only.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO, nullptr),
            EFI_SUCCESS);
  bus.Dac(7, {9, 9, 9});
  EXPECT_EQ(controller.Vga().Dac(7), (std::array<uint8_t, 3>{9, 9, 9}));
  EXPECT_EQ(bus.In8(0x3CC), 0xFF);
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &result), EFI_SUCCESS);
  // Memory and VGA memory were disabled first and VGA I/O after them, which leaves I/O decoding
  // and the palette range.
  EXPECT_EQ(result, EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO);

  // I/O decoding off: nothing answers.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationSet, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(controller.Command() & 0x7, 0);
  EXPECT_EQ(bus.In16(0x1CE), 0xFFFF);
  EXPECT_EQ(controller.CpuView().In(0x3CC, 1), 0xFFu) << "the processor's view honours decoding too";
}

TEST_F(PciIo, AttributeOperations) {
  UINT64 supported = 0;
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationSupported, 0, &supported), EFI_SUCCESS);
  EXPECT_EQ(supported, sim::VgaController::kSupportedAttributes);
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationMaximum, 0, &supported), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_ISA_IO, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_IO_16, nullptr),
            EFI_UNSUPPORTED)
      << "VGA_IO is on: the 16-bit decode cannot join it";
  // Set replaces the attributes, so VGA_IO goes in the same call that brings in VGA_IO_16 and the
  // two are not on together.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationSet,
                           EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  // I/O space (1) and bus master (4) are on, although EFI_PCI_IO_ATTRIBUTE_IO was not requested;
  // memory (2) went off because Set left it out.
  EXPECT_EQ(controller.Command() & 0x7, 0x5);
  EXPECT_EQ(bus.In8(0x3C4), 0x00) << "VGA_IO_16 forwards the VGA ports";
}

TEST_F(PciIo, ConfigSpaceHeaderBarsAndCommand) {
  std::array<uint16_t, 2> ids{};
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint16, 0, 2, ids.data()), EFI_SUCCESS);
  EXPECT_EQ(ids, (std::array<uint16_t, 2>{0x1234, 0x1111}));
  controller.SetClassCode(0x00, 0x01, 0x00);  // a pre-2.0 VGA
  std::array<uint8_t, 3> classCode{};
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, classCode.data()), EFI_SUCCESS);
  EXPECT_EQ(classCode, (std::array<uint8_t, 3>{0x00, 0x01, 0x00}));

  uint32_t bar = 0;
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, PCI_BASE_ADDRESS_0_OFFSET, 1, &bar), EFI_SUCCESS);
  EXPECT_EQ(bar, 0xFD000008u) << "32-bit prefetchable memory";
  uint32_t ones = 0xFFFFFFFF;
  // BAR sizing: after ones are written, the address bits that read back 0 give the size.
  // 0xFF000000 leaves the low 24 bits clear, which is 16 MiB; the 8 is the read-only prefetchable
  // flag.
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint32, PCI_BASE_ADDRESS_0_OFFSET, 1, &ones), EFI_SUCCESS);
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, PCI_BASE_ADDRESS_0_OFFSET, 1, &bar), EFI_SUCCESS);
  EXPECT_EQ(bar, 0xFF000008u) << "sizing: 16 MiB";
  // 0x18 is the register of BAR 2: 0x10 + 2 * 4.
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint32, 0x18, 1, &ones), EFI_SUCCESS);
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0x18, 1, &bar), EFI_SUCCESS);
  EXPECT_EQ(bar, 0xFFFFF000u) << "sizing: 4 KiB";
  uint16_t vendor = 0xFFFF;
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint16, 0, 1, &vendor), EFI_SUCCESS);
  EXPECT_EQ(controller.ConfigSpace()[0], 0x34) << "IDs are read only";

  uint16_t command = 0;
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command), EFI_SUCCESS);
  EXPECT_EQ(bus.In8(0x3CC), 0xFF) << "I/O space disabled in the command register";
}

TEST_F(PciIo, MmioBarHoldsEdidVgaPortsAndDispi) {
  std::array<uint8_t, 256> edid{};
  // 64 dwords read the whole 256-byte EDID area, of which the base block fills the first 128 and
  // the rest is zero.
  ASSERT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 2, 0, edid.size() / 4, edid.data()), EFI_SUCCESS);
  EXPECT_TRUE(sim::EdidValid(std::span(edid).first(128)));
  EXPECT_TRUE(std::equal(controller.Edid().begin(), controller.Edid().end(), edid.begin()));
  EXPECT_TRUE(std::all_of(edid.begin() + 128, edid.end(), [](uint8_t b) { return b == 0; }));

  uint16_t value = 0;
  ASSERT_EQ(io->Mem.Read(io, EfiPciIoWidthUint16, 2, 0x500, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0xB0C5);
  value = 800;
  // DISPI registers are 16-bit words from 0x500, so index 1 is at 0x502 and index 0xA at 0x514.
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint16, 2, 0x502, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(controller.Vbe().Read(sim::DispiIndex::XRes), 800);
  ASSERT_EQ(io->Mem.Read(io, EfiPciIoWidthUint16, 2, 0x500 + 2 * 0xA, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 256) << "16 MiB in 64 KiB units";

  uint8_t misc = 0x67;
  // Offset 0x400 corresponds to port 0x3C0, so 0x402 reaches 0x3C2 and 0x40E reaches 0x3CE.
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint8, 2, 0x400 + 0x02, 1, &misc), EFI_SUCCESS);  // 0x3C2
  EXPECT_EQ(controller.Vga().MiscOutput(), 0x67);
  uint16_t gcWord = 0x3C05;  // GC index 5 := 0x3C, as two byte cycles
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint16, 2, 0x400 + 0x0E, 1, &gcWord), EFI_SUCCESS);
  EXPECT_EQ(controller.Vga().Gc(vga::Gc::GraphicsMode), 0x3C);

  uint8_t junk = 0x12;
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint8, 2, 1, 1, &junk), EFI_SUCCESS);
  uint8_t first = 0xAA;
  ASSERT_EQ(io->Mem.Read(io, EfiPciIoWidthUint8, 2, 1, 1, &first), EFI_SUCCESS);
  // 0xFF is the second byte of the EDID header, and neither the 0x12 written nor the 0xAA the
  // variable started with.
  EXPECT_EQ(first, 0xFF) << "EDID is read only";
}

// Supplies the boot service the controller calls for the descriptor buffer. It uses malloc, so the
// test releases the result with std::free. EFIAPI must match the function pointer type.
EFI_STATUS EFIAPI TestAllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  *buffer = std::malloc(size);
  return *buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

TEST_F(PciIo, GetBarAttributesDescribesTheBar) {
  UINT64 supports = 0;
  VOID* resources = nullptr;
  // Asking for neither output is an error; leaving out just one is allowed, as later calls do.
  EXPECT_EQ(io->GetBarAttributes(io, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->GetBarAttributes(io, 1, &supports, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(io->GetBarAttributes(io, 0, &supports, &resources), EFI_OUT_OF_RESOURCES)
      << "no pool without boot services";
  ASSERT_EQ(io->GetBarAttributes(io, 0, &supports, nullptr), EFI_SUCCESS);
  EXPECT_EQ(supports, EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED);

  EFI_BOOT_SERVICES bs{};
  bs.AllocatePool = TestAllocatePool;
  // The other service pointers in bs are null, so the controller may call nothing but
  // AllocatePool, and bs must live until the last call that allocates.
  controller.SetBootServices(&bs);
  ASSERT_EQ(io->GetBarAttributes(io, 2, nullptr, &resources), EFI_SUCCESS);
  ASSERT_NE(resources, nullptr);
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR d;
  std::memcpy(&d, resources, sizeof d);
  // Copies of the packed fields (no references to unaligned members).
  const uint8_t tag = d.Desc, type = d.ResType;
  const uint16_t length = d.Len;
  const uint64_t min = d.AddrRangeMin, max = d.AddrRangeMax, size = d.AddrLen;
  EXPECT_EQ(tag, ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR);
  // The length leaves out the 3-byte header: 46 - 3 = 43 = 0x2B.
  EXPECT_EQ(length, 0x2B);
  EXPECT_EQ(type, ACPI_ADDRESS_SPACE_TYPE_MEM);
  EXPECT_EQ(min, 0xFEBF0000u);
  EXPECT_EQ(max, 0xFEBF0FFFu);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(static_cast<const uint8_t*>(resources)[sizeof d], ACPI_END_TAG_DESCRIPTOR);
  std::free(resources);
}

TEST_F(PciIo, PollMemAnswersOnMatchTimeoutAndSingleRead) {
  controller.VideoMemory()[0x10] = 0x81;
  UINT64 result = 0;
  // 0x81 & 0x80 equals the wanted 0x80, so the poll ends; the result is the full value read, not
  // the masked one.
  EXPECT_EQ(io->PollMem(io, EfiPciIoWidthUint8, 0, 0x10, 0x80, 0x80, 1000, &result), EFI_SUCCESS);
  EXPECT_EQ(result, 0x81u);
  EXPECT_EQ(io->PollMem(io, EfiPciIoWidthUint8, 0, 0x10, 0xFF, 0x00, 1000, &result), EFI_TIMEOUT);
  EXPECT_EQ(io->PollMem(io, EfiPciIoWidthUint8, 0, 0x10, 0xFF, 0x00, 0, &result), EFI_SUCCESS)
      << "no delay: one read, its value is the answer";
  // Vertical retrace comes round on the input status register.
  EXPECT_EQ(io->PollIo(io, EfiPciIoWidthUint8, kPass, 0x3DA, 0x08, 0x08, 100000, &result), EFI_SUCCESS);
}

TEST_F(PciIo, MapAndUnmapPairUp) {
  std::array<uint8_t, 64> host{};
  UINTN bytes = host.size();
  EFI_PHYSICAL_ADDRESS device = 0;
  VOID* mapping = nullptr;
  EXPECT_EQ(io->Map(io, EfiPciIoOperationMaximum, host.data(), &bytes, &device, &mapping), EFI_INVALID_PARAMETER);
  ASSERT_EQ(io->Map(io, EfiPciIoOperationBusMasterRead, host.data(), &bytes, &device, &mapping), EFI_SUCCESS);
  EXPECT_EQ(device, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(host.data()));
  EXPECT_EQ(io->Unmap(io, mapping), EFI_SUCCESS);
  EXPECT_EQ(io->Unmap(io, mapping), EFI_INVALID_PARAMETER) << "already unmapped";
  UINTN s, b, d, f;
  ASSERT_EQ(io->GetLocation(io, &s, &b, &d, &f), EFI_SUCCESS);
  EXPECT_EQ(d, 2u);
  EXPECT_EQ(io->GetLocation(io, &s, nullptr, &d, &f), EFI_INVALID_PARAMETER);
}

TEST_F(PciIo, RomImageAppearsInTheProtocol) {
  EXPECT_EQ(io->RomImage, nullptr);
  EXPECT_EQ(io->RomSize, 0u);
  // io was fetched before this call, so the ROM fields must be updated in the same protocol
  // structure.
  controller.SetRomImage({0x55, 0xAA, 0x01});
  ASSERT_NE(io->RomImage, nullptr);
  EXPECT_EQ(io->RomSize, 3u);
  EXPECT_EQ(static_cast<const uint8_t*>(io->RomImage)[1], 0xAA);
}

}  // namespace

// The expansion ROM BAR as a card's: no ROM, no BAR; a 3 KiB image behind
// a 4 KiB BAR, sized, moved and decoded only with its enable bit, reading
// the image (and erased flash past it), taking no writes.
TEST_F(PciIo, TheExpansionRomBarShowsTheImageWhenItsDecodeIsOn) {
  auto romBar = [this] {
    uint32_t value = 0;
    EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, PCI_EXPANSION_ROM_BASE_OFFSET, 1, &value), EFI_SUCCESS);
    return value;
  };
  auto write = [this](uint32_t value) {
    ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint32, PCI_EXPANSION_ROM_BASE_OFFSET, 1, &value), EFI_SUCCESS);
  };
  // Writes address bits and the enable bit at once; neither may stick without an image.
  write(0xFFFFF801);
  EXPECT_EQ(romBar(), 0u) << "a card without a ROM has no ROM BAR";
  // Byte i holds i mod 256. 3072 isn't a power of two, so the BAR rounds up to 4096.
  std::vector<uint8_t> image(3072);
  std::iota(image.begin(), image.end(), uint8_t{0});
  controller.SetRomImage(image);
  EXPECT_EQ(controller.RomBarSize(), 4096u);
  EXPECT_EQ(romBar(), 0xFEB00000u) << "where the firmware put it, decode off";
  EXPECT_FALSE(controller.DecodesMemory(0xFEB00000, 1));
  // Bit 0 stays clear, so sizing does not turn the decode on. Bit 11 is written as 1 and reads
  // back 0, since a 4 KiB BAR has no address bits below 12.
  write(0xFFFFF800);
  EXPECT_EQ(romBar(), 0xFFFFF000u) << "sizing: 4 KiB";
  write(0xFEA00001);
  EXPECT_EQ(romBar(), 0xFEA00001u);
  ASSERT_TRUE(controller.DecodesMemory(0xFEA00000, 4096));
  EXPECT_FALSE(controller.DecodesMemory(0xFEA00000, 4097));
  // What the processor reads there.
  auto read = [this](uint64_t address) {
    uint32_t value = 0;
    controller.CpuView().Read(address, &value, sizeof value);
    return value;
  };
  EXPECT_EQ(read(0xFEA00010), 0x13121110u);
  // 0xBFE is 3070, so this dword straddles the end of the 3072-byte image.
  EXPECT_EQ(read(0xFEA00BFE), 0xFFFFFFFEu) << "the image's last two bytes (FEh, FFh), then erased flash";
  uint32_t changed = 0;
  controller.CpuView().Write(0xFEA00010, &changed, sizeof changed);
  EXPECT_EQ(read(0xFEA00010), 0x13121110u) << "a ROM takes no writes";
  // Same address with bit 0 clear, so the enable bit alone decides whether the range is decoded.
  write(0xFEA00000);
  EXPECT_FALSE(controller.DecodesMemory(0xFEA00000, 1)) << "decode off again";
}
