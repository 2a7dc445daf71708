// Pool and page memory of the simulated platform: the faults it must catch
// and the memory it hands out.
#include <cstring>

#include <gmock/gmock.h>

#include "sim/firmware/test_support.h"

namespace sim {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives pool and page allocation through the boot services table and checks both sides of each
// rule: the status the caller gets and the failure text that the platform's checker records.
// Pool() supplies blocks that must succeed, while Failures() shows the recorded list and
// TakeFailures() counts the entries holding a given text. A test that provokes a fault has to take
// or clear its failures and free its remaining blocks before it ends, because leftover violations
// and leaks count against the test. Serial numbers and the owner label are state of the platform's
// memory object, so the order of allocations within a test matters.
class MemoryTest : public PlatformTest {
 protected:
  void* Pool(UINTN size) {
    void* buffer = nullptr;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void. After a failure the caller goes on with whatever buffer holds.
    EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, size, &buffer), EFI_SUCCESS);
    return buffer;
  }
  std::vector<std::string> Failures() { return platform().checker().Failures(); }
};

// The owner label is taken at allocation time: the 24-byte block still reports 'mode table'
// although the label was changed to "shadow" before the leak check. "#1" also requires that
// nothing was allocated under a serial number before the test body.
TEST_F(MemoryTest, LeakIsReportedWithOwnerSizeAndSerial) {
  platform().memory().SetOwner("mode table");
  Pool(24);
  platform().memory().SetOwner("shadow");
  void* freed = Pool(100);
  ASSERT_EQ(bs()->FreePool(freed), EFI_SUCCESS);

  // ElementsAre with one matcher demands exactly one failure, so the freed 100-byte block must not
  // appear.
  EXPECT_THAT(platform().Finish(),
              ElementsAre(AllOf(HasSubstr("leak"), HasSubstr("24 bytes"), HasSubstr("'mode table'"), HasSubstr("#1"),
                                HasSubstr("EfiBootServicesData"))));
  // The leak was expected, so it is dropped here to keep it from failing the test at tear-down.
  platform().checker().Clear();
}

TEST_F(MemoryTest, DoubleFreeIsCaughtAndNamesTheBlock) {
  platform().memory().SetOwner("edid copy");
  void* buffer = Pool(128);
  ASSERT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
  // The platform must remember a block after its release; otherwise it could not give the size and
  // owner in the message or tell this from an unknown pointer.
  EXPECT_EQ(bs()->FreePool(buffer), EFI_INVALID_PARAMETER);
  EXPECT_THAT(Failures(),
              ElementsAre(AllOf(HasSubstr("double free"), HasSubstr("128 bytes"), HasSubstr("'edid copy'"))));
  platform().checker().Clear();
}

TEST_F(MemoryTest, FreeOfForeignOrInteriorPointerIsCaught) {
  int onStack = 0;
  // An address that never came from the allocator is refused with a status instead of being passed
  // on to a real free.
  EXPECT_EQ(bs()->FreePool(&onStack), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeFailures("unknown pointer"), 1u);

  auto* buffer = static_cast<uint8_t*>(Pool(64));
  // The pointer is 8 bytes into a 64-byte block, which gets its own message, distinct from that
  // for an unknown pointer.
  EXPECT_EQ(bs()->FreePool(buffer + 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeFailures("inside a block"), 1u);

  EXPECT_EQ(bs()->FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeFailures("FreePool(NULL)"), 1u);
  // The refused interior free must leave the block live, so the proper free still succeeds.
  EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
}

TEST_F(MemoryTest, FreeWithTheWrongServiceOrPageCountIsCaughtAndKeepsTheBlock) {
  void* pool = Pool(32);
  // The address is a live allocation, but of the other kind: pool has to go back through FreePool
  // and pages through FreePages.
  EXPECT_EQ(bs()->FreePages(reinterpret_cast<uintptr_t>(pool), 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeFailures("of pool memory"), 1u);

  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &pages), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(reinterpret_cast<void*>(pages)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeFailures("of page memory"), 1u);
  // The count must equal the allocated one. Giving back 1 page of 2 is refused as a whole, not
  // treated as a partial free.
  EXPECT_EQ(bs()->FreePages(pages, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeFailures("allocated as 2 pages"), 1u);

  // Nothing was freed by the wrong calls.
  EXPECT_EQ(platform().memory().Live().size(), 2u);
  EXPECT_EQ(bs()->FreePages(pages, 2), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(pool), EFI_SUCCESS);
}

TEST_F(MemoryTest, InvalidRequestsAreRefusedAndRecorded) {
  void* buffer = nullptr;
  EFI_PHYSICAL_ADDRESS address = 0;
  // EfiMaxMemoryType is the bound of the enumeration, not a type, and EfiConventionalMemory
  // denotes free memory, so neither can label an allocation.
  EXPECT_EQ(bs()->AllocatePool(EfiMaxMemoryType, 8, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->AllocatePool(EfiConventionalMemory, 8, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeFailures("invalid memory type"), 2u);
  EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeFailures("null Buffer"), 1u);
  EXPECT_EQ(bs()->AllocatePages(MaxAllocateType, EfiBootServicesData, 1, &address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 0, &address), EFI_INVALID_PARAMETER);
  // Three failures were recorded earlier in this test, but TakeFailures removed them, so these two
  // come from the page calls alone.
  EXPECT_EQ(Failures().size(), 2u);
  platform().checker().Clear();
}

TEST_F(MemoryTest, NewPoolAndPagesArePoisoned) {
  auto* pool = static_cast<uint8_t*>(Pool(33));
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages), EFI_SUCCESS);
  // 33 bytes is no multiple of a word, so a fill that stopped at the last whole word would leave
  // the final byte unpoisoned and fail the comparison.
  std::vector<uint8_t> poolBytes(pool, pool + 33);
  auto* pageBytes = reinterpret_cast<uint8_t*>(pages);
  EXPECT_EQ(poolBytes, std::vector<uint8_t>(33, Memory::kPoolPoison));
  EXPECT_EQ(std::vector<uint8_t>(pageBytes, pageBytes + EFI_PAGE_SIZE),
            std::vector<uint8_t>(EFI_PAGE_SIZE, Memory::kPoolPoison));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pool) % 8, 0u);
  EXPECT_EQ(pages % EFI_PAGE_SIZE, 0u);
  bs()->FreePool(pool);
  bs()->FreePages(pages, 1);
}

