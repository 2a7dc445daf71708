// The service tables, variables, ConOut, status codes, the display hook and
// the Legacy BIOS protocol with a scripted video BIOS.
#include <cstring>

#include <gmock/gmock.h>

#include "sim/firmware/scripted_bios.h"
#include "sim/firmware/test_support.h"

namespace sim {
namespace {

using ::testing::ElementsAre;

// Checks what a driver sees through the system table: the service tables themselves, variables,
// the text console and the protocols for status codes, the display hook and legacy BIOS calls.
// Most tests make a call as a driver would and then compare the platform's own log or state with
// it. Fixtures that override Options() run against a platform with some features switched off. The
// legacy BIOS fixture adds a scripted video BIOS, whose handlers receive the registers of each INT
// 10h call and change them in place.
class ServicesTest : public PlatformTest {};

// Every member of both tables is callable: a null entry would crash a
// driver that happens to call it.
TEST_F(ServicesTest, TablesAreCompleteAndSigned) {
  // Despite its name it returns the number of null entries. It skips the header and reads the rest
  // as an array of pointers, which works because the members after the header are pointer-sized.
  auto allSet = [](const void* table, size_t size) {
    const auto* entries = reinterpret_cast<void* const*>(static_cast<const uint8_t*>(table) + sizeof(EFI_TABLE_HEADER));
    size_t count = (size - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
    size_t nulls = 0;
    for (size_t i = 0; i < count; ++i) {
      nulls += entries[i] == nullptr ? 1 : 0;
    }
    return nulls;
  };
  EXPECT_EQ(allSet(bs(), sizeof(EFI_BOOT_SERVICES)), 1u);  // the Reserved slot
  EXPECT_EQ(allSet(rt(), sizeof(EFI_RUNTIME_SERVICES)), 0u);
  EXPECT_EQ(bs()->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(bs()->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  EXPECT_EQ(rt()->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(st()->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st()->BootServices, bs());
  EXPECT_EQ(st()->RuntimeServices, rt());
  EXPECT_EQ(st()->ConOut, platform().console().Protocol());

  // The header CRC covers the whole table with the CRC field zero.
  EFI_BOOT_SERVICES copy = *bs();
  // Done on a copy, since the live table must keep its stored CRC for the comparison.
  copy.Hdr.CRC32 = 0;
  UINT32 crc = 0;
  ASSERT_EQ(bs()->CalculateCrc32(&copy, sizeof copy, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, bs()->Hdr.CRC32);
  // A service without a simulation still has an entry; it answers EFI_UNSUPPORTED instead of
  // crashing the caller.
  EXPECT_EQ(bs()->GetMemoryMap(nullptr, nullptr, nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
}

TEST_F(ServicesTest, CopyMemHandlesOverlapAndSetMemFills) {
  char text[] = "abcdefgh";
  // The ranges overlap: "abcde" moves two places to the right. A plain forward byte loop would
  // read bytes it had already overwritten and produce "abababah".
  bs()->CopyMem(text + 2, text, 5);
  EXPECT_STREQ(text, "ababcdeh");
  // The EFI order is size and then value, the reverse of memset.
  bs()->SetMem(text, 3, 'z');
  EXPECT_STREQ(text, "zzzbcdeh");
}

TEST_F(ServicesTest, SetupVariableFollowsTheVbeOption) {
  uint8_t data[SETUP_VARIABLE_SIZE] = {};
  UINTN size = sizeof data;
  UINT32 attributes = 0;
  ASSERT_EQ(rt()->GetVariable(const_cast<CHAR16*>(SETUP_VARIABLE_NAME), &gSetupVariableGuid, &attributes, &size, data),
            EFI_SUCCESS);
  EXPECT_EQ(size, SETUP_VARIABLE_SIZE);
  EXPECT_EQ(data[SETUP_VBE_ENABLE_OFFSET], 1);
  // All bytes but one are zero, so together with the check above the VBE byte is the only one set.
  EXPECT_EQ(std::count(data, data + SETUP_VARIABLE_SIZE, 0), SETUP_VARIABLE_SIZE - 1);
  // One entry means that this read was the first on the platform; reads made during its
  // construction would show up here.
  EXPECT_THAT(platform().variables().Reads(), ElementsAre(u"System"));
}

TEST_F(ServicesTest, GetVariableSizesAndErrors) {
  CHAR16 name[] = u"System";
  uint8_t data[SETUP_VARIABLE_SIZE + 4];
  // The size passed in is what counts, not the real buffer: 6 bytes are too few, and the call
  // reports the size that is needed.
  UINTN size = 6;
  EXPECT_EQ(rt()->GetVariable(name, &gSetupVariableGuid, nullptr, &size, data), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, SETUP_VARIABLE_SIZE);
  size = sizeof data;
  EXPECT_EQ(rt()->GetVariable(name, &gSetupVariableGuid, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt()->GetVariable(name, &gSetupVariableGuid, nullptr, nullptr, data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt()->GetVariable(nullptr, &gSetupVariableGuid, nullptr, &size, data), EFI_INVALID_PARAMETER);
  // A variable is identified by name and GUID together, so the right name under another GUID is
  // not found.
  EXPECT_EQ(rt()->GetVariable(name, &gEfiLegacyBiosGuid, nullptr, &size, data), EFI_NOT_FOUND);
  CHAR16 other[] = u"Setup";
  EXPECT_EQ(rt()->GetVariable(other, &gSetupVariableGuid, nullptr, &size, data), EFI_NOT_FOUND);

  platform().variables().Remove(u"System", gSetupVariableGuid);
  EXPECT_EQ(rt()->GetVariable(name, &gSetupVariableGuid, nullptr, &size, data), EFI_NOT_FOUND);
  platform().variables().Set(u"System", gSetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {7});
  // The size is both input and output. It is set back to the full buffer here, and the call then
  // lowers it to the 1 byte stored.
  size = sizeof data;
  EXPECT_EQ(rt()->GetVariable(name, &gSetupVariableGuid, nullptr, &size, data), EFI_SUCCESS);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(data[0], 7);
}

TEST_F(ServicesTest, SetVariableAndWalkingTheStore) {
  CHAR16 name[] = u"Mode";
  uint8_t value[3] = {1, 2, 3};
  ASSERT_EQ(rt()->SetVariable(name, &gSetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof value, value),
            EFI_SUCCESS);
  std::vector<std::u16string> names;
  // The zeroed name starts the walk. After that, walk and guid are the cursor: each call reads the
  // previous pair and overwrites it with the next, so nothing else may change them inside the
  // loop.
  CHAR16 walk[32] = {};
  EFI_GUID guid{};
  for (;;) {
    // Reset in every round, because the call replaces it with the length of the name it returned,
    // which could be too small for the next one.
    UINTN size = sizeof walk;
    EFI_STATUS status = rt()->GetNextVariableName(&size, walk, &guid);
    if (status == EFI_NOT_FOUND) {
      break;
    }
    ASSERT_EQ(status, EFI_SUCCESS);
    names.emplace_back(walk);
  }
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(u"Mode", u"System"));
  // Size 0 deletes.
  ASSERT_EQ(rt()->SetVariable(name, &gSetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 0, nullptr), EFI_SUCCESS);
  UINTN size = sizeof value;
  EXPECT_EQ(rt()->GetVariable(name, &gSetupVariableGuid, nullptr, &size, value), EFI_NOT_FOUND);
}

class VbeDisabledTest : public PlatformTest {
  // The options are fixed through an override because the setup variable already has to reflect
  // them when the test body starts.
  PlatformOptions Options() const override { return {.vbeEnabled = false}; }
};

TEST_F(VbeDisabledTest, SetupVariableHasVbeOff) {
  uint8_t data[SETUP_VARIABLE_SIZE] = {0xFF};
  UINTN size = sizeof data;
  CHAR16 name[] = u"System";
  ASSERT_EQ(rt()->GetVariable(name, &gSetupVariableGuid, nullptr, &size, data), EFI_SUCCESS);
  EXPECT_EQ(data[SETUP_VBE_ENABLE_OFFSET], 0);
}

TEST_F(ServicesTest, ConsoleModesAsTheTestChoosesThem) {
  Console& console = platform().console();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = st()->ConOut;
  // The third field marks a mode as unsupported. Such a mode keeps its number and counts towards
  // MaxMode, so the list gives 3 although only modes 0 and 2 can be used.
  console.SetModes({{80, 25, false}, {80, 50, true}, {100, 31, false}});
  EXPECT_EQ(out->Mode->MaxMode, 3);
  UINTN columns = 0, rows = 0;
  EXPECT_EQ(out->QueryMode(out, 2, &columns, &rows), EFI_SUCCESS);
  EXPECT_EQ(columns, 100u);
  EXPECT_EQ(rows, 31u);
  EXPECT_EQ(out->QueryMode(out, 1, &columns, &rows), EFI_UNSUPPORTED);
  // Mode numbers run from 0 to MaxMode - 1, so 3 is already out of range.
  EXPECT_EQ(out->QueryMode(out, 3, &columns, &rows), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetMode(out, 2), EFI_SUCCESS);
  EXPECT_EQ(out->SetMode(out, 1), EFI_UNSUPPORTED);
  // The refused switch to mode 1 must leave the current mode alone.
  EXPECT_EQ(out->Mode->Mode, 2);
  // The logs hold refused calls too, in the order in which they were made.
  EXPECT_THAT(console.QueryModeCalls(), ElementsAre(2u, 1u, 3u));
  EXPECT_THAT(console.SetModeCalls(), ElementsAre(2u, 1u));

  // With a maximum of 0 even mode 0 is out of range, though it was valid a moment ago.
  console.SetMaxMode(0);
  EXPECT_EQ(out->QueryMode(out, 0, &columns, &rows), EFI_UNSUPPORTED);
  CHAR16 text[] = u"hello";
  EXPECT_EQ(out->OutputString(out, text), EFI_SUCCESS);
  EXPECT_EQ(console.Output(), u"hello");
}

TEST_F(ServicesTest, DefaultConsoleHasTheTwoUsualModes) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = st()->ConOut;
  UINTN columns = 0, rows = 0;
  ASSERT_EQ(out->Mode->MaxMode, 2);
  EXPECT_EQ(out->QueryMode(out, 1, &columns, &rows), EFI_SUCCESS);
  EXPECT_EQ(rows, 50u);
}

// The caller frees its record right after the call, so the platform must
// keep a copy of every byte, header included.
TEST_F(ServicesTest, StatusCodeReportsKeepTheirDataRecord) {
  EFI_STATUS_CODE_PROTOCOL* protocol = nullptr;
  ASSERT_EQ(bs()->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, reinterpret_cast<void**>(&protocol)),
            EFI_SUCCESS);
  struct {
    EFI_STATUS_CODE_DATA header;
    uint8_t path[8];
  } record = {{sizeof(EFI_STATUS_CODE_DATA), 8, gEfiStatusCodeSpecificDataGuid}, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The length is the 20-byte header plus the 8-byte path. The copy is made before the call, so it
  // is independent of what the platform stores.
  std::vector<uint8_t> sent(reinterpret_cast<uint8_t*>(&record), reinterpret_cast<uint8_t*>(&record) + 28);
  ASSERT_EQ(protocol->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MINOR, EFI_PERIPHERAL_LOCAL_CONSOLE | 8, 0,
                                       &gEfiStandardCallerIdGuid, &record.header),
            EFI_SUCCESS);
  // Stands in for the caller freeing its record: had the platform kept only the pointer, the
  // comparison below would see 0xEE bytes.
  std::memset(&record, 0xEE, sizeof record);
  // A report without a data record is valid and must be stored with empty data.
  protocol->ReportStatusCode(EFI_PROGRESS_CODE, 4, 0, &gEfiStandardCallerIdGuid, nullptr);

  const auto& reports = platform().statusCodes().Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].type, EFI_ERROR_CODE | EFI_ERROR_MINOR);
  EXPECT_EQ(reports[0].value, 0x01030008u);
  EXPECT_TRUE(EfiGuidEqual(&reports[0].callerId, &gEfiStandardCallerIdGuid));
  EXPECT_EQ(reports[0].data, sent);
  EXPECT_TRUE(reports[1].data.empty());
}

class BarePlatformTest : public PlatformTest {
  // Starts the platform without these three protocols, the opposite of what the other fixtures
  // here rely on.
  PlatformOptions Options() const override { return {.legacyBios = false, .statusCodes = false, .displayHook = false}; }
};

TEST_F(BarePlatformTest, AbsentProtocolsAreNotFoundUntilGivenBack) {
  void* interface = nullptr;
  for (EFI_GUID* guid : {&gEfiStatusCodeRuntimeProtocolGuid, &gDisplayHookProtocolGuid, &gEfiLegacyBiosProtocolGuid}) {
    EXPECT_EQ(bs()->LocateProtocol(guid, nullptr, &interface), EFI_NOT_FOUND);
  }
  // Presence can be switched while the platform runs: SetPresent(true) makes the protocol
  // locatable and SetPresent(false) withdraws it again.
  platform().displayHook().SetPresent(true);
  EXPECT_EQ(bs()->LocateProtocol(&gDisplayHookProtocolGuid, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, platform().displayHook().Protocol());
  platform().displayHook().SetPresent(false);
  EXPECT_EQ(bs()->LocateProtocol(&gDisplayHookProtocolGuid, nullptr, &interface), EFI_NOT_FOUND);
}

TEST_F(ServicesTest, DisplayHookFillsTheCell) {
  DISPLAY_HOOK_PROTOCOL* hook = nullptr;
  ASSERT_EQ(bs()->LocateProtocol(&gDisplayHookProtocolGuid, nullptr, reinterpret_cast<void**>(&hook)), EFI_SUCCESS);
  uint64_t cell = 0;
  EXPECT_EQ(hook->FillCell(&cell), EFI_SUCCESS);
  EXPECT_EQ(cell, DisplayHook::kCellValue);
  // The log keeps the address that was passed in, which shows which cell the caller meant.
  EXPECT_THAT(platform().displayHook().Calls(), ElementsAre(&cell));
}

class LegacyBiosTest : public PlatformTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the following lines already use the platform and
    // its boot services.
    PlatformTest::SetUp();
    platform().legacyBios().SetVideoBios(&bios_);
    // A fatal failure in SetUp makes gtest skip the test body, so legacy_ is not used while it is
    // null.
    ASSERT_EQ(bs()->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, reinterpret_cast<void**>(&legacy_)),
              EFI_SUCCESS);
  }
  ScriptedBios bios_;
  EFI_LEGACY_BIOS_PROTOCOL* legacy_ = nullptr;
};

TEST_F(LegacyBiosTest, Int10GoesToTheScriptByAxThenAh) {
  // The handler finds the caller's buffer as a real BIOS would, from ES:DI, so the test also
  // covers the address arithmetic on both sides.
  bios_.On(0x4F00, [](EFI_IA32_REGISTER_SET& regs) {
    std::memcpy(Memory::Low(regs.X.ES * 16u + regs.X.DI, 4), "VESA", 4);
    regs.X.AX = 0x004F;
  });
  bios_.OnAh(0x00, [](EFI_IA32_REGISTER_SET& regs) { regs.H.AL = 0x20; });

  EFI_PHYSICAL_ADDRESS page = 0xFFFFF;
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &page), EFI_SUCCESS);
  EFI_IA32_REGISTER_SET regs{};
  regs.X.AX = 0x4F00;
  // ES carries the top four bits of the 20-bit address and DI the lower sixteen. This needs a page
  // below 1 MiB, which is why the allocation above sets a limit of 0xFFFFF.
  regs.X.ES = static_cast<UINT16>((page >> 4) & 0xF000);
  regs.X.DI = static_cast<UINT16>(page & 0xFFFF);
  EXPECT_EQ(legacy_->Int86(legacy_, 0x10, &regs), FALSE);
  EXPECT_EQ(regs.X.AX, 0x004F);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(page), "VESA", 4), 0);

