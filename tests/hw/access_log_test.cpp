// The PCI I/O access log, its counters, data capture, fault injection, the
// access hook and the "no frame buffer reads" rule.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pci_bus.h"

namespace {

// Makes raw protocol calls on a simulated VGA controller and compares what its log, counters,
// memory and violation list hold afterwards with literal values. The fixture builds a new
// controller for each test, so entries, call counts and faults start from nothing and tests don't
// depend on their order. Logging options, faults and callbacks are set before the calls they
// should affect, and direct access to video memory confirms what really reached the device.
constexpr uint8_t kPass = EFI_PCI_IO_PASS_THROUGH_BAR;
using sim::PciOp;
using sim::PciOutcome;

class AccessLog : public ::testing::Test {
 protected:
  sim::VgaController controller;
  // Member order matters: controller must be constructed before PciIo is called on it, and bus
  // takes the resulting pointer.
  EFI_PCI_IO_PROTOCOL* io = controller.PciIo();
  hwtest::PciBus bus{io};
};

// The fields that apply to each logged call; captured bytes and the copy source are checked
// separately below.
struct Expected {
  PciOp op;
  EFI_PCI_IO_PROTOCOL_WIDTH width;
  uint8_t bar;
  uint64_t address;
  uint64_t count;
  EFI_STATUS status;
};

TEST_F(AccessLog, RecordsEveryCallInOrderWithCounters) {
  controller.Log().SetCaptureData(true);
  uint16_t gc = 0x0205;
  std::array<uint32_t, 3> pixels = {0x00FF0000, 0x0000FF00, 0x000000FF};
  uint8_t byte = 0;
  io->Io.Write(io, EfiPciIoWidthUint16, kPass, 0x3CE, 1, &gc);
  // 0xFD000010 is the frame buffer base plus 0x10, so the BAR 0 read at 0x10 that follows sees the
  // first pixel.
  io->Mem.Write(io, EfiPciIoWidthUint32, kPass, 0xFD000010, pixels.size(), pixels.data());
  io->Mem.Read(io, EfiPciIoWidthUint8, 0, 0x10, 1, &byte);
  io->Mem.Read(io, EfiPciIoWidthUint8, 7, 0, 1, &byte);
  io->CopyMem(io, EfiPciIoWidthUint32, 0, 0x100, 0, 0x10, 3);

  const std::vector<Expected> expected = {
      {PciOp::IoWrite, EfiPciIoWidthUint16, kPass, 0x3CE, 1, EFI_SUCCESS},
      {PciOp::MemWrite, EfiPciIoWidthUint32, kPass, 0xFD000010, 3, EFI_SUCCESS},
      {PciOp::MemRead, EfiPciIoWidthUint8, 0, 0x10, 1, EFI_SUCCESS},
      {PciOp::MemRead, EfiPciIoWidthUint8, 7, 0, 1, EFI_UNSUPPORTED},
      {PciOp::CopyMem, EfiPciIoWidthUint32, 0, 0x100, 3, EFI_SUCCESS},
  };
  const auto& entries = controller.Log().Entries();
  // Fatal on mismatch, because the loop and the checks after it index entries by position.
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(sim::Describe(entries[i]));
    EXPECT_EQ(entries[i].op, expected[i].op);
    EXPECT_EQ(entries[i].width, expected[i].width);
    EXPECT_EQ(entries[i].bar, expected[i].bar);
    EXPECT_EQ(entries[i].address, expected[i].address);
    EXPECT_EQ(entries[i].count, expected[i].count);
    EXPECT_EQ(entries[i].status, expected[i].status);
  }
  // Data is kept in memory order: 0x0205 is stored low byte first.
  EXPECT_EQ(entries[0].data, (std::vector<uint8_t>{0x05, 0x02}));
  EXPECT_EQ(entries[1].data.size(), 12u);
  EXPECT_EQ(entries[2].data, (std::vector<uint8_t>{0x00}));  // blue byte of the first pixel
  EXPECT_EQ(entries[4].srcAddress, 0x10u);

  EXPECT_EQ(controller.Log().Counter(PciOp::MemRead).calls, 2u);
  EXPECT_EQ(controller.Log().Counter(PciOp::MemRead).errors, 1u);
  // Two calls but one byte: the refused read of BAR 7 raises calls and errors and adds nothing to
  // bytes.
  EXPECT_EQ(controller.Log().Counter(PciOp::MemRead).bytes, 1u);
  EXPECT_EQ(controller.Log().Counter(PciOp::MemWrite).bytes, 12u);
  EXPECT_EQ(controller.Log().TotalCalls(), 5u);
  // The copy of three dwords counts its 12 bytes once, not once for the read and again for the
  // write; the sum is 27.
  EXPECT_EQ(controller.Log().TotalBytes(), 2u + 12u + 1u + 12u);

  controller.Log().Clear();
  EXPECT_TRUE(controller.Log().Entries().empty());
  EXPECT_EQ(controller.Log().TotalCalls(), 0u);
}

TEST_F(AccessLog, CountersOnlyWhenDetailOff) {
  controller.Log().SetDetailed(false);
  std::vector<uint32_t> row(1024, 0x123456);
  // A row is 1024 * 4 = 4096 bytes, so the ten writes lie end to end.
  for (int i = 0; i < 10; ++i) io->Mem.Write(io, EfiPciIoWidthUint32, 0, 4096 * i, row.size(), row.data());
  EXPECT_TRUE(controller.Log().Entries().empty());
  EXPECT_EQ(controller.Log().Counter(PciOp::MemWrite).calls, 10u);
  EXPECT_EQ(controller.Log().Counter(PciOp::MemWrite).bytes, 10u * 4096u);
}

