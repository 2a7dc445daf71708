// The controller's memory BARs as the probe reads them through PCI I/O's
// GetBarAttributes: the ACPI QWORD descriptors a platform hands back, well
// formed or not, each block released, and which frame buffers lie inside.
#include <gmock/gmock.h>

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

// A PCI I/O that implements GetBarAttributes only, from a table; BARs not
// in it are unsupported.
class ScriptedBars {
 public:
  ScriptedBars() {
    protocol_.GetBarAttributes = &ScriptedBars::GetBarAttributes;
    current_ = this;
  }
  ~ScriptedBars() { current_ = nullptr; }
  EFI_PCI_IO_PROTOCOL* PciIo() { return &protocol_; }

  std::map<uint8_t, BarAnswer> answers;
  std::vector<uint8_t> asked;

 private:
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

std::vector<std::pair<uint64_t, uint64_t>> Ranges(const VBE_MEMORY_BARS& bars) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (uint32_t i = 0; i < bars.Count; i++) ranges.emplace_back(bars.Range[i].Base, bars.Range[i].Length);
  return ranges;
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
    VBE_MEMORY_BARS bars;
    ASSERT_EQ(VbeGetMemoryBars(pci.PciIo(), &bars), EFI_SUCCESS);
    EXPECT_THAT(pci.asked, ElementsAre(0, 1, 2, 3, 4, 5));
    EXPECT_EQ(Ranges(bars), c.ranges);
  }
  // Every descriptor block went back to the pool: TearDown reports a leak.
}

// An exhausted pool is not a card without memory BARs: the probe fails with
// it, and the blocks already handed out are released.
TEST_F(MemoryBarsTest, AnExhaustedPoolFailsTheRead) {
  ScriptedBars pci;
  pci.answers[0] = Described({{ACPI_ADDRESS_SPACE_TYPE_MEM, 0xFD000000, 0x1000000}});
  pci.answers[2] = Failing(EFI_OUT_OF_RESOURCES);
  VBE_MEMORY_BARS bars;
  EXPECT_EQ(VbeGetMemoryBars(pci.PciIo(), &bars), EFI_OUT_OF_RESOURCES);
  EXPECT_THAT(pci.asked, ElementsAre(0, 1, 2));
}

TEST_F(MemoryBarsTest, AFrameBufferMustLieWhollyInsideOneBar) {
  VBE_MEMORY_BARS bars{};
  bars.Count = 3;
  bars.Range[0] = {0xFD000000, 0x1000000};
  bars.Range[1] = {0xFE000000, 0x1000};          // adjoins BAR0's end
  bars.Range[2] = {0xFFFFFFFFFFFFF000, 0x2000};  // its end lies past the address space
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
    EXPECT_EQ(VbeInMemoryBar(&bars, c.base, c.length) != FALSE, c.inside);
  }
}

}  // namespace
}  // namespace test
