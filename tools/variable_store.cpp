// The layout, as the firmware volume header and the store in Debian's OVMF
// variable files show it:
//   firmware volume header: its length in the 16 bits at 30h;
//   variable store header (28 bytes): the authenticated-variable GUID, the
//     store's size (32 bits), format 5Ah, state FEh, reserved;
//   then 4-byte aligned records: start mark 55AAh (16 bits), state, a
//     reserved byte, attributes (32 bits), monotonic count (64), time stamp
//     (EFI_TIME, 16 bytes), public key index (32), name size, data size
//     (32 each), vendor GUID, the UCS-2 name with its NUL, the data.
// The state byte's bits are cleared as a record ages, as flash bits can
// only be: 3Fh added, 3Dh being deleted, 3Ch deleted. Free flash reads FFh.
#include "tools/variable_store.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/errors.h"

namespace lvtool {

namespace fs = std::filesystem;

namespace {

constexpr size_t kVolumeHeaderLengthAt = 0x30;
constexpr size_t kStoreHeaderBytes = 28;
constexpr size_t kStoreSizeAt = 16;
constexpr uint8_t kStoreFormatted = 0x5A;
constexpr uint8_t kStoreHealthy = 0xFE;
constexpr uint16_t kRecordStart = 0x55AA;
constexpr size_t kRecordHeaderBytes = 60;
constexpr uint8_t kAdded = 0x3F;
constexpr uint8_t kDeleted = 0x3C;
constexpr uint8_t kFree = 0xFF;
constexpr size_t kTimeStampBytes = 16;
// {AAF32C78-947B-439A-A180-2E144EC37792}: a store of authenticated variables.
constexpr uint8_t kAuthenticatedStore[16] = {0x78, 0x2C, 0xF3, 0xAA, 0x7B, 0x94, 0x9A, 0x43,
                                             0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92};

template <typename T>
T Get(const std::vector<uint8_t>& bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

template <typename T>
void Put(std::vector<uint8_t>& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

size_t Aligned(size_t at) { return (at + 3) & ~size_t{3}; }

struct Store {
  std::vector<uint8_t> bytes;
  size_t first = 0;  // the first record
  size_t end = 0;    // the end of the store
};

Store Load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Store store;
  store.bytes.assign(std::istreambuf_iterator<char>(in), {});
  const std::vector<uint8_t>& b = store.bytes;
  const std::string what = path.string() + ": not an OVMF variable store of authenticated variables";
  if (b.size() < kVolumeHeaderLengthAt + 2) throw UsageError(what);
  const size_t header = Get<uint16_t>(b, kVolumeHeaderLengthAt);
  if (header + kStoreHeaderBytes > b.size() || std::memcmp(&b[header], kAuthenticatedStore, 16) != 0 ||
      b[header + 20] != kStoreFormatted || b[header + 21] != kStoreHealthy) {
    throw UsageError(what);
  }
  store.first = header + kStoreHeaderBytes;
  store.end = header + Get<uint32_t>(b, header + kStoreSizeAt);
  if (store.end > b.size() || store.end < store.first) throw UsageError(what);
  return store;
}

struct Record {
  size_t at = 0;
  size_t next = 0;
  uint8_t state = 0;
  StoredVariable variable;
};

// The records in the order written, up to the first byte that starts none.
std::vector<Record> Records(const Store& store) {
  std::vector<Record> records;
  const std::vector<uint8_t>& b = store.bytes;
  for (size_t at = store.first; at + kRecordHeaderBytes <= store.end && Get<uint16_t>(b, at) == kRecordStart;) {
    const uint32_t nameSize = Get<uint32_t>(b, at + 36);
    const uint32_t dataSize = Get<uint32_t>(b, at + 40);
    const size_t name = at + kRecordHeaderBytes;
    if (nameSize % 2 != 0 || uint64_t(name) + nameSize + dataSize > store.end) break;
    Record record;
    record.at = at;
    record.state = b[at + 2];
    record.variable.attributes = Get<uint32_t>(b, at + 4);
    std::memcpy(&record.variable.vendor, &b[at + 44], sizeof(EFI_GUID));
    for (size_t i = 0; i + 2 <= nameSize; i += 2) {
      const char16_t c = Get<char16_t>(b, name + i);
      if (c == 0) break;
      record.variable.name.push_back(c);
    }
    record.variable.data.assign(b.begin() + static_cast<std::ptrdiff_t>(name + nameSize),
                                b.begin() + static_cast<std::ptrdiff_t>(name + nameSize + dataSize));
    record.next = Aligned(name + nameSize + dataSize);
    records.push_back(std::move(record));
    at = records.back().next;
  }
  return records;
}

bool Same(const StoredVariable& a, const StoredVariable& b) {
  return a.name == b.name && std::memcmp(&a.vendor, &b.vendor, sizeof(EFI_GUID)) == 0;
}

}  // namespace

void AddToVariableStore(const fs::path& path, const std::vector<StoredVariable>& variables,
                        const std::vector<uint8_t>& timeStamp) {
  Store store = Load(path);
  std::vector<Record> records = Records(store);
  size_t at = records.empty() ? store.first : records.back().next;
  for (const StoredVariable& variable : variables) {
    for (const Record& record : records) {
      if (record.state == kAdded && Same(record.variable, variable)) store.bytes[record.at + 2] = kDeleted;
    }
    const size_t nameSize = (variable.name.size() + 1) * 2;
    const size_t next = Aligned(at + kRecordHeaderBytes + nameSize + variable.data.size());
    if (next > store.end) throw UsageError(path.string() + ": no room in the variable store for the variables");
    for (size_t i = at; i < next; ++i) {
      if (store.bytes[i] != kFree) throw UsageError(path.string() + ": the variable store's free space is not free");
    }
    Put<uint16_t>(store.bytes, at, kRecordStart);
    store.bytes[at + 2] = kAdded;
    store.bytes[at + 3] = 0;
    Put<uint32_t>(store.bytes, at + 4, variable.attributes);
    Put<uint64_t>(store.bytes, at + 8, 0);  // monotonic count: counter-based variables only
    const bool timed = (variable.attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
    std::vector<uint8_t> stamp = timed ? timeStamp : std::vector<uint8_t>(kTimeStampBytes, 0);
    stamp.resize(kTimeStampBytes, 0);
    std::memcpy(&store.bytes[at + 16], stamp.data(), kTimeStampBytes);
    Put<uint32_t>(store.bytes, at + 32, 0);  // public key index
    Put<uint32_t>(store.bytes, at + 36, static_cast<uint32_t>(nameSize));
    Put<uint32_t>(store.bytes, at + 40, static_cast<uint32_t>(variable.data.size()));
    std::memcpy(&store.bytes[at + 44], &variable.vendor, sizeof(EFI_GUID));
    std::memcpy(&store.bytes[at + kRecordHeaderBytes], variable.name.data(), nameSize - 2);
    Put<uint16_t>(store.bytes, at + kRecordHeaderBytes + nameSize - 2, 0);
    std::memcpy(&store.bytes[at + kRecordHeaderBytes + nameSize], variable.data.data(), variable.data.size());
    // The alignment padding stays as free flash.
    at = next;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(store.bytes.data()), static_cast<std::streamsize>(store.bytes.size()));
  if (!out) throw InternalError(path.string() + ": cannot be written");
}

}  // namespace lvtool
