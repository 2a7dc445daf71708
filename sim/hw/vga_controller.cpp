// The PCI function: configuration space, BARs, decoding and the routing of
// bus cycles to the VGA core, the DISPI registers, the frame buffer and the
// MMIO BAR. Also what a processor sees of it (CpuView).
#include "sim/hw/vga_controller.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

#include "hw/pci.h"
#include "sim/hw/edid.h"
#include "sim/hw/pci_io_protocol.h"

namespace sim {

namespace {

// ConfigWrite masks the command register with this, so a bit outside the set reads back as zero
// whatever was written.
constexpr uint16_t kCommandWritable =
    PCI_COMMAND_IO_SPACE | PCI_COMMAND_MEMORY_SPACE | PCI_COMMAND_BUS_MASTER | PCI_COMMAND_INTX_DISABLE;
constexpr uint32_t kBarPrefetchable = PCI_BAR_MEMORY_PREFETCHABLE;
constexpr uint32_t kBarType64 = PCI_BAR_MEMORY_TYPE_64 << PCI_BAR_MEMORY_TYPE_SHIFT;
constexpr uint32_t kBar1Offset = PCI_BASE_ADDRESS_0_OFFSET + 1 * PCI_BAR_BYTES;
constexpr uint32_t kBar2Offset = PCI_BASE_ADDRESS_0_OFFSET + 2 * PCI_BAR_BYTES;
constexpr uint32_t kSubsystemVendorOffset = PCI_SUBSYSTEM_VENDOR_ID_OFFSET;
constexpr uint32_t kSubsystemOffset = PCI_SUBSYSTEM_ID_OFFSET;
constexpr uint32_t kCacheLineOffset = PCI_CACHE_LINE_SIZE_OFFSET;
constexpr uint32_t kLatencyOffset = PCI_LATENCY_TIMER_OFFSET;
constexpr uint32_t kInterruptLineOffset = PCI_INTERRUPT_LINE_OFFSET;
constexpr uint32_t kDeviceSpecificStart = PCI_DEVICE_SPECIFIC_OFFSET;
constexpr uint32_t kRomBarEnable = PCI_EXPANSION_ROM_ENABLE;
constexpr uint32_t kRomBarAddressMask = PCI_EXPANSION_ROM_ADDRESS_MASK;
constexpr uint32_t kRomBarSmallest = PCI_EXPANSION_ROM_SMALLEST;
constexpr uint8_t kErasedRomByte = 0xFF;  // what a ROM BAR reads past the image
constexpr uint64_t kMinVideoMemory = 1ull << 20;
constexpr uint64_t kMaxVideoMemory = 256ull << 20;

// The power-of-two rule matters beyond allocation: the BAR0 code uses size - 1 as its alignment
// mask, so 16 MiB gives 0x00FFFFFF. The block comes from calloc, so whoever holds the pointer must
// release it with free.
uint8_t* ZeroedVideoMemory(uint64_t bytes) {
  if (bytes < kMinVideoMemory || bytes > kMaxVideoMemory || !std::has_single_bit(bytes)) {
    throw std::invalid_argument("VgaController: video memory must be a power of two, 1-256 MiB");
  }
  auto* memory = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}

// QEMU's extension registers in BAR2: region size and frame buffer byte order.
constexpr uint32_t kMmioExtSize = 0x600;
constexpr uint32_t kMmioExtEndian = 0x604;
// Serves twice: as the length of the two 4-byte registers, and as the value the size register
// reads back.
constexpr uint32_t kMmioExtLength = 8;
constexpr uint32_t kLittleEndianFrameBuffer = 0x1E1E1E1E;

// One bit of the command register governs all port decoding, so any one of these attributes is
// enough for SetAttributesState to turn it on. The memory set below works the same way.
constexpr uint64_t kIoAttributes = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_VGA_IO |
                                   EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO |
                                   EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16;
constexpr uint64_t kMemoryAttributes = EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY;

// The whole access has to fit, so one that straddles an end is refused. Comparing differences
// instead of address + length avoids wrapping near the top of the address space. With base
// 0xA0000, size 0x20000 and length 4, the last address accepted is 0xBFFFC.
bool InRange(uint64_t address, uint64_t length, uint64_t base, uint64_t size) {
  return address >= base && length <= size && address - base <= size - length;
}

}  // namespace

// ---- The processor's view ----

class VgaController::CpuBus final : public IoSpace {
 public:
  explicit CpuBus(VgaController& owner) : owner_(owner) {}
  uint32_t In(uint16_t port, unsigned bytes) override {
    ++owner_.cpuCounters_.portReads;
    // Clamp limits the access to 4 bytes, so the narrowing cast drops no data.
    return static_cast<uint32_t>(owner_.BusRead(Space::Io, port, Clamp(bytes), kCpuPath));
  }
  void Out(uint16_t port, uint32_t value, unsigned bytes) override {
    ++owner_.cpuCounters_.portWrites;
    owner_.BusWrite(Space::Io, port, value, Clamp(bytes));
  }
  // Splits the buffer into bus cycles and routes each one separately, so a copy that runs off the
  // end of a BAR gets real data for the cycles inside it and whatever BusRead answers for the
  // rest. The byte counter takes the full length up front, decoded or not.
  void Read(uint64_t address, void* data, size_t length) override {
    owner_.cpuCounters_.memoryReadBytes += length;
    auto* out = static_cast<uint8_t*>(data);
    for (size_t done = 0; done < length;) {
      const unsigned chunk = Chunk(address + done, length - done);
      const uint64_t value = owner_.BusRead(Space::Memory, address + done, chunk, kCpuPath);
      std::memcpy(out + done, &value, chunk);
      done += chunk;
    }
  }
  void Write(uint64_t address, const void* data, size_t length) override {
    owner_.cpuCounters_.memoryWriteBytes += length;
    const auto* in = static_cast<const uint8_t*>(data);
    for (size_t done = 0; done < length;) {
      const unsigned chunk = Chunk(address + done, length - done);
      // A chunk may fill fewer than 8 bytes, so the rest of the value has to start at zero.
      uint64_t value = 0;
      std::memcpy(&value, in + done, chunk);
      owner_.BusWrite(Space::Memory, address + done, value, chunk);
      done += chunk;
    }
  }

