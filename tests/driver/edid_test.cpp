// The EDID step of the VBE probe: the monitor's block published through EDID
// Discovered and Active when it is a base block (header and checksum), the
// raw block and the DDC flags in DDC_EDID_INFO whatever came back, and what
// each pool failure leaves.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "tests/driver/vbe_fixture.h"

namespace test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint8_t kEdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// An EDID base block: the header, `body` in bytes 8 to 126, and byte 127
// making the sum 0.
std::vector<uint8_t> BaseBlock(uint8_t body) {
  std::vector<uint8_t> block(128, body);
  std::copy(kEdidHeader, kEdidHeader + 8, block.begin());
  block[127] = uint8_t(-std::accumulate(block.begin(), block.end() - 1, 0u));
  return block;
}

std::vector<uint8_t> Bytes(const uint8_t* data) {
  return data == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(data, data + 128);
}

class EdidTest : public VbeTest {
 protected:
  // A BIOS that passes 4F00h with an empty mode list, so that the probe
  // fails right after its EDID step: what the step published stays.
  void ScriptControllerWithoutModes() {
    ScriptedVbe card;
    card.Install(bios_);
  }

  // The EDID step's results, as other firmware components read them.
  struct Published {
    uint8_t readOk, noDdc2;
    uint32_t ddcSize;
    std::vector<uint8_t> ddc;
    uint32_t discoveredSize, activeSize;
    std::vector<uint8_t> discovered, active;
  };
  Published Results() const {
    return {device_->DdcInfo.EdidReadOk,         device_->DdcInfo.NoDdc2Reported,    device_->DdcInfo.SizeOfEdid,
            Bytes(device_->DdcInfo.Edid),        device_->EdidDiscovered.SizeOfEdid, device_->EdidActive.SizeOfEdid,
            Bytes(device_->EdidDiscovered.Edid), Bytes(device_->EdidActive.Edid)};
  }

  // Three separate pool copies of 128 bytes, none of them the BIOS's buffer.
  void ExpectOwnCopies() {
    std::vector<const void*> copies;
    for (const void* copy :
         {static_cast<const void*>(device_->DdcInfo.Edid), static_cast<const void*>(device_->EdidDiscovered.Edid),
          static_cast<const void*>(device_->EdidActive.Edid)}) {
      if (copy != nullptr) {
        EXPECT_EQ(LiveSize(copy), 128u) << "a pool block of its own";
        copies.push_back(copy);
      }
    }
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(std::adjacent_find(copies.begin(), copies.end()), copies.end()) << "no two records share a copy";
  }
};

// Shipped cards, through the probe as child creation runs it.
struct CardEdid {
  const char* file;
  uint8_t readOk, noDdc2;
  bool protocols;  // EDID Discovered and Active carry the block
  bool stepRuns;   // false: the probe stops before the EDID step
};

TEST_F(EdidTest, ShippedCardsPublishTheirMonitorThreeWays) {
  const CardEdid cases[] = {
      {"default.json", 1, 0, true, true},
      {"hostile.json", 1, 0, true, true},
      {"rgb32-7bit-green.json", 1, 0, true, true},
      // The read succeeds; the block fails its checksum.
      {"bad-edid-checksum.json", 1, 0, false, true},
      // No DDC2: the read fails and the card says so.
      {"no-ddc.json", 0, 1, false, true},
      // A VBE 1.2 BIOS is refused before the EDID step.
      {"vbe12.json", 0, 0, false, false},
  };
  for (const CardEdid& c : cases) {
    SCOPED_TRACE(c.file);
    const sim::CardProfile card = ShippedProfile(c.file);
    UseCard(card);
    Probe();
    const Published p = Results();
    std::vector<uint8_t> monitor = sim::MonitorEdidFor(card);
    monitor.resize(128);  // block 0
    if (c.readOk) {
      const bool checksumHolds = std::accumulate(monitor.begin(), monitor.end(), 0u) % 256 == 0;
      ASSERT_EQ(checksumHolds, c.protocols) << "the card's monitor is the one this case means";
    }

    EXPECT_EQ(p.readOk, c.readOk);
    EXPECT_EQ(p.noDdc2, c.noDdc2);
    EXPECT_EQ(device_->DdcInfo.Reserved, 0);
    if (!c.stepRuns) {
      EXPECT_EQ(p.ddcSize, 0u);
      EXPECT_EQ(device_->DdcInfo.Edid, nullptr);
      EXPECT_THAT(CallsOf(VBE_DDC), IsEmpty());
    } else {
      // The raw block as the BIOS left it: the monitor's, or the cleared
      // buffer when nothing was read.
      EXPECT_EQ(p.ddcSize, 128u);
      EXPECT_THAT(p.ddc, ElementsAreArray(c.readOk ? monitor : std::vector<uint8_t>(128, 0)));
    }
    EXPECT_EQ(p.discoveredSize, c.protocols ? 128u : 0u);
    EXPECT_EQ(p.activeSize, c.protocols ? 128u : 0u);
    EXPECT_THAT(p.discovered, ElementsAreArray(c.protocols ? monitor : std::vector<uint8_t>{}));
    EXPECT_THAT(p.active, ElementsAreArray(c.protocols ? monitor : std::vector<uint8_t>{}));
    ExpectOwnCopies();
  }
}

