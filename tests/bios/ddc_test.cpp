// Function 4F15h: DDC capabilities and the monitor's EDID.
#include <gtest/gtest.h>

#include <cstring>

#include "bios_machine.h"
#include "sim/bios/edid_builder.h"

namespace sim::test {
namespace {

class Ddc : public BiosMachine {
 protected:
  // BL = 0 asks for capabilities; no buffer is passed because the answer comes back in BX.
  EFI_IA32_REGISTER_SET Capabilities() { return Int10(Regs(0x4F15, 0x0000, 0x0002)); }
  // BL = 1 reads a block, with its number in DX and the destination in ES:DI. Only AX is returned;
  // the data is fetched with Received.
  uint16_t ReadEdid(uint16_t block = 0) { return Int10WithBuffer(Regs(0x4F15, 0x0001, 0x0002, block)).X.AX; }
  // Copies one 128-byte block. After a failed read this would be the fill or an earlier block, so
  // tests check AX first.
  std::vector<uint8_t> Received() { return std::vector<uint8_t>(BufferBytes(), BufferBytes() + 128); }
};

TEST_F(Ddc, DefaultCardReportsDdc2AndReadsTheMonitorsEdid) {
  CardProfile card = Shipped("default.json");
  Boot(card);
  EFI_IA32_REGISTER_SET caps = Capabilities();
  EXPECT_EQ(caps.X.AX, 0x004F);
  EXPECT_EQ(caps.H.BL, 0x02);
  EXPECT_EQ(caps.H.BH, 1);
  ASSERT_EQ(ReadEdid(), 0x004F);
  EXPECT_EQ(Received(), card.edid);
  // The byte just behind the block still has the fill, so exactly one block's room was used.
  EXPECT_EQ(BufferBytes()[128], kFill);
  EXPECT_EQ(ReadEdid(1), 0x014F);  // the monitor has no extension block
}

TEST_F(Ddc, CardWithoutDdcReportsNeitherLevelAndCannotRead) {
  Boot(Shipped("no-ddc.json"));
  EFI_IA32_REGISTER_SET caps = Capabilities();
  EXPECT_EQ(caps.X.AX, 0x004F);
  // The two low bits are the DDC levels. The query itself succeeds even when neither is there; the
  // read is what fails.
  EXPECT_EQ(caps.H.BL & 0x03, 0);
  EXPECT_EQ(ReadEdid(), 0x014F);
  EXPECT_EQ(BufferBytes()[0], kFill);
}

TEST_F(Ddc, BadChecksumEdidIsDeliveredAsTheMonitorSentIt) {
  CardProfile card = Shipped("bad-edid-checksum.json");
  Boot(card);
  ASSERT_EQ(ReadEdid(), 0x004F);
  EXPECT_EQ(Received(), card.edid);
  // The read reports success although the bytes do not sum to zero: judging the checksum is left
  // to the caller.
  EXPECT_NE(EdidChecksumResidue(BufferBytes()), 0);
}

TEST_F(Ddc, EdidComesFromTheControllerNotTheProfile) {
  // Whatever the monitor on the wire says is what the caller gets.
  Boot(Shipped("default.json"));
  std::vector<uint8_t> other = Shipped("vbe20.json").edid;
  // Replaces the EDID after Boot has already attached the profile's own, so a BIOS that answered
  // from the profile would return the wrong bytes.
  controller().SetEdid(other);
  ASSERT_EQ(ReadEdid(), 0x004F);
  EXPECT_EQ(Received(), other);
}

TEST_F(Ddc, QuirksMakeEitherHalfFail) {
  Boot(ShippedWith("default.json", [](nlohmann::json& j) { j["quirks"]["failingFunctions"] = {"ddcReadEdid"}; }));
  EXPECT_EQ(ReadEdid(), 0x014F);
  EXPECT_EQ(Capabilities().X.AX, 0x004F);

  // The buffer outlives this second Boot, so the status in AX is what the checks rely on here.
  Boot(ShippedWith("default.json", [](nlohmann::json& j) { j["quirks"]["failingFunctions"] = {"ddcCapabilities"}; }));
  EXPECT_EQ(Capabilities().X.AX, 0x014F);
  EXPECT_EQ(ReadEdid(), 0x004F);
  EXPECT_EQ(Int10WithBuffer(Regs(0x4F15, 0x0002)).X.AX, 0x014F);  // no other DDC service
}

}  // namespace
}  // namespace sim::test