  EFI_IA32_REGISTER_SET mode{};
  // AH is 0x00 and AL is 0x12. No handler is registered for the full value 0x0012, so the one for
  // AH answers and replaces AL with 0x20.
  mode.X.AX = 0x0012;
  legacy_->Int86(legacy_, 0x10, &mode);
  EXPECT_EQ(mode.H.AL, 0x20);

  // Unscripted: the registers come back as they went, so VBE calls fail.
  EFI_IA32_REGISTER_SET unscripted{};
  unscripted.X.AX = 0x4F01;
  unscripted.X.CX = 0x0118;
  legacy_->Int86(legacy_, 0x10, &unscripted);
  EXPECT_EQ(unscripted.X.AX, 0x4F01);

  ASSERT_EQ(bios_.Calls().size(), 3u);
  EXPECT_EQ(bios_.Calls()[0].in.X.AX, 0x4F00);
  // Each entry holds the registers before and after the handler, so the request stays readable
  // although AX was overwritten in place.
  EXPECT_EQ(bios_.Calls()[0].out.X.AX, 0x004F);
  // Index 2 is the unscripted call: it is logged even though no handler ran.
  EXPECT_EQ(bios_.Calls()[2].in.X.CX, 0x0118);
  EXPECT_EQ(platform().legacyBios().Calls().size(), 3u);
  bs()->FreePages(page, 1);
}

