// The controller's memory BARs as the probe reads them through PCI I/O's
// GetBarAttributes: the ACPI QWORD descriptors a platform hands back, well
// formed or not, each block released; the BAR registers of configuration
// space, only read, where GetBarAttributes describes no BAR at all; and
// where a frame buffer lies, also above 4 GiB.
#include <gmock/gmock.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "efi/acpi_resources.h"
#include "modes/vbe.h"
#include "tests/driver/driver_fixture.h"

namespace test {
namespace {

using ::testing::ElementsAre;

struct Descriptor {
  uint8_t type;  // ACPI_ADDRESS_SPACE_TYPE_MEM or _IO
  uint64_t base, length;
  uint16_t len = ACPI_QWORD_ADDRESS_SPACE_LENGTH;
};

// What GetBarAttributes answers for one BAR: a status, and the descriptors
// it returns in a pool block (ended by an end tag unless `endTag` is off,
// when the block ends in bytes of 0x8A that look like more descriptors).
struct BarAnswer {
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<Descriptor> descriptors;
  bool endTag = true;
  bool nullResources = false;
};

// A PCI I/O that implements GetBarAttributes from a table (BARs not in it
// are unsupported) and configuration reads of the BAR registers; a write
// of configuration space is a failure of the test.
class ScriptedBars {
 public:
  ScriptedBars() {
    protocol_.GetBarAttributes = &ScriptedBars::GetBarAttributes;
    protocol_.Pci.Read = &ScriptedBars::ReadConfiguration;
    protocol_.Pci.Write = &ScriptedBars::WriteConfiguration;
    current_ = this;
  }
  ~ScriptedBars() { current_ = nullptr; }
  EFI_PCI_IO_PROTOCOL* PciIo() { return &protocol_; }

  std::map<uint8_t, BarAnswer> answers;
  std::vector<uint8_t> asked;
  std::array<uint32_t, 6> registers{};  // BAR0 to BAR5 as configuration space holds them
  bool configurationFails = false;
  unsigned configurationReads = 0;

 private:
  static EFI_STATUS EFIAPI ReadConfiguration(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                             UINTN count, VOID* buffer) {
    ScriptedBars& self = *current_;
    self.configurationReads++;
    EXPECT_EQ(width, EfiPciIoWidthUint32);
    EXPECT_EQ(offset, 0x10u);
    EXPECT_EQ(count, 6u);
    if (self.configurationFails) return EFI_DEVICE_ERROR;
    std::memcpy(buffer, self.registers.data(), sizeof(self.registers));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI WriteConfiguration(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32 offset, UINTN,
                                              VOID*) {
    ADD_FAILURE() << "configuration space written at " << offset << ": a live BAR is never sized";
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL*, UINT8 bar, UINT64* supports, VOID** resources) {
    ScriptedBars& self = *current_;
    self.asked.push_back(bar);
    EXPECT_EQ(supports, nullptr) << "only the resources are asked for";
    auto found = self.answers.find(bar);
    if (found == self.answers.end()) return EFI_UNSUPPORTED;
    const BarAnswer& answer = found->second;
    if (EFI_ERROR(answer.status)) return answer.status;
    if (answer.nullResources) {
      *resources = nullptr;
      return EFI_SUCCESS;
    }
    std::vector<uint8_t> bytes;
    for (const Descriptor& d : answer.descriptors) {
      EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR q{};
      q.Desc = ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR;
      q.Len = d.len;
      q.ResType = d.type;
      q.AddrRangeMin = d.base;
      q.AddrRangeMax = d.base + d.length - 1;
      q.AddrLen = d.length;
      const auto* raw = reinterpret_cast<const uint8_t*>(&q);
      bytes.insert(bytes.end(), raw, raw + sizeof(q));
    }
    if (answer.endTag) {
      bytes.insert(bytes.end(), {ACPI_END_TAG_DESCRIPTOR, 0});
    } else {
      bytes.insert(bytes.end(), 8 * sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR), ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR);
    }
    EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, bytes.size(), resources), EFI_SUCCESS);
    std::memcpy(*resources, bytes.data(), bytes.size());
    return EFI_SUCCESS;
  }

