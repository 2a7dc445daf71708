// Function 4F00h: the VbeInfoBlock, with the OEM strings and the mode list
// where the card's BIOS keeps them (the caller's OemData or Reserved area,
// the ROM image, or a list that runs off the end of the first MiB).
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hw/vbe_blocks.h"
#include "sim/bios/profile_limits.h"
#include "sim/bios/real_mode.h"
#include "sim/bios/video_bios.h"

namespace sim {
namespace {

constexpr char kVesa[4] = {'V', 'E', 'S', 'A'};
constexpr char kVbe2[4] = {'V', 'B', 'E', '2'};

// A run of bytes that tables are appended to, with the far pointer of its
// first byte.
class TableArea {
 public:
  TableArea(uint8_t* base, size_t capacity, uint32_t farBase) : base_(base), capacity_(capacity), farBase_(farBase) {}
  std::optional<uint32_t> Put(const std::vector<uint8_t>& bytes) {
    // A null base is what RomArea or PutUnterminatedList passes on when the memory cannot be had.
    // The subtraction cannot wrap, since used_ grows only by sizes that passed this test. A
    // refused run leaves the area as it was.
    if (base_ == nullptr || bytes.size() > capacity_ - used_) {
      return std::nullopt;
    }
    std::memcpy(base_ + used_, bytes.data(), bytes.size());
    // Taken before used_ moves on, so it names the first byte of this run: base 9000:0100 with 20h
    // bytes used gives 9000:0120.
    uint32_t pointer = farBase_ + static_cast<uint32_t>(used_);  // the offset half never carries
    used_ += bytes.size();
    return pointer;
  }