// Serial numbers count every allocation call, failed ones included. Each
// case runs six calls: pool 8, pool 16, one page, pool 16, pool 8, pool 16.
TEST_F(MemoryTest, FaultInjectionByNthFromNAndSize) {
  struct Case {
    const char* name;
    std::function<void(Memory&, uint64_t base)> arm;  // base: serial of the call before the first
    std::vector<bool> succeeds;
  };
  // The platform's first allocation has serial 1, so the bases are 0, 6, 12 and 18. "two nth"
  // therefore arms serials 7 and 11, the first and fifth calls of its round, and "from" arms 16,
  // which fails 16, 17 and 18. "size" hits the three 16-byte calls wherever they fall.
  const std::vector<Case> cases = {
      {"nth", [](Memory& m, uint64_t base) { m.FailNth(base + 3); }, {true, true, false, true, true, true}},
      {"two nth",
       [](Memory& m, uint64_t base) {
         m.FailNth(base + 1);
         m.FailNth(base + 5);
       },
       {false, true, true, true, false, true}},
      {"from", [](Memory& m, uint64_t base) { m.FailFrom(base + 4); }, {true, true, true, false, false, false}},
      {"size", [](Memory& m, uint64_t) { m.FailSize(16); }, {true, false, true, false, true, false}},
  };
  Memory& memory = platform().memory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t base = memory.AllocationCount();
    c.arm(memory, base);
    std::vector<bool> succeeded;
    std::vector<void*> pools;
    // Records each outcome in call order but keeps only the blocks that were really allocated, so
    // the clean-up loop frees nothing that failed. An injected failure has to look like ordinary
    // memory exhaustion.
    auto pool = [&](UINTN size) {
      void* block = nullptr;
      EFI_STATUS status = bs()->AllocatePool(EfiBootServicesData, size, &block);
      succeeded.push_back(status == EFI_SUCCESS);
      if (status == EFI_SUCCESS) {
        pools.push_back(block);
      } else {
        EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
      }
    };
    pool(8);
    pool(16);
    EFI_PHYSICAL_ADDRESS pages = 0;
    EFI_STATUS pageStatus = bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages);
    succeeded.push_back(pageStatus == EFI_SUCCESS);
    pool(16);
    pool(8);
    pool(16);
    EXPECT_EQ(succeeded, c.succeeds);
    EXPECT_EQ(memory.AllocationCount(), base + 6);
    // Faults stay armed until cleared: the "from" rule would otherwise fail every call of the
    // "size" round too.
    memory.ClearFaults();
    for (void* block : pools) {
      bs()->FreePool(block);
    }
    if (pageStatus == EFI_SUCCESS) {
      bs()->FreePages(pages, 1);
    }
  }
}

TEST_F(MemoryTest, MaxAddressBelowOneMebibyteIsIdentityMappedLowMemory) {
  EFI_PHYSICAL_ADDRESS address = 0xFFFFF;
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &address), EFI_SUCCESS);
  // The highest free page of conventional memory.
  EXPECT_EQ(address, Memory::kConventionalEnd - EFI_PAGE_SIZE);
  uint8_t* low = Memory::Low(address, EFI_PAGE_SIZE);
  ASSERT_EQ(low, reinterpret_cast<uint8_t*>(address));
  std::memcpy(reinterpret_cast<void*>(address), "VESA", 4);
  // A real-mode caller's ES:DI view of the same bytes.
  uint16_t es = static_cast<uint16_t>((address >> 4) & 0xF000);
  // For an address of 0x9F000, ES is 0x9000 and DI is 0xF000, and 0x9000 * 16 + 0xF000 gives
  // 0x9F000 again.
  uint16_t di = static_cast<uint16_t>(address & 0xFFFF);
  EXPECT_EQ(std::memcmp(Memory::Low(es * 16u + di, 4), "VESA", 4), 0);

  EFI_PHYSICAL_ADDRESS next = 0x7FFFF;
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 2, &next), EFI_SUCCESS);
  // The limit is inclusive and applies to the last byte: two pages at 0x7E000 end exactly at
  // 0x7FFFF.
  EXPECT_EQ(next, 0x80000u - 2 * EFI_PAGE_SIZE);
  EXPECT_EQ(bs()->FreePages(address, 1), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(next, 2), EFI_SUCCESS);
}

