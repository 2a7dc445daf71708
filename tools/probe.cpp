/*
 * Puts VBE and DDC questions to a video BIOS through Int86 and turns the answers into plain
 * records. ProbeVideoBios leads: the controller block comes first, because its version and memory
 * size feed the BAR reading and the verdict on each mode; the mode list and the DDC calls follow.
 * The queries share one low page, clear their buffer in it before a call and copy the answer out
 * afterwards. An option ROM has to be installed with InstallVideoRom before it can be probed.
 */
#include "tools/probe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "device/legacy_video.h"
#include "efi/protocols/legacy_bios.h"
#include "firmware/firmware_lib.h"
#include "hw/video_bios.h"
#include "modes/vbe.h"
#include "sim/bios/real_mode.h"
#include "tools/errors.h"
#include "tools/session.h"

namespace lvtool {

namespace {

// Byte 126 of an EDID base block says how many extension blocks follow it.
constexpr size_t kEdidExtensionCount = 126;
// The EDID area of the controller holds eight blocks; no BIOS answers more.
constexpr uint16_t kMaxEdidExtensions = 7;
constexpr size_t kMaxStringBytes = 256;

// One page of boot services memory below 1 MiB, where real-mode code can
// reach it.
class LowPage {
 public:
  explicit LowPage(EFI_BOOT_SERVICES* bs) : bs_(bs) {
    // AllocateMaxAddress reads the highest allowed address from `address` and returns the page's
    // own address in the same variable.
    EFI_PHYSICAL_ADDRESS address = LOW_MEMORY_MAX_ADDRESS;
    EFI_STATUS status = bs_->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &address);
    // Low gives null for memory it cannot reach. Trying the whole page once here lets the queries
    // use Bytes without a null test, as long as their offsets stay inside the page.
    if (EFI_ERROR(status) || sim::Memory::Low(address, EFI_PAGE_SIZE) == nullptr) {
      throw InternalError("no page below 1 MiB for the video BIOS's buffers: " + StatusName(status));
    }
    address_ = address;
  }
  ~LowPage() { bs_->FreePages(address_, 1); }
  LowPage(const LowPage&) = delete;
  LowPage& operator=(const LowPage&) = delete;

  uint64_t Address(uint64_t offset) const { return address_ + offset; }
  uint8_t* Bytes(uint64_t offset, size_t length) const { return sim::Memory::Low(address_ + offset, length); }

 private:
  EFI_BOOT_SERVICES* bs_;
  EFI_PHYSICAL_ADDRESS address_ = 0;
};

class VideoBios {
 public:
  explicit VideoBios(sim::Platform& platform, const sim::EmulatedRomCode* rom = nullptr) : rom_(rom) {
    void* interface = nullptr;
    EFI_STATUS status = platform.BootServices()->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, &interface);
    if (EFI_ERROR(status) || interface == nullptr) {
      throw InternalError("the platform has no Legacy BIOS protocol: " + StatusName(status));
    }
    legacyBios_ = static_cast<EFI_LEGACY_BIOS_PROTOCOL*>(interface);
  }
  EFI_IA32_REGISTER_SET Call(EFI_IA32_REGISTER_SET regs) {
    // A list of problems that is longer after the call than before means that this call was
    // stopped, and the last entry says why. Without an emulated ROM there is no list, and LastStop
    // stays empty.
    const size_t problems = rom_ != nullptr ? rom_->Problems().size() : 0;
    legacyBios_->Int86(legacyBios_, VIDEO_BIOS_INTERRUPT, &regs);
    lastStop_ = rom_ != nullptr && rom_->Problems().size() > problems ? rom_->Problems().back() : "";
    return regs;
  }
  // Why the emulator stopped the last call ("INT 10h 4F00h: budget
  // exhausted: ..."); empty when it did not.
  const std::string& LastStop() const { return lastStop_; }
  EFI_LEGACY_BIOS_PROTOCOL* Protocol() const { return legacyBios_; }

 private:
  EFI_LEGACY_BIOS_PROTOCOL* legacyBios_ = nullptr;
  const sim::EmulatedRomCode* rom_;
  std::string lastStop_;
};