 private:
  static unsigned Clamp(unsigned bytes) { return bytes == 4 ? 4 : bytes == 2 ? 2 : 1; }
  // Naturally aligned pieces of at most 8 bytes, as a processor's bus
  // cycles are.
  static unsigned Chunk(uint64_t address, size_t remaining) {
    // Halves the size until the address is aligned to it and the remainder covers it. Eight bytes
    // from 0x1003 become 1 at 0x1003, 4 at 0x1004, 2 at 0x1008 and 1 at 0x100A. A size of 1 passes
    // both tests, so the callers' loops advance as long as bytes remain.
    unsigned size = 8;
    while (size > 1 && ((address & (size - 1)) != 0 || size > remaining)) size /= 2;
    return size;
  }
  VgaController& owner_;
};

// ---- Construction and configuration space ----

VgaController::VgaController(VgaControllerConfig config)
    : configValues_(config),
      vramBytes_(ZeroedVideoMemory(config.videoMemoryBytes)),
      vram_(vramBytes_.get(), config.videoMemoryBytes),
      vga_(std::span<uint8_t>(vram_).first(VgaCore::kPlaneMemory)),
      dispi_(vram_),
      edid_(DefaultEdid()),
      protocol_(MakeProtocol(*this)),
      cpu_(std::make_unique<CpuBus>(*this)) {
  // Has to run before the address setters, because it clears the whole configuration space and
  // would wipe the BARs they write.
  InitConfigSpace();
  SetFrameBufferAddress(config.frameBufferAddress);
  SetMmioAddress(config.mmioAddress);
  // Without this the command register keeps the zero from InitConfigSpace, and bus reads return
  // all ones until decoding is switched on.
  if (config.decodingAtReset) {
    SetAttributesState(EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO |
                       EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY);
  }
}

VgaController::~VgaController() { ReleaseProtocol(protocol_.get()); }

IoSpace& VgaController::CpuView() { return *cpu_; }

void VgaController::InitConfigSpace() {
  config_.fill(0);
  SetIds(configValues_.vendorId, configValues_.deviceId);
  config_[PCI_REVISION_ID_OFFSET] = configValues_.revision;
  SetClassCode(configValues_.baseClass, configValues_.subClass, configValues_.progIf);
  std::memcpy(&config_[kSubsystemVendorOffset], &configValues_.subsystemVendorId, 2);
  std::memcpy(&config_[kSubsystemOffset], &configValues_.subsystemId, 2);
}

void VgaController::SetIds(uint16_t vendorId, uint16_t deviceId) {
  std::memcpy(&config_[PCI_VENDOR_ID_OFFSET], &vendorId, 2);
  std::memcpy(&config_[PCI_DEVICE_ID_OFFSET], &deviceId, 2);
}

void VgaController::SetClassCode(uint8_t baseClass, uint8_t subClass, uint8_t progIf) {
  // The class code is stored lowest byte first: programming interface, subclass, then base class.
  config_[PCI_CLASSCODE_OFFSET] = progIf;
  config_[PCI_CLASSCODE_OFFSET + 1] = subClass;
  config_[PCI_CLASSCODE_OFFSET + 2] = baseClass;
}

// The decode state is read from the configuration bytes on each query and not cached, so a change
// to the register takes effect on the next bus cycle.
uint16_t VgaController::Command() const {
  uint16_t command;
  std::memcpy(&command, &config_[PCI_COMMAND_OFFSET], 2);
  return command;
}

void VgaController::SetCommand(uint16_t command) { std::memcpy(&config_[PCI_COMMAND_OFFSET], &command, 2); }

// Both checks come before any store, so a refused address leaves the BARs as they were. With 16
// MiB of video memory 0xE0000000 is accepted, while 0xE0800000 is refused because bit 23 lies
// inside the size mask.
void VgaController::SetFrameBufferAddress(uint64_t address) {
  if (address == 0 || (address & (vram_.size() - 1)) != 0) {
    throw std::invalid_argument("VgaController: BAR0 must be aligned to the video memory size");
  }
  if (!configValues_.frameBuffer64Bit && address > 0xFFFFFFFFull) {
    throw std::invalid_argument("VgaController: a 32-bit BAR0 lies below 4 GiB");
  }
  // The low four bits of a memory BAR are flags. Alignment to at least 1 MiB keeps them clear in
  // the address, so they can be ORed in here and masked off again in FrameBufferAddress.
  const uint32_t low =
      static_cast<uint32_t>(address) | kBarPrefetchable | (configValues_.frameBuffer64Bit ? kBarType64 : 0);
  const uint32_t high = static_cast<uint32_t>(address >> 32);
  std::memcpy(&config_[PCI_BASE_ADDRESS_0_OFFSET], &low, 4);
  if (configValues_.frameBuffer64Bit) std::memcpy(&config_[kBar1Offset], &high, 4);
}

void VgaController::SetFrameBuffer64Bit(bool on) {
  // Read before the mode changes, since FrameBufferAddress consults the mode to decide whether
  // BAR1 counts. The low 32 address bits carry over and BAR1 is cleared in either direction.
  const uint32_t low = static_cast<uint32_t>(FrameBufferAddress());
  configValues_.frameBuffer64Bit = on;
  const uint32_t none = 0;
  std::memcpy(&config_[kBar1Offset], &none, 4);
  const uint32_t bar = low | kBarPrefetchable | (on ? kBarType64 : 0);
  std::memcpy(&config_[PCI_BASE_ADDRESS_0_OFFSET], &bar, 4);
}

// In 64-bit mode BAR1 supplies the upper half: a low word of 0xE000000C with a high word of 1
// gives 0x1E0000000.
uint64_t VgaController::FrameBufferAddress() const {
  uint32_t low;
  uint32_t high = 0;
  std::memcpy(&low, &config_[PCI_BASE_ADDRESS_0_OFFSET], 4);
  if (configValues_.frameBuffer64Bit) std::memcpy(&high, &config_[kBar1Offset], 4);
  return (uint64_t(high) << 32) | (low & ~0xFu);
}

void VgaController::SetMmioAddress(uint32_t address) {
  // Alignment leaves the low bits zero, and the address is stored without flags, which describes a
  // 32-bit, non-prefetchable memory BAR.
  if (address == 0 || (address & (kMmioSize - 1)) != 0) {
    throw std::invalid_argument("VgaController: BAR2 must be 4 KiB aligned");
  }
  std::memcpy(&config_[kBar2Offset], &address, 4);
}

uint32_t VgaController::MmioAddress() const {
  uint32_t bar;
  std::memcpy(&bar, &config_[kBar2Offset], 4);
  return bar & ~0xFu;
}

// Checks the length but not the contents, so a block with a bad checksum or header is accepted as
// given. MmioRead returns zeros between the end of these bytes and the end of the EDID area.
void VgaController::SetEdid(std::span<const uint8_t> edid) {
  if (edid.empty() || edid.size() % kEdidBlockSize != 0 || edid.size() > kMmioEdidSize) {
    throw std::invalid_argument(
        "VgaController: an EDID is whole 128-byte blocks, at most as many as the EDID area holds");
  }
  edid_.assign(edid.begin(), edid.end());
}

void VgaController::SetVgaRangesHeldElsewhere(bool held) {
  vgaRangesHeldElsewhere_ = held;
  // Dropping the VGA attributes stops port or memory decoding only if no other attribute of that
  // kind remains set. Passing false later does not bring the dropped attributes back; they have to
  // be set again.
  if (held) SetAttributesState(attributes_ & ~kVgaRangeAttributes);
}

// Takes the complete new set, not a change to the old one: an attribute left out is turned off.
// The three command bits are rebuilt from it, while the others, such as the interrupt disable,
// keep their value.
void VgaController::SetAttributesState(uint64_t attributes) {
  attributes_ = attributes;
  uint16_t command = Command() & ~(PCI_COMMAND_IO_SPACE | PCI_COMMAND_MEMORY_SPACE | PCI_COMMAND_BUS_MASTER);
  if (attributes & kIoAttributes) command |= PCI_COMMAND_IO_SPACE;
  if (attributes & kMemoryAttributes) command |= PCI_COMMAND_MEMORY_SPACE;
  if (attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) command |= PCI_COMMAND_BUS_MASTER;
  SetCommand(command);
}

bool VgaController::IoDecodeOn() const { return (Command() & PCI_COMMAND_IO_SPACE) != 0; }
bool VgaController::MemoryDecodeOn() const { return (Command() & PCI_COMMAND_MEMORY_SPACE) != 0; }

// Writes to configuration space go register by register: read-only fields
// keep their value, BARs keep their size alignment (so writing all ones
// reads back the size mask) and the command register keeps its
// unimplemented bits clear.
void VgaController::ConfigWrite(uint32_t offset, uint8_t value) {
  const uint32_t dword = offset & ~3u;
  // In 32-bit mode BAR1 is not matched here and falls through to the end of the function, where
  // the write is dropped, so it keeps reading zero.
  const bool high = dword == kBar1Offset && configValues_.frameBuffer64Bit;  // every bit of it is address
  if (dword == PCI_BASE_ADDRESS_0_OFFSET || dword == kBar2Offset || high) {
    uint32_t bar;
    std::memcpy(&bar, &config_[dword], 4);
    const unsigned shift = (offset & 3) * 8;
    // Merges one byte into its lane of the register; offset & 3 equal to 3 gives a shift of 24 and
    // replaces the top byte. A 32-bit write thus passes through intermediate addresses, each in
    // force as soon as it is stored.
    bar = (bar & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    if (dword == PCI_BASE_ADDRESS_0_OFFSET) {
      const uint32_t type = kBarPrefetchable | (configValues_.frameBuffer64Bit ? kBarType64 : 0);
      // With 16 MiB and a 64-bit BAR, all ones are stored as 0xFF00000C: the size mask plus the
      // fixed type bits, which a write cannot alter.
      bar = (bar & ~(static_cast<uint32_t>(vram_.size()) - 1)) | type;
    } else if (dword == kBar2Offset) {
      bar &= ~(kMmioSize - 1);
    }
    std::memcpy(&config_[dword], &bar, 4);
    return;
  }
  if (dword == PCI_EXPANSION_ROM_BASE_OFFSET) {
    // The address bits the ROM's size leaves, and the decode enable.
    uint32_t bar;
    std::memcpy(&bar, &config_[dword], 4);
    const unsigned shift = (offset & 3) * 8;
    bar = (bar & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    const uint32_t size = RomBarSize();
    // For a 64 KiB ROM, all ones read back as 0xFFFF0001, the size mask plus the enable bit. With
    // no image the register stays zero, which tells a sizing probe that there is no ROM BAR.
    bar = size == 0 ? 0 : bar & ((~(size - 1) & kRomBarAddressMask) | kRomBarEnable);
    std::memcpy(&config_[dword], &bar, 4);
    return;
  }
  if (offset == PCI_COMMAND_OFFSET || offset == PCI_COMMAND_OFFSET + 1) {
    const unsigned shift = (offset - PCI_COMMAND_OFFSET) * 8;
    uint16_t command = Command();
    command = static_cast<uint16_t>((command & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift));
    // Changes the register but not attributes_, so decoding follows this write while the recorded
    // attributes stay as they were.
    SetCommand(command & kCommandWritable);
    return;
  }
  // The remaining registers that simply hold what is written. Other offsets, such as the IDs and
  // the class code, fall through and ignore the write.
  if (offset == kCacheLineOffset || offset == kLatencyOffset || offset == kInterruptLineOffset ||
      offset >= kDeviceSpecificStart) {
    config_[offset] = value;
  }
}

// The smallest ROM BAR that holds an image of `image` bytes (0 for none).
static uint32_t RomBarSizeFor(size_t image) {
  // The upper bound keeps the loop finite: 0x80000000 is the largest power of two in 32 bits, and
  // one more shift would make the size zero for good. A 40000-byte image gets 65536.
  if (image == 0 || image > 0x80000000u) return 0;
  uint32_t size = kRomBarSmallest;
  while (size < image) size <<= 1;
  return size;
}

void VgaController::SetRomImage(std::vector<uint8_t> image) {
  // Must come first, because the pointer and size published through the protocol are read back
  // from the storage. An empty image leaves a null pointer, size zero and a zero BAR.
  rom_.Assign(std::move(image));
  protocol_->protocol.RomImage = rom_.Data();
  protocol_->protocol.RomSize = rom_.Bytes().size();
  romBarSize_ = RomBarSizeFor(rom_.Bytes().size());
  const uint32_t size = romBarSize_;
  // Rounds the configured address down to a multiple of the BAR size and leaves the enable bit
  // clear, so the ROM is not decoded after an image change until configuration space turns it on.
  const uint32_t bar = size == 0 ? 0 : configValues_.romAddress & ~(size - 1) & kRomBarAddressMask;
  std::memcpy(&config_[PCI_EXPANSION_ROM_BASE_OFFSET], &bar, 4);
}

uint32_t VgaController::RomBarAddress() const {
  uint32_t bar;
  std::memcpy(&bar, &config_[PCI_EXPANSION_ROM_BASE_OFFSET], 4);
  return bar & kRomBarAddressMask;
}

// Looks at the ROM BAR alone. The memory space bit of the command register must be on as well,
// which the bus cycle functions test before they get here.
bool VgaController::RomDecodeOn() const {
  uint32_t bar;
  std::memcpy(&bar, &config_[PCI_EXPANSION_ROM_BASE_OFFSET], 4);
  return (bar & kRomBarEnable) != 0 && RomBarSize() != 0;
}

void VgaController::Violation(std::string what) {
  // The callback runs before the text is moved into the list, so it sees the full message but does
  // not yet find it in violations_.
  if (onViolation) onViolation(what);
  violations_.push_back(std::move(what));
}

// ---- Decoding ----

bool VgaController::DecodesPort(uint16_t port) const {
  // Tells which ports belong to the controller, whether or not the command register currently
  // enables them.
  return (port >= vga::kFirstPort && port <= vga::kLastPort) || port == dispi::kIndexPort || port == dispi::kDataPort;
}

// Like DecodesPort, this ignores the command register, although the ROM counts only while its own
// enable bit is set. The range must lie wholly within one region; one that spans two neighbours is
// not claimed.
bool VgaController::DecodesMemory(uint64_t address, uint64_t length) const {
  return InRange(address, length, vga::kWindowBase, vga::kWindowEnd - vga::kWindowBase) ||
         InRange(address, length, FrameBufferAddress(), vram_.size()) ||
         InRange(address, length, MmioAddress(), kMmioSize) ||
         (RomDecodeOn() && InRange(address, length, RomBarAddress(), RomBarSize()));
}

// DISPI modes of 4 bits per pixel are left out, so window accesses there still go through the VGA
// core.
bool VgaController::BankedWindow() const { return dispi_.Enabled() && dispi_.Current().bpp != 4; }

// ---- Bus cycles ----

uint64_t VgaController::BusRead(Space space, uint64_t address, unsigned bytes, const char* path) {
  // The value of a cycle nobody answers, cut to the access width: 2 bytes give 0xFFFF. Eight bytes
  // need their own case because shifting a 64-bit value by 64 is undefined.
  const uint64_t ones = bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1;
  if (space == Space::Io) {
    if (!IoDecodeOn() || address > 0xFFFF) return ones;
    uint64_t value = 0;
    // The DISPI ports take the access whole, at its full width, because their registers are 16
    // bits wide. Other ports are handled a byte at a time.
    if (address == dispi::kIndexPort || address == dispi::kDataPort) {
      value = dispi_.In(static_cast<uint16_t>(address), bytes);
    } else {
      // A wide access covers consecutive ports, lowest in the low byte: a 2-byte read at 0x3C4
      // returns port 0x3C4 in bits 0-7 and 0x3C5 in bits 8-15. Ports outside the VGA range
      // contribute 0xFF.
      for (unsigned i = 0; i < bytes; ++i) {
        const uint64_t port = address + i;
        const uint8_t byte =
            port >= vga::kFirstPort && port <= vga::kLastPort ? vga_.In(static_cast<uint16_t>(port)) : 0xFF;
        value |= static_cast<uint64_t>(byte) << (8 * i);
      }
    }
    return value;
  }
  if (!MemoryDecodeOn()) return ones;
  const uint64_t fb = FrameBufferAddress();
  // The order of these tests is the priority when regions overlap: frame buffer, MMIO BAR, ROM,
  // then the legacy window. BusWrite tests in the same order, and the two must agree for a write
  // to read back from the same place.
  if (InRange(address, bytes, fb, vram_.size())) {
    FrameBufferRead(path, address);
    uint64_t value = 0;
    std::memcpy(&value, &vram_[address - fb], bytes);
    return value;
  }
  if (InRange(address, bytes, MmioAddress(), kMmioSize))
    return MmioRead(static_cast<uint32_t>(address - MmioAddress()), bytes);
  if (RomDecodeOn() && InRange(address, bytes, RomBarAddress(), RomBarSize())) {
    uint64_t value = 0;
    const std::span<const uint8_t> image = rom_.Bytes();
    for (unsigned i = 0; i < bytes; ++i) {
      const uint64_t at = address - RomBarAddress() + i;
      // The BAR is a power of two and usually larger than the image: with 40000 bytes in a 64 KiB
      // BAR, offsets 40000 to 65535 read as erased.
      value |= static_cast<uint64_t>(at < image.size() ? image[at] : kErasedRomByte) << (8 * i);
    }
    return value;
  }
  uint64_t value = 0;
  // Accesses that fit no BAR whole end up here, including those straddling the edge of one. Going
  // byte by byte lets an access across the end of the legacy window get data for the part inside
  // and 0xFF for the rest.
  for (unsigned i = 0; i < bytes; ++i) {
    value |= static_cast<uint64_t>(MemReadByte(address + i, path)) << (8 * i);
  }
  return value;
}

// Routes a write as BusRead routes a read. Where nothing decodes the address, the write is dropped
// without a violation.
void VgaController::BusWrite(Space space, uint64_t address, uint64_t value, unsigned bytes) {
  if (space == Space::Io) {
    if (!IoDecodeOn() || address > 0xFFFF) return;
    if (address == dispi::kIndexPort || address == dispi::kDataPort) {
      dispi_.Out(static_cast<uint16_t>(address), static_cast<uint32_t>(value), bytes);
      // The write may have changed the DISPI enable or DAC width, and the VGA core must know
      // before the next palette access.
      SyncDac();
      return;
    }
    for (unsigned i = 0; i < bytes; ++i) {
      const uint64_t port = address + i;
      if (port >= vga::kFirstPort && port <= vga::kLastPort) {
        vga_.Out(static_cast<uint16_t>(port), static_cast<uint8_t>(value >> (8 * i)));
      }
    }
    return;
  }
  if (!MemoryDecodeOn()) return;
  const uint64_t fb = FrameBufferAddress();
  if (InRange(address, bytes, fb, vram_.size())) {
    std::memcpy(&vram_[address - fb], &value, bytes);
    return;
  }
  if (InRange(address, bytes, MmioAddress(), kMmioSize)) {
    MmioWrite(static_cast<uint32_t>(address - MmioAddress()), value, bytes);
    return;
  }
  if (RomDecodeOn() && InRange(address, bytes, RomBarAddress(), RomBarSize())) return;  // a ROM takes no writes
  for (unsigned i = 0; i < bytes; ++i) MemWriteByte(address + i, static_cast<uint8_t>(value >> (8 * i)));
}

// Processor reads are just counted. Reads by another path matter only while they are forbidden:
// the first one for a path records its address and raises a violation, and later ones raise the
// count, so a long copy does not flood the list.
void VgaController::FrameBufferRead(const char* path, uint64_t address) {
  if (std::strcmp(path, kCpuPath) == 0) {
    ++cpuCounters_.frameBufferReads;
    return;
  }
  if (!forbidFrameBufferReads_) return;
  for (FrameBufferReads& reads : frameBufferReads_) {
    if (std::strcmp(reads.path, path) == 0) {
      ++reads.count;
      return;
    }
  }
  char text[96];
  std::snprintf(text, sizeof text, "frame buffer read at 0x%llx through %s", static_cast<unsigned long long>(address),
                path);
  frameBufferReads_.push_back({path, 1, text});
  Violation(text);
}

// One byte of the legacy window (or of nothing): the DISPI bank when DISPI
// drives a packed-pixel mode, else the VGA core.
uint8_t VgaController::MemReadByte(uint64_t address, const char* path) {
  if (address < vga::kWindowBase || address >= vga::kWindowEnd) return 0xFF;
  if (BankedWindow()) {
    const uint64_t offset = address - vga::kWindowBase;
    if (offset >= dispi::kBankSize) return 0xFF;
    // Called for each byte, so a 4-byte processor read through the bank adds four to the counter,
    // while the same read through the linear frame buffer adds one.
    FrameBufferRead(path, address);
    // The modulo wraps a bank that reaches past the end of video memory back to its start, keeping
    // the index in range.
    return vram_[(dispi_.BankOffset() + offset) % vram_.size()];
  }
  return vga_.Read(address);
}

void VgaController::MemWriteByte(uint64_t address, uint8_t value) {
  if (address < vga::kWindowBase || address >= vga::kWindowEnd) return;
  if (BankedWindow()) {
    const uint64_t offset = address - vga::kWindowBase;
    if (offset < dispi::kBankSize) vram_[(dispi_.BankOffset() + offset) % vram_.size()] = value;
    return;
  }
  vga_.Write(address, value);
}

// ---- BAR2 ----

uint64_t VgaController::MmioRead(uint32_t offset, unsigned bytes) {
  uint64_t value = 0;
  for (unsigned i = 0; i < bytes;) {
    const uint32_t at = offset + i;
    // An aligned pair of bytes is one register read. A 4-byte read at the start of the area
    // returns register 0 in bits 0-15 and register 1 in bits 16-31; an odd or single byte is
    // picked out of its register further down.
    if (at >= kMmioDispi && at < kMmioDispi + kMmioDispiSize && (at & 1) == 0 && i + 2 <= bytes) {
      value |= static_cast<uint64_t>(dispi_.Read(static_cast<uint16_t>((at - kMmioDispi) / 2))) << (8 * i);
      i += 2;
      continue;
    }
    uint8_t byte = 0;
    if (at < kMmioEdidSize) {
      byte = at < edid_.size() ? edid_[at] : 0;
    } else if (at >= kMmioVgaPorts && at < kMmioVgaPorts + kMmioVgaPortsSize) {
      // The area mirrors the VGA ports from the attribute index upwards, so its sixth byte is the
      // port five above that. It uses the same core call as port I/O, with the same side effects,
      // and needs memory decoding but not I/O decoding.
      byte = vga_.In(static_cast<uint16_t>(uint16_t(vga::Port::AttributeIndexData) + (at - kMmioVgaPorts)));
    } else if (at >= kMmioDispi && at < kMmioDispi + kMmioDispiSize) {
      byte = static_cast<uint8_t>(dispi_.Read(static_cast<uint16_t>((at - kMmioDispi) / 2)) >> (8 * (at & 1)));
    } else if (at >= kMmioExtSize && at < kMmioExtSize + kMmioExtLength) {
      // Both registers are constant: the byte at 0x600 reads 8, and each byte from 0x604 to 0x607
      // reads 0x1E. Offsets that no area claims keep the zero set above.
      const uint32_t reg = at < kMmioExtEndian ? kMmioExtLength : kLittleEndianFrameBuffer;
      byte = static_cast<uint8_t>(reg >> (8 * (at & 3)));
    }
    value |= static_cast<uint64_t>(byte) << (8 * i);
    ++i;
  }
  return value;
}

void VgaController::MmioWrite(uint32_t offset, uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes;) {
    const uint32_t at = offset + i;
    if (at >= kMmioDispi && at < kMmioDispi + kMmioDispiSize) {
      const auto index = static_cast<uint16_t>((at - kMmioDispi) / 2);
      if ((at & 1) == 0 && i + 2 <= bytes) {
        dispi_.Write(index, static_cast<uint16_t>(value >> (8 * i)));
        i += 2;
      } else {
        // A byte of a 16-bit register: merged with the other byte.
        const unsigned shift = 8 * (at & 1);
        const uint16_t old = dispi_.Read(index);
        // Writing 0x03 to the high byte of a register holding 0x0140 stores 0x0340. Two
        // single-byte writes therefore reach the DISPI core as two register writes, the first with
        // one half still old.
        const uint16_t merged =
            static_cast<uint16_t>((old & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFF) << shift));
        dispi_.Write(index, merged);
        ++i;
      }
      SyncDac();
      continue;
    }
    if (at >= kMmioVgaPorts && at < kMmioVgaPorts + kMmioVgaPortsSize) {
      vga_.Out(static_cast<uint16_t>(uint16_t(vga::Port::AttributeIndexData) + (at - kMmioVgaPorts)),
               static_cast<uint8_t>(value >> (8 * i)));
    }
    ++i;  // EDID and the rest are read only
  }
}

// The DAC is 8 bits wide only while DISPI is enabled, so disabling DISPI drops the palette back to
// the VGA width even if the DAC bit is still set. The DISPI write paths, by port and by BAR2, both
// finish by calling this.
void VgaController::SyncDac() { vga_.SetDac8Bit(dispi_.Enabled() && dispi_.Dac8Bit()); }

// ---- Display ----

Scanout VgaController::CurrentScanout() const { return DescribeScanout(vga_, dispi_, vram_); }

Image VgaController::Render(const DisplayOptions& options) const {
  DisplayOptions scan = options;
  // The controller's setting can turn this on but the caller cannot turn it off. The controller's
  // direct colour formats are likewise added after the caller's, not put in their place.
  scan.redInLowByte = scan.redInLowByte || configValues_.redInLowByte;
  scan.directColourFormats.insert(scan.directColourFormats.end(), configValues_.directColourFormats.begin(),
                                  configValues_.directColourFormats.end());
  return RenderDisplay(vga_, dispi_, vram_, scan);
}

bool VgaController::WritePng(const std::filesystem::path& path, std::string* error,
                             const DisplayOptions& options) const {
  // The qualifier is needed: inside the class, the plain name finds this member function and hides
  // the free one.
  return sim::WritePng(Render(options), path, error);
}

}  // namespace sim