  EFI_PCI_IO_PROTOCOL protocol_{};
  static inline ScriptedBars* current_ = nullptr;
};

BarAnswer Described(std::vector<Descriptor> descriptors, bool endTag = true) {
  BarAnswer answer;
  answer.descriptors = std::move(descriptors);
  answer.endTag = endTag;
  return answer;
}
BarAnswer Failing(EFI_STATUS status) {
  BarAnswer answer;
  answer.status = status;
  return answer;
}
BarAnswer NoResources() {
  BarAnswer answer;
  answer.nullResources = true;
  return answer;
}

class MemoryBarsTest : public DriverTest {};

constexpr uint64_t kCardMemory = 16u << 20;

std::vector<std::pair<uint64_t, uint64_t>> Ranges(const VBE_MEMORY_BARS& bars) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (uint32_t i = 0; i < bars.Count; i++) ranges.emplace_back(bars.Range[i].Base, bars.Range[i].Length);
  return ranges;
}
std::vector<int> Indexes(const VBE_MEMORY_BARS& bars) {
  std::vector<int> indexes;
  for (uint32_t i = 0; i < bars.Count; i++) indexes.push_back(bars.Range[i].Bar);
  return indexes;
}

TEST_F(MemoryBarsTest, EveryBarIsAskedAndOnlyMemoryDescriptorsCount) {
  using Range = std::pair<uint64_t, uint64_t>;
  struct Case {
    const char* what;
    std::map<uint8_t, BarAnswer> answers;
    std::vector<Range> ranges;
  };
  const uint8_t kMem = ACPI_ADDRESS_SPACE_TYPE_MEM;
  const uint8_t kIo = ACPI_ADDRESS_SPACE_TYPE_IO;
  const Case cases[] = {
      {"no BAR at all", {}, {}},
      {"a frame buffer, I/O ports and registers",
       {{0, Described({{kMem, 0xFD000000, 0x1000000}})},
        {1, Described({{kIo, 0xC000, 0x20}})},
        {2, Described({{kMem, 0xFEBF0000, 0x1000}})}},
       {{0xFD000000, 0x1000000}, {0xFEBF0000, 0x1000}}},
      // A 64-bit BAR: described at its low index, the high one unsupported.
      {"a 64-bit BAR above 4 GiB", {{4, Described({{kMem, 0x800000000, 0x10000000}})}}, {{0x800000000, 0x10000000}}},
      {"BAR0 only, of six", {{0, Described({{kMem, 0xFD000000, 0x1000000}})}}, {{0xFD000000, 0x1000000}}},
      {"two descriptors for one BAR",
       {{0, Described({{kMem, 0xE0000000, 0x800000}, {kMem, 0xF0000000, 0x1000}})}},
       {{0xE0000000, 0x800000}, {0xF0000000, 0x1000}}},
      {"a length of 0", {{0, Described({{kMem, 0xFD000000, 0}})}}, {}},
      {"a descriptor of the wrong length ends the walk",
       {{0, Described({{kMem, 0xFD000000, 0x1000000, 0x2A}, {kMem, 0xFE000000, 0x1000}})},
        {2, Described({{kMem, 0xFEBF0000, 0x1000}})}},
       {{0xFEBF0000, 0x1000}}},
      {"no end tag", {{0, Described({{kMem, 0xFD000000, 0x1000000}}, false)}}, {{0xFD000000, 0x1000000}}},
      {"a BAR that fails or gives nothing is left out",
       {{0, Failing(EFI_DEVICE_ERROR)}, {1, NoResources()}, {5, Described({{kMem, 0xC0000000, 0x4000000}})}},
       {{0xC0000000, 0x4000000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedBars pci;
    pci.answers = c.answers;
    pci.registers = {0xFD000008, 0, 0xFEBF0000, 0, 0, 0};  // what configuration space would say
    VBE_MEMORY_BARS bars;
    ASSERT_EQ(VbeGetMemoryBars(pci.PciIo(), kCardMemory, &bars), EFI_SUCCESS);
    EXPECT_THAT(pci.asked, ElementsAre(0, 1, 2, 3, 4, 5));
    const bool noneDescribed = c.answers.empty();
    if (!noneDescribed) {
      EXPECT_EQ(Ranges(bars), c.ranges);
    }
    EXPECT_EQ(bars.FromConfigurationSpace != FALSE, noneDescribed);
    EXPECT_EQ(pci.configurationReads, noneDescribed ? 1u : 0u) << "configuration space only when nothing is described";
  }
  // Every descriptor block went back to the pool: TearDown reports a leak.
}

// GetBarAttributes unsupported for every BAR: the BAR registers, read once
// and never written. A BAR is as long as the card's memory, or as its
// base's lowest set bit (its alignment) allows when that is less; I/O and
// unassigned BARs give nothing, a 64-bit BAR takes its high half from the
// next register.
TEST_F(MemoryBarsTest, WithoutDescriptionsTheBarsComeFromConfigurationSpace) {
  using Range = std::pair<uint64_t, uint64_t>;
  struct Case {
    const char* what;
    std::array<uint32_t, 6> registers;
    uint64_t cardMemory;
    std::vector<Range> ranges;
    std::vector<int> indexes;
  };
  const Case cases[] = {
      {"a prefetchable frame buffer, registers and an I/O BAR",
       {0xFD000008, 0, 0xFEBF0000, 0xC001, 0, 0},
       16u << 20,
       {{0xFD000000, 16u << 20}, {0xFEBF0000, 0x10000}},
       {0, 2}},
      {"a card with more memory than its BAR's alignment allows",
       {0xE8000008, 0, 0, 0, 0, 0},
       256u << 20,
       {{0xE8000000, 128u << 20}},
       {0}},
      {"a 64-bit BAR above 4 GiB",
       {0xE000000C, 0x8, 0xFEBF0000, 0, 0, 0},
       16u << 20,
       {{0x8E0000000, 16u << 20}, {0xFEBF0000, 0x10000}},
       {0, 2}},
      {"a 64-bit BAR in the last slot has no high half",
       {0, 0, 0, 0, 0, 0xFD00000C},
       16u << 20,
       {{0xFD000000, 16u << 20}},
       {5}},
      {"unassigned BARs", {0x8, 0, 0x0C, 0, 0x1, 0}, 16u << 20, {}, {}},
      {"a card that reports no memory", {0xFD000008, 0, 0, 0, 0, 0}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedBars pci;
    pci.registers = c.registers;
    VBE_MEMORY_BARS bars;
    ASSERT_EQ(VbeGetMemoryBars(pci.PciIo(), c.cardMemory, &bars), EFI_SUCCESS);
    EXPECT_TRUE(bars.FromConfigurationSpace);
    EXPECT_EQ(Ranges(bars), c.ranges);
    EXPECT_EQ(Indexes(bars), c.indexes);
    EXPECT_EQ(pci.configurationReads, 1u);
  }
  ScriptedBars failing;
  failing.configurationFails = true;
  VBE_MEMORY_BARS bars;
  ASSERT_EQ(VbeGetMemoryBars(failing.PciIo(), kCardMemory, &bars), EFI_SUCCESS);
  EXPECT_EQ(bars.Count, 0u) << "a configuration read that fails gives no BAR";
  EXPECT_FALSE(bars.FromConfigurationSpace);
}

// An exhausted pool is not a card without memory BARs: the probe fails with
// it, and the blocks already handed out are released.
TEST_F(MemoryBarsTest, AnExhaustedPoolFailsTheRead) {
  ScriptedBars pci;
  pci.answers[0] = Described({{ACPI_ADDRESS_SPACE_TYPE_MEM, 0xFD000000, 0x1000000}});
  pci.answers[2] = Failing(EFI_OUT_OF_RESOURCES);
  VBE_MEMORY_BARS bars;
  EXPECT_EQ(VbeGetMemoryBars(pci.PciIo(), kCardMemory, &bars), EFI_OUT_OF_RESOURCES);
  EXPECT_THAT(pci.asked, ElementsAre(0, 1, 2));
}

TEST_F(MemoryBarsTest, AFrameBufferMustLieWhollyInsideOneBar) {
  VBE_MEMORY_BARS bars{};
  bars.Count = 3;
  bars.Range[0] = {0xFD000000, 0x1000000, 0};
  bars.Range[1] = {0xFE000000, 0x1000, 2};          // adjoins BAR0's end
  bars.Range[2] = {0xFFFFFFFFFFFFF000, 0x2000, 4};  // its end lies past the address space
  struct Case {
    const char* what;
    uint64_t base, length;
    bool inside;
  };
  const Case cases[] = {
      {"the whole of BAR0", 0xFD000000, 0x1000000, true},
      {"the end of BAR0", 0xFDFFFFF0, 0x10, true},
      {"one byte past BAR0", 0xFDFFFFF0, 0x11, false},
      {"across two adjoining BARs", 0xFDFFF000, 0x2000, false},
      {"one byte before BAR0", 0xFCFFFFFF, 0x10, false},
      {"nothing, at BAR0", 0xFD000000, 0, true},
      {"up to the last byte of the address space", 0xFFFFFFFFFFFFF000, 0xFFF, true},
      {"a length that wraps", 0xFFFFFFFFFFFFF000, 0x2000, false},
      {"in no BAR", 0x80000000, 0x1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VbeMemoryBarHolding(&bars, c.base, c.length) != nullptr, c.inside);
  }
}

// VBE's PhysBasePtr has 32 bits. Where it names no BAR, it may be the low
// half of a BAR above 4 GiB plus an offset inside it: the frame buffer is
// then that BAR's, at the same offset. A BAR below 4 GiB that holds the
// address itself comes first.
TEST_F(MemoryBarsTest, AFrameBufferAboveFourGibIsFoundFromTheLowHalfOfItsBar) {
  VBE_MEMORY_BARS bars{};
  bars.Count = 3;
  bars.Range[0] = {0xFEBF0000, 0x1000, 2};
  bars.Range[1] = {0x8E0000000, 16u << 20, 0};
  bars.Range[2] = {0x1000000000, 16u << 20, 4};  // low half 0
  struct Case {
    const char* what;
    uint32_t physBasePtr;
    uint64_t size;
    bool found;
    uint64_t base;
    uint8_t bar;
    bool above;
  };
  const Case cases[] = {
      {"a BAR's low half", 0xE0000000, 3u << 20, true, 0x8E0000000, 0, true},
      {"an offset inside it", 0xE0100000, 3u << 20, true, 0x8E0100000, 0, true},
      {"the whole BAR", 0xE0000000, 16u << 20, true, 0x8E0000000, 0, true},
      {"one byte more than the BAR", 0xE0000000, (16u << 20) + 1, false, 0, 0, false},
      {"too near the BAR's end", 0xE0F00000, 3u << 20, false, 0, 0, false},
      {"below the low half", 0xDFFFF000, 0x1000, false, 0, 0, false},
      {"the low half of no BAR", 0xD0000000, 0x1000, false, 0, 0, false},
      {"a BAR whose low half is 0", 0x00001000, 0x1000, true, 0x1000001000, 4, true},
      {"a BAR below 4 GiB, as it stands", 0xFEBF0000, 0x1000, true, 0xFEBF0000, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VBE_FRAME_BUFFER frameBuffer{};
    ASSERT_EQ(VbeLocateFrameBuffer(&bars, c.physBasePtr, c.size, &frameBuffer) != FALSE, c.found);
    if (!c.found) continue;
    EXPECT_EQ(frameBuffer.Base, c.base);
    EXPECT_EQ(frameBuffer.Size, c.size);
    EXPECT_EQ(frameBuffer.Bar, c.bar);
    EXPECT_EQ(frameBuffer.AboveFourGiB != FALSE, c.above);
  }
  // A BAR below 4 GiB at the address itself wins over the low half of one
  // above.
  bars.Range[0] = {0xE0000000, 16u << 20, 2};
  VBE_FRAME_BUFFER frameBuffer{};
  ASSERT_TRUE(VbeLocateFrameBuffer(&bars, 0xE0000000, 0x1000, &frameBuffer));
  EXPECT_EQ(frameBuffer.Base, 0xE0000000u);
  EXPECT_FALSE(frameBuffer.AboveFourGiB);
}

}  // namespace
}  // namespace test