// Passes the buffer in ES:DI, with the segment in the upper half of the far pointer: 9000:0100h
// puts 9000h in ES and 0100h in DI. The other registers start at zero, and callers fill in what
// their function needs on top.
EFI_IA32_REGISTER_SET WithBuffer(uint16_t ax, uint64_t linear) {
  EFI_IA32_REGISTER_SET regs{};
  regs.X.AX = ax;
  uint32_t pointer = sim::bios::FarPointer(linear);
  regs.X.ES = static_cast<uint16_t>(pointer >> 16);
  regs.X.DI = static_cast<uint16_t>(pointer);
  return regs;
}

// Tests each byte before reading it, so a string that runs out of real-mode memory keeps the text
// found so far and is marked unreadable. A null pointer counts as readable, with empty text.
FarString ReadFarString(uint32_t pointer) {
  FarString string{pointer, "", true};
  if (pointer == 0) {
    return string;
  }
  uint64_t at = REAL_MODE_LINEAR(pointer);
  for (size_t i = 0; i < kMaxStringBytes; ++i) {
    const uint8_t* byte = sim::Memory::Low(at + i, 1);
    if (byte == nullptr) {
      string.readable = false;
      return string;
    }
    if (*byte == 0) {
      return string;
    }
    string.text.push_back(static_cast<char>(*byte));
  }
  // No NUL within 256 bytes: the text ends here and still counts as readable.
  return string;
}

ControllerInfo QueryController(VideoBios& bios, const LowPage& page) {
  auto* block = reinterpret_cast<VBE_INFO_BLOCK*>(page.Bytes(LOW_MEMORY_VBE_INFO_OFFSET, sizeof(VBE_INFO_BLOCK)));
  std::memset(block, 0, sizeof(*block));
  // "VBE2" in the buffer asks the BIOS for the VBE 2.0 fields, such as the vendor and product
  // strings. The BIOS replaces it with "VESA", so a block that still says "VBE2" after a
  // successful call does not pass the usableByDriver test below.
  std::memcpy(block->VbeSignature, "VBE2", 4);
  EFI_IA32_REGISTER_SET regs = bios.Call(WithBuffer(VBE_GET_CONTROLLER_INFO, page.Address(LOW_MEMORY_VBE_INFO_OFFSET)));
  VBE_INFO_BLOCK copy = *block;

  ControllerInfo info;
  info.stopped = bios.LastStop();
  info.ax = regs.X.AX;
  info.ok = info.ax == VBE_RETURN_SUCCESS;
  info.signature.assign(reinterpret_cast<const char*>(copy.VbeSignature), sizeof(copy.VbeSignature));
  info.version = copy.VbeVersion;
  info.capabilities = copy.Capabilities;
  info.totalMemory = copy.TotalMemory;
  info.oemSoftwareRev = copy.OemSoftwareRev;
  // The strings are followed before any other BIOS call, since a BIOS may keep them inside the
  // very block it filled.
  info.oemString = ReadFarString(copy.OemStringPtr);
  info.vendorName = ReadFarString(copy.OemVendorNamePtr);
  info.productName = ReadFarString(copy.OemProductNamePtr);
  info.productRevision = ReadFarString(copy.OemProductRevPtr);
  info.videoModePtr = copy.VideoModePtr;
  info.usableByDriver = info.ok && info.signature == "VESA" && info.version >= VBE_VERSION_2_0;
  return info;
}

// The list's numbers up to the end mark, or up to the end of real-mode
// memory when there is none.
std::vector<uint16_t> ReadModeList(uint32_t pointer, BiosProbe& probe) {
  std::vector<uint16_t> numbers;
  uint64_t at = REAL_MODE_LINEAR(pointer);
  if (sim::Memory::Low(at, sizeof(uint16_t)) == nullptr) {
    probe.listReadable = false;
    return numbers;
  }
  // The bound keeps both bytes of an entry inside low memory, so the pointer is not tested again.
  // When the bound ends the loop and not the mark, listTerminated stays false.
  for (; at + sizeof(uint16_t) <= sim::Memory::kLowEnd; at += sizeof(uint16_t)) {
    const uint8_t* entry = sim::Memory::Low(at, sizeof(uint16_t));
    // Entries are little-endian: the bytes 12h 01h give mode 0112h.
    uint16_t number = static_cast<uint16_t>(entry[0] | entry[1] << 8);
    if (number == VBE_MODE_LIST_END) {
      probe.listTerminated = true;
      break;
    }
    numbers.push_back(number);
  }
  return numbers;
}