TEST_F(EdidTest, ReadAsksForBlockZeroIntoTheLowPageAndCapabilitiesOnlyAfterAFailure) {
  for (const char* file : {"default.json", "no-ddc.json"}) {
    SCOPED_TRACE(file);
    UseCard(ShippedProfile(file));
    Probe();
    const std::vector<sim::Int86Call> ddc = CallsOf(VBE_DDC);
    ASSERT_FALSE(ddc.empty());
    EXPECT_TRUE(CalledWith(ddc[0].in, VBE_DDC, VBE_DDC_READ_EDID, 0x0002, 0, device_->LowMemoryBase + 768));
    const bool readFailed = ddc[0].out.X.AX != VBE_RETURN_SUCCESS;
    ASSERT_EQ(ddc.size(), readFailed ? 2u : 1u);
    if (readFailed) {
      EXPECT_TRUE(CalledWith(ddc[1].in, VBE_DDC, VBE_DDC_REPORT_CAPABILITIES, 0x0002, 0, 0)) << "ES:DI = 0:0";
    }
  }
}

// What the capability query's answer makes of NoDdc2Reported after a failed
// read.
TEST_F(EdidTest, NoDdc2IsReportedOnlyWhenTheCardSaysSo) {
  struct Case {
    const char* what;
    uint16_t ax;
    uint8_t bl;
    uint8_t noDdc2;
  };
  const Case cases[] = {
      {"DDC1 only", VBE_RETURN_SUCCESS, 0x01, 1},
      {"no DDC at all", VBE_RETURN_SUCCESS, 0x00, 1},
      {"DDC2", VBE_RETURN_SUCCESS, 0x02, 0},
      {"DDC1 and DDC2", VBE_RETURN_SUCCESS, 0x03, 0},
      {"DDC1 only, but the call failed", VBE_RETURN_FAILED, 0x01, 0},
      {"DDC1 only, but AH is not 0", 0x024F, 0x01, 0},
      {"not supported", VBE_DDC, 0x00, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bios_ = sim::ScriptedBios{};
    ScriptControllerWithoutModes();
    bios_.On(VBE_DDC, [c](EFI_IA32_REGISTER_SET& regs) {
      if (regs.H.BL == VBE_DDC_READ_EDID) {
        regs.X.AX = VBE_RETURN_FAILED;
        return;
      }
      regs.X.AX = c.ax;
      regs.H.BL = c.bl;
    });
    ASSERT_EQ(Probe(), EFI_DEVICE_ERROR);
    const Published p = Results();
    EXPECT_EQ(p.readOk, 0);
    EXPECT_EQ(p.noDdc2, c.noDdc2);
    EXPECT_EQ(p.ddcSize, 128u);
    EXPECT_EQ(p.discoveredSize + p.activeSize, 0u);
  }
}

// Blocks that no shipped monitor sends. A block is an EDID when it starts
// with the base block's header and its checksum holds; the raw copy keeps
// whatever the BIOS left.
TEST_F(EdidTest, OnlyABlockWithTheHeaderAndChecksumIsPublishedAndTheRawBlockIsKeptAsLeft) {
  auto edid = [](uint8_t body) {
    return [block = BaseBlock(body)](uint8_t* b) { std::copy(block.begin(), block.end(), b); };
  };
  struct Case {
    const char* what;
    uint16_t ax;
    std::function<void(uint8_t*)> write;
    bool published;
  };
  const Case cases[] = {
      {"header and checksum", VBE_RETURN_SUCCESS, edid(0x00), true},
      {"header, checksum and contents", VBE_RETURN_SUCCESS, edid(0x5A), true},
      // Success without a write (SeaBIOS's qxl, virtio, vmware and cirrus
      // ROMs): the cleared buffer sums to 0 but is no EDID.
      {"read succeeds and writes nothing", VBE_RETURN_SUCCESS, [](uint8_t*) {}, false},
      {"sums to 0 without a header", VBE_RETURN_SUCCESS, [](uint8_t* b) { b[0] = 0x80, b[127] = 0x80; }, false},
      {"header's last byte wrong, sum 0", VBE_RETURN_SUCCESS,
       [&](uint8_t* b) { edid(0x00)(b), b[7] = 0x01, b[127] = uint8_t(b[127] - 1); }, false},
      {"header's first byte wrong, sum 0", VBE_RETURN_SUCCESS,
       [&](uint8_t* b) { edid(0x00)(b), b[0] = 0xFF, b[1] = 0x00; }, false},
      {"header, one bit off the checksum", VBE_RETURN_SUCCESS, [&](uint8_t* b) { edid(0x00)(b), b[64] ^= 1; }, false},
      // A failed read's leftovers are kept in the raw copy but never
      // published as an EDID.
      {"failed read that wrote zeros", VBE_RETURN_FAILED, [](uint8_t* b) { std::fill(b, b + 128, 0); }, false},
      {"failed read that wrote an EDID", VBE_RETURN_FAILED, edid(0x00), false},
      {"failed read that wrote garbage", VBE_RETURN_FAILED, [](uint8_t* b) { std::fill(b, b + 128, 0x5A); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bios_ = sim::ScriptedBios{};
    ScriptControllerWithoutModes();
    std::vector<uint8_t> left;
    bios_.On(VBE_DDC, [&](EFI_IA32_REGISTER_SET& regs) {
      if (regs.H.BL != VBE_DDC_READ_EDID) {
        return;  // capabilities: not supported
      }
      uint8_t* block = sim::Memory::Low(EsDi(regs), 128);
      c.write(block);
      left.assign(block, block + 128);
      regs.X.AX = c.ax;
    });
    ASSERT_EQ(Probe(), EFI_DEVICE_ERROR);
    ASSERT_EQ(std::accumulate(left.begin(), left.end(), 0u) % 256 == 0 &&
                  std::equal(kEdidHeader, kEdidHeader + 8, left.begin()) && c.ax == VBE_RETURN_SUCCESS,
              c.published)
        << "the case's block is what it claims";
    const Published p = Results();
    EXPECT_EQ(p.readOk, c.ax == VBE_RETURN_SUCCESS ? 1 : 0);
    EXPECT_EQ(p.noDdc2, 0);
    EXPECT_EQ(p.ddcSize, 128u);
    EXPECT_THAT(p.ddc, ElementsAreArray(left));
    EXPECT_EQ(p.discoveredSize, c.published ? 128u : 0u);
    EXPECT_EQ(p.activeSize, c.published ? 128u : 0u);
    EXPECT_THAT(p.discovered, ElementsAreArray(c.published ? left : std::vector<uint8_t>{}));
    EXPECT_THAT(p.active, ElementsAreArray(c.published ? left : std::vector<uint8_t>{}));
    ExpectOwnCopies();
  }
}

TEST_F(EdidTest, RefusedControllerInformationLeavesDdcInfoZero) {
  for (uint16_t ax : {VBE_RETURN_FAILED, VBE_GET_CONTROLLER_INFO}) {
    SCOPED_TRACE(ax);
    bios_ = sim::ScriptedBios{};
    ScriptedVbe card;
    card.controllerAx = ax;
    card.Install(bios_);
    ASSERT_EQ(Probe(), EFI_DEVICE_ERROR);
    const DDC_EDID_INFO zero{};
    EXPECT_EQ(std::memcmp(&device_->DdcInfo, &zero, sizeof(zero)), 0);
    EXPECT_EQ(device_->EdidDiscovered.Edid, nullptr);
    EXPECT_EQ(device_->EdidActive.Edid, nullptr);
    EXPECT_THAT(CallsOf(VBE_DDC), IsEmpty());
  }
  // The same for a card whose own BIOS fails 4F00h.
  sim::CardProfile card = ShippedProfile("default.json");
  card.quirks.failingFunctions.insert(sim::VbeFunction::ControllerInfo);
  UseCard(card);
  ASSERT_EQ(Probe(), EFI_DEVICE_ERROR);
  EXPECT_EQ(device_->DdcInfo.SizeOfEdid, 0u);
  EXPECT_EQ(device_->DdcInfo.Edid, nullptr);
  EXPECT_EQ(device_->DdcInfo.EdidReadOk, 0);
}

// A pool copy that cannot be made ends the step at once; what was set
// before it stays, nothing after it is written.
TEST_F(EdidTest, EachFailedCopyKeepsOnlyTheRecordsBeforeIt) {
  struct Case {
    const char* what;
    bool readSucceeds;
    uint64_t failing;  // which copy of the step
    Published expected;
  };
  const std::vector<uint8_t> monitor = BaseBlock(0x11);
  const Case cases[] = {
      {"EDID Discovered", true, 1, {0, 0, 0, {}, 0, 0, {}, {}}},
      {"EDID Active", true, 2, {0, 0, 0, {}, 128, 0, monitor, {}}},
      {"DDC copy after a good read", true, 3, {1, 0, 0, {}, 128, 128, monitor, monitor}},
      // After a failed read the flags are written before the only copy.
      {"DDC copy after a failed read", false, 1, {0, 1, 0, {}, 0, 0, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bios_ = sim::ScriptedBios{};
    ScriptControllerWithoutModes();
    bios_.On(VBE_DDC, [&](EFI_IA32_REGISTER_SET& regs) {
      if (regs.H.BL == VBE_DDC_READ_EDID && c.readSucceeds) {
        std::copy(monitor.begin(), monitor.end(), sim::Memory::Low(EsDi(regs), 128));
      }
      regs.X.AX = regs.H.BL == VBE_DDC_READ_EDID && !c.readSucceeds ? VBE_RETURN_FAILED : VBE_RETURN_SUCCESS;
      if (regs.H.BL == VBE_DDC_REPORT_CAPABILITIES) regs.H.BL = 0;  // no DDC2
    });
    const size_t liveBefore = platform_.memory().Live().size();
    NewDevice();
    platform_.legacyBios().ClearCalls();
    // The step's copies follow the device and the low page.
    platform_.memory().FailNth(platform_.memory().AllocationCount() + 1 + c.failing);
    EXPECT_EQ(VbeProbe(device_), EFI_OUT_OF_RESOURCES);
    platform_.memory().ClearFaults();
    const Published p = Results();
    EXPECT_EQ(p.readOk, c.expected.readOk);
    EXPECT_EQ(p.noDdc2, c.expected.noDdc2);
    EXPECT_EQ(p.ddcSize, c.expected.ddcSize);
    EXPECT_EQ(p.ddc, c.expected.ddc);
    EXPECT_EQ(p.discoveredSize, c.expected.discoveredSize);
    EXPECT_EQ(p.discovered, c.expected.discovered);
    EXPECT_EQ(p.activeSize, c.expected.activeSize);
    EXPECT_EQ(p.active, c.expected.active);
    EXPECT_THAT(CallsOf(VBE_GET_MODE_INFO), IsEmpty()) << "the probe ends with the step";
    FreeDeviceContext(device_);
    device_ = nullptr;
    EXPECT_EQ(platform_.memory().Live().size(), liveBefore);
  }
}

}  // namespace
}  // namespace test
