/*
 * Drives a VGA card through EFI PCI I/O alone, turning port, memory and register accesses into
 * single protocol calls whose status is checked on the spot. The small port and memory helpers
 * carry the rest: the attribute, DAC and mode-setting code is built on them and adds the order of
 * accesses that the hardware needs. SetMode loads a whole register table this way and leaves the
 * display on. The card holds the state between calls, such as the selected index and the attribute
 * flip-flop.
 */
#include "pci_bus.h"

#include <gtest/gtest.h>

namespace hwtest {

const VgaMode kMode03 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

const VgaMode kMode12 = {
    0xE3,
    {0x03, 0x01, 0x0F, 0x00, 0x06},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00, 0x00},
};

const VgaMode kMode13 = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

// Bits 0-2 of the index add two thirds of full scale (0x2A) to blue, green and red, and bits 3-5
// add one third (0x15). Index 0x14 has bits 2 and 4 set and gives {0x2A, 0x15, 0x00}, a brown.
std::array<uint8_t, 3> EgaDac(unsigned i) {
  auto component = [i](unsigned low, unsigned high) {
    return static_cast<uint8_t>(((i >> low) & 1) * 0x2A + ((i >> high) & 1) * 0x15);
  };
  return {component(2, 5), component(1, 4), component(0, 3)};
}

void PciBus::Out8(uint16_t port, uint8_t value) {
  // ASSERT_EQ leaves only this helper on failure, so the calling test carries on. The helpers that
  // return a value use EXPECT_EQ, as ASSERT_EQ works only in void functions.
  ASSERT_EQ(io_->Io.Write(io_, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR, port, 1, &value), EFI_SUCCESS);
}
void PciBus::Out16(uint16_t port, uint16_t value) {
  ASSERT_EQ(io_->Io.Write(io_, EfiPciIoWidthUint16, EFI_PCI_IO_PASS_THROUGH_BAR, port, 1, &value), EFI_SUCCESS);
}
uint8_t PciBus::In8(uint16_t port) {
  uint8_t value = 0;
  EXPECT_EQ(io_->Io.Read(io_, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR, port, 1, &value), EFI_SUCCESS);
  return value;
}
uint16_t PciBus::In16(uint16_t port) {
  uint16_t value = 0;
  EXPECT_EQ(io_->Io.Read(io_, EfiPciIoWidthUint16, EFI_PCI_IO_PASS_THROUGH_BAR, port, 1, &value), EFI_SUCCESS);
  return value;
}
void PciBus::Write8(uint64_t address, uint8_t value) {
  ASSERT_EQ(io_->Mem.Write(io_, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR, address, 1, &value), EFI_SUCCESS);
}
uint8_t PciBus::Read8(uint64_t address) {
  uint8_t value = 0;
  EXPECT_EQ(io_->Mem.Read(io_, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR, address, 1, &value), EFI_SUCCESS);
  return value;
}

void PciBus::Attr(uint8_t index, uint8_t value, bool show) {
  In8(0x3DA);  // flip-flop to index
  // Index and data share port 0x3C0 and alternate. With show false, bit 5 stays clear and the
  // screen remains blank.
  Out8(0x3C0, static_cast<uint8_t>(index | (show ? 0x20 : 0x00)));
  Out8(0x3C0, value);
}

void PciBus::Dac(uint8_t index, std::array<uint8_t, 3> rgb) {
  Out8(0x3C8, index);
  // The DAC steps through red, green and blue by itself, so exactly three writes must follow the
  // index.
  for (uint8_t c : rgb) Out8(0x3C9, c);
}

// Through BAR2: a 16-bit cycle at the odd data port 0x1CF is not aligned,
// so PCI I/O cannot make one; the MMIO copy of the registers is the way.
void PciBus::Dispi(uint16_t index, uint16_t value) {
  // Registers are 2 bytes apart, so index 4 is at offset 0x508.
  ASSERT_EQ(io_->Mem.Write(io_, EfiPciIoWidthUint16, 2, 0x500 + 2u * index, 1, &value), EFI_SUCCESS);
}

uint16_t PciBus::Dispi(uint16_t index) {
  uint16_t value = 0;
  EXPECT_EQ(io_->Mem.Read(io_, EfiPciIoWidthUint16, 2, 0x500 + 2u * index, 1, &value), EFI_SUCCESS);
  return value;
}

void PciBus::SetMode(const VgaMode& mode) {
  Out8(0x3C2, mode.misc);
  Seq(0, 0x01);  // synchronous reset while the clocking changes
  for (uint8_t i = 1; i < mode.seq.size(); ++i) Seq(i, mode.seq[i]);
  Seq(0, mode.seq[0]);
  // Bit 7 of this register write-protects 0-7 and may still be set from an earlier mode. The loop
  // below then stores the table's own value.
  Crtc(0x11, mode.crtc[0x11] & 0x7F);  // unlock registers 0-7
  for (uint8_t i = 0; i < mode.crtc.size(); ++i) Crtc(i, mode.crtc[i]);
  for (uint8_t i = 0; i < mode.gc.size(); ++i) Gc(i, mode.gc[i]);
  for (uint8_t i = 0; i < mode.attr.size(); ++i) Attr(i, mode.attr[i], false);
  // The mask is ANDed with each pixel's DAC index, so 0xFF lets all entries through.
  Out8(0x3C6, 0xFF);
  for (unsigned i = 0; i < 64; ++i) Dac(static_cast<uint8_t>(i), EgaDac(i));
  In8(0x3DA);
  Out8(0x3C0, 0x20);  // palette address source: display on
}

}  // namespace hwtest