ProbedMode QueryModeInfo(VideoBios& bios, const LowPage& page, uint16_t number, const ControllerInfo& controller,
                         const MemoryBars& bars) {
  ProbedMode mode;
  mode.number = number;
  // A number without the VESA bit is not asked about. Its info stays zeroed and modeInfoOk false,
  // and JudgeMode still gets it, so every mode has a verdict.
  if ((number & VBE_MODE_NUMBER_VESA_BIT) != 0) {
    auto* block = page.Bytes(LOW_MEMORY_MODE_INFO_OFFSET, sizeof(VBE_MODE_INFO_BLOCK));
    std::memset(block, 0, sizeof(VBE_MODE_INFO_BLOCK));
    EFI_IA32_REGISTER_SET regs = WithBuffer(VBE_GET_MODE_INFO, page.Address(LOW_MEMORY_MODE_INFO_OFFSET));
    regs.X.CX = number;
    regs = bios.Call(regs);
    mode.stopped = bios.LastStop();
    mode.queried = true;
    mode.ax = regs.X.AX;
    mode.modeInfoOk = mode.ax == VBE_RETURN_SUCCESS;
    // Copied after a failed call too; modeInfoOk tells whether the fields mean anything.
    std::memcpy(&mode.info, block, sizeof(mode.info));
  }
  // Widened first, so that the product is formed in 64 bits: 256 units of 64 KiB are 16 MiB.
  uint64_t memory = uint64_t(controller.totalMemory) * VBE_TOTAL_MEMORY_UNIT;
  mode.verdict = JudgeMode(number, mode.modeInfoOk, mode.info, controller.version, memory, bars);
  return mode;
}

DdcProbe QueryDdc(VideoBios& bios, const LowPage& page) {
  DdcProbe ddc;
  EFI_IA32_REGISTER_SET regs{};
  regs.X.AX = VBE_DDC;
  regs.H.BL = VBE_DDC_REPORT_CAPABILITIES;
  regs = bios.Call(regs);
  ddc.capabilitiesStopped = bios.LastStop();
  ddc.capabilitiesAx = regs.X.AX;
  ddc.capabilitiesOk = ddc.capabilitiesAx == VBE_RETURN_SUCCESS;
  // BL and BH carry an answer only on success; after a failure both values are reported as 0.
  ddc.levels = ddc.capabilitiesOk ? regs.H.BL : 0;
  ddc.secondsPerBlock = ddc.capabilitiesOk ? regs.H.BH : 0;

  uint8_t* block = page.Bytes(LOW_MEMORY_EDID_OFFSET, EDID_BLOCK_SIZE);
  for (uint16_t index = 0; index <= kMaxEdidExtensions; ++index) {
    std::memset(block, 0, EDID_BLOCK_SIZE);
    EFI_IA32_REGISTER_SET read = WithBuffer(VBE_DDC, page.Address(LOW_MEMORY_EDID_OFFSET));
    read.H.BL = VBE_DDC_READ_EDID;
    read.X.DX = index;
    read = bios.Call(read);
    // Only the first read decides edidReadOk. A failure at a later index just ends the loop and
    // keeps the blocks already read.
    if (index == 0) {
      ddc.readStopped = bios.LastStop();
      ddc.readAx = read.X.AX;
      ddc.edidReadOk = ddc.readAx == VBE_RETURN_SUCCESS;
    }
    if (read.X.AX != VBE_RETURN_SUCCESS) {
      break;
    }
    ddc.edid.insert(ddc.edid.end(), block, block + EDID_BLOCK_SIZE);
    // The extension count means something only in a base block.
    if (index >= ddc.edid[kEdidExtensionCount] || !std::equal(std::begin(EDID_HEADER), std::end(EDID_HEADER), block)) {
      break;
    }
  }
  return ddc;
}

}  // namespace

