// The driver's firmware library: device paths, the overlap-safe copy and
// status code records, observed through what the platform receives.
#include <gmock/gmock.h>

#include <array>
#include <cstring>

#include "tests/driver/driver_fixture.h"

namespace test {
namespace {

using ::testing::ElementsAreArray;

using FirmwareLibTest = DriverTest;

// The shortest complete path: a lone end node whose length field, 4, covers just its own header.
const std::vector<uint8_t> kEndOnly = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
// ACPI _ADR node of a VGA CRT display output.
const std::vector<uint8_t> kAdrNode = {ACPI_DEVICE_PATH, ACPI_ADR_DP, 8, 0, 0x00, 0x01, 0x01, 0x80};

// A view, not a copy: the vector must stay alive and unchanged in size while the pointer is in
// use.
const EFI_DEVICE_PATH_PROTOCOL* Path(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

// The length comes from the library's own DevicePathSize, end node included, so the path must be
// properly terminated or the read runs on past it.
std::vector<uint8_t> Bytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto* begin = reinterpret_cast<const uint8_t*>(path);
  return {begin, begin + DevicePathSize(path)};
}

TEST_F(FirmwareLibTest, DevicePathSizeCountsNodesAndTheEndNode) {
  std::vector<uint8_t> oneNode = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  oneNode.insert(oneNode.end(), kEndOnly.begin(), kEndOnly.end());
  EXPECT_EQ(DevicePathSize(nullptr), 0u);
  EXPECT_EQ(DevicePathSize(Path(kEndOnly)), 4u);
  // The 12-byte ACPI node plus the 4-byte end node.
  EXPECT_EQ(DevicePathSize(Path(oneNode)), 16u);
  EXPECT_EQ(DevicePathSize(Path(PciDevicePath(2, 0))), 22u);
  // An end node of another type byte still ends the path (type AND 0x7F).
  std::vector<uint8_t> highEnd = {0xFF, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  EXPECT_EQ(DevicePathSize(Path(highEnd)), 4u);
}

TEST_F(FirmwareLibTest, AppendDevicePathJoinsAndCopies) {
  // The first path's end node has to go, or the walk would stop there; two empty paths therefore
  // join into a single 4-byte end node, not 8 bytes.
  EFI_DEVICE_PATH_PROTOCOL* both = AppendDevicePath(Path(kEndOnly), Path(kEndOnly));
  ASSERT_NE(both, nullptr);
  EXPECT_THAT(Bytes(both), ElementsAreArray(kEndOnly));
  FreePoolBuffer(both);

  const auto pci = PciDevicePath(2, 0);
  EFI_DEVICE_PATH_PROTOCOL* copy = AppendDevicePath(Path(pci), nullptr);
  ASSERT_NE(copy, nullptr);
  // With one side null the result must still be a fresh pool block, because the caller frees it
  // with FreePoolBuffer while the source lives on in the vector.
  EXPECT_NE(static_cast<const void*>(copy), static_cast<const void*>(pci.data()));
  EXPECT_THAT(Bytes(copy), ElementsAreArray(pci));
  FreePoolBuffer(copy);

  EFI_DEVICE_PATH_PROTOCOL* other = AppendDevicePath(nullptr, Path(pci));
  ASSERT_NE(other, nullptr);
  EXPECT_THAT(Bytes(other), ElementsAreArray(pci));
  FreePoolBuffer(other);

  // Null here means there was nothing to copy, whereas in the pool failure test below null means
  // that an allocation failed.
  EXPECT_EQ(AppendDevicePath(nullptr, nullptr), nullptr);
}

TEST_F(FirmwareLibTest, AppendDevicePathNodeTakesOnlyThatNode) {
  // The node is followed by more nodes; only the first may be taken.
  std::vector<uint8_t> nodes = kAdrNode;
  nodes.insert(nodes.end(), kAdrNode.begin(), kAdrNode.end());
  nodes.insert(nodes.end(), kEndOnly.begin(), kEndOnly.end());

  EFI_DEVICE_PATH_PROTOCOL* path = AppendDevicePathNode(Path(kEndOnly), Path(nodes));
  ASSERT_NE(path, nullptr);
  std::vector<uint8_t> expected = kAdrNode;
  expected.insert(expected.end(), kEndOnly.begin(), kEndOnly.end());
  EXPECT_THAT(Bytes(path), ElementsAreArray(expected));
  // 8 bytes of _ADR node plus a 4-byte end node. The block size is checked as well as the
  // contents, since Bytes stops at the first end node and would not see anything copied after it.
  EXPECT_EQ(LiveSize(path), 12u);
  FreePoolBuffer(path);

  const auto pci = PciDevicePath(3, 1);
  EFI_DEVICE_PATH_PROTOCOL* child = AppendDevicePathNode(Path(pci), Path(kAdrNode));
  ASSERT_NE(child, nullptr);
  // 22 + 8 = 30 bytes: the parent's size already counts one end node, and the child path has just
  // one too.
  EXPECT_EQ(DevicePathSize(child), pci.size() + kAdrNode.size());
  FreePoolBuffer(child);
}

TEST_F(FirmwareLibTest, AppendDevicePathNodeFailsCleanlyWithoutPool) {
  const auto pci = PciDevicePath(2, 0);
  // First the temporary node path, then the joined path.
  for (uint64_t failing : {1u, 2u}) {
    // FailNth takes a position in the running count of allocations, so the current count is added
    // to reach the first or second one made by this call.
    platform_.memory().FailNth(platform_.memory().AllocationCount() + failing);
    EXPECT_EQ(AppendDevicePathNode(Path(pci), Path(kAdrNode)), nullptr) << "allocation " << failing;
    platform_.memory().ClearFaults();
  }
  // When the second allocation fails the temporary node path already exists, so an empty list
  // proves that it was freed on that way out.
  EXPECT_TRUE(platform_.memory().Live().empty());
}

TEST_F(FirmwareLibTest, CopyBytesIsSafeForOverlapBothWays) {
  struct Case {
    size_t from, to, length;
  };
  // Fields are from, to, length. In {0, 3, 13} the destination overlaps the source from above: an
  // ascending byte copy would overwrite byte 3 before reading it and repeat 1, 2, 3. {3, 0, 13}
  // breaks a descending copy in the same way. The last cases copy a range onto itself and copy
  // nothing.
  for (Case c : {Case{0, 3, 13}, Case{3, 0, 13}, Case{0, 1, 9}, Case{5, 4, 11}, Case{2, 2, 7}, Case{0, 8, 0}}) {
    std::array<uint8_t, 32> buffer{};
    for (size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<uint8_t>(i + 1);
    std::array<uint8_t, 32> expected = buffer;
    // memmove serves as the reference. Comparing all 32 bytes also catches writes outside the
    // destination range.
    std::memmove(expected.data() + c.to, expected.data() + c.from, c.length);
    CopyBytes(buffer.data() + c.to, buffer.data() + c.from, c.length);
    EXPECT_EQ(buffer, expected) << "from " << c.from << " to " << c.to << " length " << c.length;
  }
}

TEST_F(FirmwareLibTest, StatusCodeCarriesTheDevicePathRecord) {
  const auto pci = PciDevicePath(2, 0);
  EXPECT_EQ(ReportStatusCodeWithDevicePath(EFI_ERROR_CODE | EFI_ERROR_MINOR, 0x01030008, 0, &gEfiStandardCallerIdGuid,
                                           Path(pci)),
            EFI_SUCCESS);
  EXPECT_EQ(ReportStatusCodeWithDevicePath(EFI_PROGRESS_CODE, 0x00000004, 0, &gEfiStandardCallerIdGuid, nullptr),
            EFI_SUCCESS);

  const auto& reports = platform_.statusCodes().Reports();
  ASSERT_EQ(reports.size(), 2u);
  // The error code type and the minor severity arrive combined in one value.
  EXPECT_EQ(reports[0].type, 0x40000002u);
  EXPECT_EQ(reports[0].value, 0x01030008u);
  EXPECT_EQ(reports[0].instance, 0u);
  EXPECT_TRUE(EfiGuidEqual(&reports[0].callerId, &gEfiStandardCallerIdGuid));

  // The record starts with two 16-bit fields, low byte first: header size 20 (2 + 2 + 16 for the
  // GUID) and data size 22 for this path. The path bytes follow the header directly.
  std::vector<uint8_t> expected = {20, 0, static_cast<uint8_t>(pci.size()), 0};
  const auto* guid = reinterpret_cast<const uint8_t*>(&gEfiStatusCodeSpecificDataGuid);
  expected.insert(expected.end(), guid, guid + sizeof(EFI_GUID));
  expected.insert(expected.end(), pci.begin(), pci.end());
  EXPECT_THAT(reports[0].data, ElementsAreArray(expected));

  // A null path: the 20-byte header alone, with Size 0.
  ASSERT_EQ(reports[1].data.size(), 20u);
  EXPECT_EQ(reports[1].data[0], 20);
  EXPECT_EQ(reports[1].data[2], 0);
  EXPECT_EQ(reports[1].data[3], 0);
}

TEST_F(FirmwareLibTest, StatusCodeWithoutProtocolIsRetriedLater) {
  platform_.statusCodes().SetPresent(false);
  // SetUp initialised the library while the protocol was present, so it is initialised again to
  // start without it.
  InitializeFirmwareLib(platform_.SystemTable());
  EXPECT_EQ(ReportStatusCodeWithDevicePath(EFI_PROGRESS_CODE, 1, 0, &gEfiStandardCallerIdGuid, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(ReportStatusCodeWithDevicePath(EFI_PROGRESS_CODE, 2, 0, &gEfiStandardCallerIdGuid, nullptr),
            EFI_UNSUPPORTED);
  platform_.statusCodes().SetPresent(true);
  // No new initialisation happens before this call, so its success shows that the library looks
  // for the protocol again after a failed attempt.
  EXPECT_EQ(ReportStatusCodeWithDevicePath(EFI_PROGRESS_CODE, 3, 0, &gEfiStandardCallerIdGuid, nullptr), EFI_SUCCESS);
  ASSERT_EQ(platform_.statusCodes().Reports().size(), 1u);
  // Only value 3 arrives: reports 1 and 2 were dropped, not queued for later.
  EXPECT_EQ(platform_.statusCodes().Reports()[0].value, 3u);
  // The record was released after each report, reported or not.
  EXPECT_TRUE(platform_.memory().Live().empty());
}

TEST_F(FirmwareLibTest, StatusCodeWithoutPoolReportsNothing) {
  // Allocations fail from the next one on, so there is no memory for the record and the protocol
  // must not be called.
  platform_.memory().FailFrom(platform_.memory().AllocationCount() + 1);
  EXPECT_EQ(ReportStatusCodeWithDevicePath(EFI_PROGRESS_CODE, 1, 0, &gEfiStandardCallerIdGuid, nullptr),
            EFI_OUT_OF_RESOURCES);
  platform_.memory().ClearFaults();
  EXPECT_TRUE(platform_.statusCodes().Reports().empty());
}

TEST_F(FirmwareLibTest, PoolRoutinesUseBootServicesData) {
  const uint8_t source[5] = {1, 2, 3, 4, 5};
  auto* raw = static_cast<uint8_t*>(AllocatePoolBuffer(5));
  auto* zeroed = static_cast<uint8_t*>(AllocateZeroedPoolBuffer(5));
  auto* copied = static_cast<uint8_t*>(AllocateCopiedPoolBuffer(5, source));
  ASSERT_TRUE(raw && zeroed && copied);
  // The simulated pool fills new blocks with a poison byte, so the zeros checked next must have
  // been written by the library.
  EXPECT_EQ(raw[0], sim::Memory::kPoolPoison);  // not cleared
  EXPECT_EQ(std::vector<uint8_t>(zeroed, zeroed + 5), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(std::vector<uint8_t>(copied, copied + 5), std::vector<uint8_t>(source, source + 5));
  for (const auto& record : platform_.memory().Live()) {
    EXPECT_EQ(record.type, EfiBootServicesData);
  }
  for (uint8_t* buffer : {raw, zeroed, copied}) FreePoolBuffer(buffer);

  platform_.memory().FailNth(platform_.memory().AllocationCount() + 1);
  // The failure must come back as null, before any attempt to clear the block.
  EXPECT_EQ(AllocateZeroedPoolBuffer(16), nullptr);
}

}  // namespace
}  // namespace test