 private:
  uint8_t* base_;
  size_t capacity_;
  uint32_t farBase_;
  size_t used_ = 0;
};

// An empty text still yields its zero byte, so its pointer leads to a valid empty string.
std::vector<uint8_t> CString(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// Mode numbers go out low byte first, so 0118h becomes 18h 01h. A card without modes gives just
// the end mark, or no bytes at all when `terminated` is false.
std::vector<uint8_t> ModeList(const CardProfile& card, bool terminated) {
  std::vector<uint8_t> bytes;
  for (const ModeProfile& mode : card.modes) {
    bytes.push_back(static_cast<uint8_t>(mode.number));
    bytes.push_back(static_cast<uint8_t>(mode.number >> 8));
  }
  if (terminated) {
    bytes.push_back(static_cast<uint8_t>(VBE_MODE_LIST_END));
    bytes.push_back(static_cast<uint8_t>(VBE_MODE_LIST_END >> 8));
  }
  return bytes;
}

// Each call starts again at the first ROM data byte, so a second area would overwrite what the
// first one placed. PlaceTables therefore makes one and shares it.
TableArea RomArea() {
  return TableArea(Memory::Low(BuiltinVideoBios::kRomDataBase, BuiltinVideoBios::kRomDataBytes),
                   BuiltinVideoBios::kRomDataBytes, bios::FarPointer(BuiltinVideoBios::kRomDataBase));
}

// The list ends exactly at 1 MiB with no end mark: whoever reads it without
// a bound reads past real-mode memory.
std::optional<uint32_t> PutUnterminatedList(const CardProfile& card) {
  std::vector<uint8_t> list = ModeList(card, false);
  // Ten modes take 20 bytes, so the list starts at FFFECh, which is F000:FFEC.
  uint64_t start = BuiltinVideoBios::kRealModeEnd - list.size();
  TableArea area(Memory::Low(start, list.size()), list.size(), bios::FarPointer(start));
  return area.Put(list);
}

struct InfoPointers {
  uint32_t oemString = 0, vendorName = 0, productName = 0, productRevision = 0, modeList = 0;
};

// Writes tables into the local `block` but returns far pointers into the caller's copy of it. They
// hold only once ControllerInfo has copied the block out.
std::optional<InfoPointers> PlaceTables(const CardProfile& card, bool fullBlock, VBE_INFO_BLOCK& block,
                                        const EFI_IA32_REGISTER_SET& regs) {
  uint32_t callerBlock = bios::FarPointer(regs.X.ES, regs.X.DI);
  TableArea rom = RomArea();
  TableArea oemData(block.OemData, sizeof block.OemData, callerBlock + offsetof(VBE_INFO_BLOCK, OemData));
  TableArea reserved(block.Reserved, sizeof block.Reserved, callerBlock + offsetof(VBE_INFO_BLOCK, Reserved));
  // A reference, so that the list and the strings advance the same used_. A copy would start at 0
  // and put the strings over the list.
  TableArea& strings = fullBlock && limits::StringsInOemData(card) ? oemData : rom;

  std::optional<uint32_t> list;
  switch (card.quirks.modeList) {
    case ModeListPlacement::OemData:
      list = (fullBlock && limits::ModeListInOemData(card) ? oemData : rom).Put(ModeList(card, true));
      break;
    // Reserved ends within the first 256 bytes, which even a short block copies out, so fullBlock
    // does not matter here as it does for OemData.
    case ModeListPlacement::Reserved: list = reserved.Put(ModeList(card, true)); break;
    case ModeListPlacement::Rom: list = rom.Put(ModeList(card, true)); break;
    case ModeListPlacement::Unterminated: list = PutUnterminatedList(card); break;
  }
  std::optional<uint32_t> oem = strings.Put(CString(card.vbe.oemString));
  std::optional<uint32_t> vendor = strings.Put(CString(card.vbe.vendorName));
  std::optional<uint32_t> product = strings.Put(CString(card.vbe.productName));
  std::optional<uint32_t> revision = strings.Put(CString(card.vbe.productRevision));
  // One table that does not fit fails the whole call, even a product string that a VBE 1.x card
  // would not report.
  if (!list || !oem || !vendor || !product || !revision) {
    return std::nullopt;
  }
  return InfoPointers{*oem, *vendor, *product, *revision, *list};
}

}  // namespace

uint16_t BuiltinVideoBios::ControllerInfo(EFI_IA32_REGISTER_SET& regs) {
  if (Fails(VbeFunction::ControllerInfo)) {
    return VBE_RETURN_FAILED;
  }
  // The short size comes first because the request signature must be read before the real size is
  // known. The full size is then checked on its own.
  uint8_t* caller = bios::CallerBuffer(regs, VBE_INFO_BLOCK_V1_SIZE);
  if (caller == nullptr) {
    return VBE_RETURN_FAILED;
  }
  // Only a VBE 2.0+ BIOS knows the "VBE2" request; it then owns all 512 bytes.
  bool fullBlock = card_.vbe.version >= VBE_VERSION_2_0 && std::memcmp(caller, kVbe2, sizeof kVbe2) == 0;
  size_t blockBytes = fullBlock ? sizeof(VBE_INFO_BLOCK) : VBE_INFO_BLOCK_V1_SIZE;
  caller = bios::CallerBuffer(regs, blockBytes);
  if (caller == nullptr) {
    return VBE_RETURN_FAILED;
  }
  // Built locally and zeroed: a later failure leaves the caller's buffer untouched, and fields not
  // set below read as zero.
  VBE_INFO_BLOCK block{};
  std::memcpy(block.VbeSignature, kVesa, sizeof kVesa);
  block.VbeVersion = card_.vbe.version;
  block.Capabilities = card_.vbe.capabilities;
  block.TotalMemory = static_cast<uint16_t>(card_.memoryBytes / VBE_TOTAL_MEMORY_UNIT);
  std::optional<InfoPointers> pointers = PlaceTables(card_, fullBlock, block, regs);
  if (!pointers) {
    return VBE_RETURN_FAILED;
  }
  block.OemStringPtr = pointers->oemString;
  block.VideoModePtr = pointers->modeList;
  // A 1.x card leaves these fields zero.
  if (card_.vbe.version >= VBE_VERSION_2_0) {
    block.OemSoftwareRev = card_.vbe.oemSoftwareRev;
    block.OemVendorNamePtr = pointers->vendorName;
    block.OemProductNamePtr = pointers->productName;
    block.OemProductRevPtr = pointers->productRevision;
  }
  std::memcpy(caller, &block, blockBytes);
  return VBE_RETURN_SUCCESS;
}

}  // namespace sim