TEST_F(AccessLog, FaultsFailOrDropChosenCalls) {
  // nth counts matching calls from 1: the write at offset 1 fails with an error, and the one at
  // offset 2 is dropped while still reporting success.
  controller.Log().InjectFault({.op = PciOp::MemWrite, .nth = 2, .action = sim::FaultAction::Fail});
  controller.Log().InjectFault({.op = PciOp::MemWrite, .nth = 3, .action = sim::FaultAction::Drop});
  uint8_t value = 0x77;
  EXPECT_EQ(io->Mem.Write(io, EfiPciIoWidthUint8, 0, 0, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(io->Mem.Write(io, EfiPciIoWidthUint8, 0, 1, 1, &value), EFI_DEVICE_ERROR);
  EXPECT_EQ(io->Mem.Write(io, EfiPciIoWidthUint8, 0, 2, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(io->Mem.Write(io, EfiPciIoWidthUint8, 0, 3, 1, &value), EFI_SUCCESS);
  const auto vram = controller.VideoMemory();
  // Offsets 1 and 2 keep their zeroes, so a dropped write is visible here and in the log, not in
  // the status.
  EXPECT_EQ((std::array<uint8_t, 4>{vram[0], vram[1], vram[2], vram[3]}),
            (std::array<uint8_t, 4>{0x77, 0x00, 0x00, 0x77}));
  EXPECT_EQ(controller.Log().Entries()[1].outcome, PciOutcome::Failed);
  EXPECT_EQ(controller.Log().Entries()[2].outcome, PciOutcome::Dropped);

  // Any operation, every call.
  controller.Log().ClearFaults();
  controller.Log().InjectFault({.action = sim::FaultAction::Fail});
  UINT64 attributes = 0;
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &attributes), EFI_DEVICE_ERROR);
  EXPECT_EQ(io->Io.Read(io, EfiPciIoWidthUint8, kPass, 0x3CC, 1, &value), EFI_DEVICE_ERROR);
  EXPECT_EQ(io->Mem.Read(io, EfiPciIoWidthUint8, 9, 0, 1, &value), EFI_UNSUPPORTED) << "bad arguments first";
}

TEST_F(AccessLog, AccessHookRunsOnEveryCall) {
  int calls = 0;
  controller.onAccess = [&] { ++calls; };
  uint8_t value = 0;
  io->Mem.Read(io, EfiPciIoWidthUint8, 0, 0, 1, &value);
  // An invalid width, so the count of three also shows that rejected calls run the hook.
  io->Mem.Read(io, EfiPciIoWidthMaximum, 0, 0, 1, &value);
  io->Flush(io);
  EXPECT_EQ(calls, 3);
}

TEST_F(AccessLog, FrameBufferReadsThroughPciIoAreViolationsWhenForbidden) {
  controller.ForbidFrameBufferReads(true);
  std::vector<std::string> reported;
  controller.onViolation = [&](const std::string& what) { reported.push_back(what); };
  uint32_t pixel = 0x00FFFFFF;
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint32, kPass, 0xFD000000, 1, &pixel), EFI_SUCCESS);
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthFillUint32, 0, 4, 8, &pixel), EFI_SUCCESS);
  EXPECT_TRUE(controller.Violations().empty()) << "writes are fine";
  bus.SetMode(hwtest::kMode12);
  bus.Read8(0xA0000);
  EXPECT_TRUE(controller.Violations().empty()) << "VGA planes are not the frame buffer";
  uint8_t cpu[4];
  controller.CpuView().Read(0xFD000000, cpu, sizeof cpu);
  EXPECT_TRUE(controller.Violations().empty()) << "the processor's reads are the video BIOS's";
  EXPECT_EQ(controller.Cpu().frameBufferReads, 1u);

  ASSERT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, kPass, 0xFD000000, 1, &pixel), EFI_SUCCESS);
  // The source is BAR 0 offset 0, which the violation reports as the absolute address 0xfd000000.
  ASSERT_EQ(io->CopyMem(io, EfiPciIoWidthUint32, 0, 0x100, 0, 0, 1), EFI_SUCCESS);
  // Every further read through a path is counted, not recorded again.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(io->Mem.Read(io, EfiPciIoWidthUint8, 0, 3 + i, 1, &pixel), EFI_SUCCESS);
  }
  EXPECT_EQ(controller.Violations(),
            (std::vector<std::string>{"frame buffer read at 0xfd000000 through PCI I/O Mem.Read",
                                      "frame buffer read at 0xfd000000 through PCI I/O CopyMem"}));
  // The callback fires when a violation is recorded, so the 1000 repeats don't call it.
  EXPECT_EQ(reported, controller.Violations());
  ASSERT_EQ(controller.FrameBufferReadsByPath().size(), 2u);
  // One read before the loop plus 1000 in it; the copy has its own path and count.
  EXPECT_EQ(controller.FrameBufferReadsByPath()[0].count, 1001u);
  EXPECT_EQ(controller.FrameBufferReadsByPath()[0].violation, controller.Violations()[0]);
  EXPECT_EQ(controller.FrameBufferReadsByPath()[1].count, 1u);
}

}  // namespace