TEST_F(LegacyBiosTest, CarryFlagIsTheResultAndOtherVectorsDoNotReachTheVideoBios) {
  bios_.On(0x4F02, [](EFI_IA32_REGISTER_SET& regs) { regs.X.Flags.CF = 1; });
  EFI_IA32_REGISTER_SET regs{};
  regs.X.AX = 0x4F02;
  // The handler sets only the carry flag, and Int86 returns it as its result.
  EXPECT_EQ(legacy_->Int86(legacy_, 0x10, &regs), TRUE);
  EFI_IA32_REGISTER_SET disk{};
  disk.X.AX = 0x4F02;
  // AX is the same as before and only the vector differs, so the unchanged count of one call shows
  // that the vector is checked before the script is consulted.
  EXPECT_EQ(legacy_->Int86(legacy_, 0x13, &disk), FALSE);
  EXPECT_EQ(bios_.Calls().size(), 1u);
  EXPECT_EQ(legacy_->CheckPciRom(legacy_, nullptr, nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
}

TEST_F(LegacyBiosTest, Int86IsAnInterruptPoint) {
  int ran = 0;
  // The 2 selects the second Int86 call, so the callback stays pending through the first and runs
  // during the next.
  platform().tpl().ScheduleAt(InterruptPoint::Int86, 2, TPL_NOTIFY, [&] { ++ran; });
  EFI_IA32_REGISTER_SET regs{};
  legacy_->Int86(legacy_, 0x10, &regs);
  EXPECT_EQ(ran, 0);
  legacy_->Int86(legacy_, 0x10, &regs);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace sim