TEST_F(MemoryTest, LowReachesOnlyTheMappedRealModeRange) {
  EXPECT_NE(Memory::Low(Memory::kLowBase), nullptr);
  EXPECT_NE(Memory::Low(0xA0000, 0x20000), nullptr);  // the VGA window
  EXPECT_NE(Memory::Low(Memory::kLowEnd - 1, 1), nullptr);
  EXPECT_EQ(Memory::Low(Memory::kLowBase - 1, 1), nullptr);
  EXPECT_EQ(Memory::Low(Memory::kLowEnd - 1, 2), nullptr);
  EXPECT_EQ(Memory::Low(Memory::kLowEnd), nullptr);
  // The sum of address and size wraps round to 0x1FFFF, so a bounds check that simply added them
  // would accept this range.
  EXPECT_EQ(Memory::Low(0x20000, UINT64_MAX), nullptr);
}

TEST_F(MemoryTest, AllocateAddressTakesExactlyThatRangeOnce) {
  EFI_PHYSICAL_ADDRESS address = 0x30000;
  ASSERT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 4, &address), EFI_SUCCESS);
  EXPECT_EQ(address, 0x30000u);
  struct Case {
    EFI_PHYSICAL_ADDRESS at;
    UINTN pages;
  };
  // The block covers 0x30000 to 0x33FFF. The first two cases overlap its last and first page, the
  // third is not page-aligned, and 0x9F000 with two pages runs into the VGA window at 0xA0000.
  for (Case c : {Case{0x33000, 1}, Case{0x2F000, 2}, Case{0x30800, 1}, Case{0xA0000, 1}, Case{0x9F000, 2},
                 Case{0x100000, 1}, Case{0x1000, 1}}) {
    EFI_PHYSICAL_ADDRESS at = c.at;
    EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, c.pages, &at), EFI_NOT_FOUND)
        << std::hex << c.at;
  }
  // The first address past the block is still free, so the end is exclusive and the refused
  // requests reserved nothing.
  EFI_PHYSICAL_ADDRESS after = 0x34000;
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &after), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(address, 4), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(after, 1), EFI_SUCCESS);
  // Freed low memory can be taken again at once.
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 4, &address), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(address, 4), EFI_SUCCESS);
}

TEST_F(MemoryTest, MaxAddressFailsWhenNothingFitsBelowIt) {
  // A page at kLowBase ends at kLowBase + 0xFFF, while this limit is kLowBase + 0xFFE, one byte
  // short.
  EFI_PHYSICAL_ADDRESS address = Memory::kLowBase + EFI_PAGE_SIZE - 2;
  EXPECT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &address), EFI_OUT_OF_RESOURCES);
  EFI_PHYSICAL_ADDRESS all = 0xFFFFF;
  UINTN conventionalPages = (Memory::kConventionalEnd - Memory::kLowBase) / EFI_PAGE_SIZE;
  // Asking for every page at once leaves kLowBase as the sole possible start. It succeeds only if
  // no earlier allocation is holding conventional memory.
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, conventionalPages, &all), EFI_SUCCESS);
  EXPECT_EQ(all, Memory::kLowBase);
  EFI_PHYSICAL_ADDRESS more = 0xFFFFF;
  EXPECT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &more), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs()->FreePages(all, conventionalPages), EFI_SUCCESS);
}

TEST_F(MemoryTest, MaxAddressBelowFourGibibytesIsHonoured) {
  EFI_PHYSICAL_ADDRESS address = 0xFFFFFFFF;
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 3, &address), EFI_SUCCESS);
  EXPECT_LE(address + 3 * EFI_PAGE_SIZE - 1, 0xFFFFFFFFu);
  std::memset(reinterpret_cast<void*>(address), 0x5A, 3 * EFI_PAGE_SIZE);  // really usable memory
  EXPECT_EQ(bs()->FreePages(address, 3), EFI_SUCCESS);
}

TEST_F(MemoryTest, AllocationAboveTplNotifyIsAViolation) {
  EFI_TPL old = bs()->RaiseTPL(TPL_HIGH_LEVEL);
  // Pool() expects EFI_SUCCESS, so the violation is recorded but the call is still carried out.
  void* buffer = Pool(8);
  bs()->FreePool(buffer);
  bs()->RestoreTPL(old);
  EXPECT_EQ(TakeFailures("AllocatePool called at TPL_HIGH_LEVEL"), 1u);
  EXPECT_EQ(TakeFailures("FreePool called at TPL_HIGH_LEVEL"), 1u);
}

}  // namespace
}  // namespace sim