void InstallVideoRom(sim::Machine& machine, const sim::EmulatedRomCode* rom, size_t display) {
  VideoBios bios(machine.platform());
  EFI_LEGACY_BIOS_PROTOCOL* csm = bios.Protocol();
  EFI_HANDLE handle = machine.DisplayHandle(display);
  VOID* image = nullptr;
  UINTN size = 0;
  UINTN flags = 0;
  // Names the latest step tried, so that the error below tells which of the two CSM calls failed.
  // InstallPciRom runs only on an image that CheckPciRom accepted.
  const char* call = "CheckPciRom";
  EFI_STATUS status = csm->CheckPciRom(csm, handle, &image, &size, &flags);
  if (!EFI_ERROR(status)) {
    call = "InstallPciRom";
    status = csm->InstallPciRom(csm, handle, &image, &flags, nullptr, nullptr, nullptr, nullptr);
  }
  if (EFI_ERROR(status)) {
    std::string trouble = RomTrouble(machine, rom);
    throw InternalError(std::string("the CSM cannot run the card's option ROM: ") + call + " returned " +
                        StatusName(status) + (trouble.empty() ? "" : "; " + trouble));
  }
}

MemoryBars ReadMemoryBars(sim::Platform& platform, EFI_PCI_IO_PROTOCOL* pciIo, uint64_t cardMemoryBytes) {
  // The driver's own reading, on its firmware library pointed at this
  // platform (it releases GetBarAttributes' pool blocks through it).
  InitializeFirmwareLib(platform.SystemTable());
  VBE_MEMORY_BARS driver{};
  MemoryBars bars;
  if (EFI_ERROR(VbeGetMemoryBars(pciIo, cardMemoryBytes, &driver))) {
    throw InternalError("the controller's memory BARs could not be read: the pool is exhausted");
  }
  for (uint32_t i = 0; i < driver.Count; ++i) {
    bars.bars.push_back({driver.Range[i].Bar, driver.Range[i].Base, driver.Range[i].Length});
  }
  bars.fromConfigurationSpace = driver.FromConfigurationSpace != FALSE;
  return bars;
}

BiosProbe ProbeVideoBios(sim::Platform& platform, EFI_PCI_IO_PROTOCOL* pciIo, bool vbeEnabled,
                         const sim::EmulatedRomCode* rom) {
  VideoBios bios(platform, rom);
  LowPage page(platform.BootServices());
  BiosProbe probe;
  probe.vbeEnabled = vbeEnabled;
  probe.controller = QueryController(bios, page);
  probe.memoryBars = ReadMemoryBars(platform, pciIo, uint64_t(probe.controller.totalMemory) * VBE_TOTAL_MEMORY_UNIT);
  if (probe.controller.ok) {
    std::set<uint16_t> asked;
    // The list is read in full before the loop's first 4F01h call, so nothing those calls write
    // can change the numbers being walked.
    for (uint16_t number : ReadModeList(probe.controller.videoModePtr, probe)) {
      // The VESA bit is tested first, so other numbers never enter the set. For a list of 101h,
      // 112h, 101h the third entry is kept in its place with the RepeatedMode verdict and costs no
      // BIOS call.
      if ((number & VBE_MODE_NUMBER_VESA_BIT) != 0 && !asked.insert(number).second) {
        ProbedMode repeated;
        repeated.number = number;
        repeated.verdict = RepeatedMode();
        probe.modes.push_back(repeated);
        continue;
      }
      probe.modes.push_back(QueryModeInfo(bios, page, number, probe.controller, probe.memoryBars));
    }
  }
  // GOP numbers count only the modes that pass, in list order: if the second and fourth of five
  // qualify, they get 0 and 1, and `qualifying` ends at 2. With VBE off or a BIOS the driver
  // cannot use, no mode gets a number and `qualifying` stays 0, whatever the verdicts say.
  for (ProbedMode& mode : probe.modes) {
    if (mode.verdict.qualifies && probe.controller.usableByDriver && vbeEnabled) {
      mode.gopMode = probe.qualifying++;
    }
  }
  probe.ddc = QueryDdc(bios, page);
  return probe;
}

}  // namespace lvtool
