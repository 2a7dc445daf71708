// The controller's EFI_PCI_IO_PROTOCOL: argument checks with the statuses
// the UEFI PCI I/O protocol defines, BAR and pass-through address
// resolution, decoding, faults, the access log, and the transfers (plain,
// FIFO, fill, copy, poll).
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "efi/acpi_resources.h"
#include "hw/vga.h"
#include "sim/hw/pci_io_protocol.h"

namespace sim {

namespace {

using Space = VgaController::Space;

// One past the last 16-bit port, used as the size of the port space, so an access ending at FFFFh
// still fits.
constexpr uint64_t kPortSpaceEnd = 0x10000;
// Poll divides the caller's delay by this to get a number of extra reads.
constexpr uint64_t kPollInterval = 100;  // 100 ns units between polls: 10 us
// Upper bound on the extra reads of one Poll call, so a huge delay still ends: 1,000,000 polls of
// 10 us stand for 10 seconds.
constexpr uint64_t kMaxPolls = 1'000'000;
// The 10-bit and 16-bit forms of VGA I/O forwarding. Reaches tests the mask for any set bit, so
// either form is enough to let a VGA port through.
constexpr uint64_t kVgaIoAttributes = EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16;
// Palette ports are forwarded by the palette attributes and also by the general VGA I/O ones, so
// this mask contains kVgaIoAttributes. With just a palette attribute set, the palette ports work
// and the other VGA ports do not.
constexpr uint64_t kPaletteAttributes =
    kVgaIoAttributes | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16;
constexpr uint16_t kFirstPalettePort = uint16_t(vga::Port::DacPelMask);
constexpr uint16_t kLastPalettePort = uint16_t(vga::Port::DacData);
// The attributes AllocateBufferOp accepts; a bit outside this mask makes it return
// EFI_UNSUPPORTED.
constexpr uint64_t kBufferAttributes = EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED |
                                       EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
// What the frame buffer BAR reports as supported and accepts when set. The MMIO BAR uses 0 in both
// places.
constexpr uint64_t kFrameBufferBarAttributes =
    EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED;
// The highest address itself, not a size: AllocateMaxAddress takes an inclusive limit.
constexpr uint64_t kBelow4G = 0xFFFFFFFF;

// Live protocol blocks: `This` is looked up here before it is used.
std::unordered_set<const void*>& LiveProtocols() {
  // One set shared by all controllers, built on first use. MakeProtocol adds an address and
  // ReleaseProtocol removes it; between the two, Enter and FromPciIo accept the pointer.
  static std::unordered_set<const void*> live;
  return live;
}

// How a transfer of several units advances. Normal steps through device and buffer together, Fifo
// keeps the device address and steps through the buffer, Fill steps through the device and keeps
// reusing the first buffer unit.
enum class Repeat { Normal, Fifo, Fill };

struct Shape {
  unsigned unit;  // bytes per access
  Repeat repeat;
};

// The width values run in three groups of four, each in the order 1, 2, 4, 8 bytes, so the low two
// bits give the size and the group gives the repeat mode. Width 6, for example, has low bits 2,
// hence 4-byte units, and lies in 4 to 7, hence Fifo. The caller must have passed the width
// through ValidWidth first, since a larger value would be taken for Fill.
Shape ShapeOf(EFI_PCI_IO_PROTOCOL_WIDTH width) {
  const auto w = static_cast<unsigned>(width);
  return {1u << (w & 3), w < 4 ? Repeat::Normal : w < 8 ? Repeat::Fifo : Repeat::Fill};
}

// The unsigned cast turns a negative enum value into a very large one, so a single comparison
// rejects both ends.
bool ValidWidth(EFI_PCI_IO_PROTOCOL_WIDTH width) {
  return static_cast<uint32_t>(width) < static_cast<uint32_t>(EfiPciIoWidthMaximum);
}

// Bytes of device address space a transfer touches; false on overflow.
bool Extent(Shape shape, uint64_t count, uint64_t& bytes) {
  // An empty transfer is valid and touches nothing; the callers still check its BAR and alignment.
  if (count == 0) {
    bytes = 0;
    return true;
  }
  // A FIFO transfer hits one device address over and over, so its range is a single unit whatever
  // the count. Three 4-byte units give 4 here, but 12 for Normal and Fill.
  if (shape.repeat == Repeat::Fifo) {
    bytes = shape.unit;
    return true;
  }
  // Dividing the limit instead of multiplying the count finds the overflow before it happens; a
  // wrapped product could look like a small range and pass the bounds check.
  if (count > std::numeric_limits<uint64_t>::max() / shape.unit) return false;
  bytes = count * shape.unit;
  return true;
}

// Written with subtractions so that no sum can wrap: the first two tests keep both differences
// from going below zero. With base 0 and size 10000h, address FFFCh with length 4 passes (FFFCh <=
// FFFCh), and FFFEh with length 4 fails. A zero length is accepted even right at the end of the
// range.
bool Within(uint64_t address, uint64_t length, uint64_t base, uint64_t size) {
  return address >= base && length <= size && address - base <= size - length;
}

// An access resolved to absolute bus addresses.
struct Target {
  // Filled in by ResolveMem or ResolveIo and meaningful only when they return EFI_SUCCESS.
  Space space = Space::Memory;
  uint64_t address = 0;
  // Set for pass-through accesses alone; an access through a BAR leaves it false.
  bool legacyWindow = false;  // 0xA0000-0xBFFFF: forwarded only with VGA_MEMORY
};

// The log entry of one protocol call while that call runs. An operation creates it first, fills in
// the arguments, and then leaves through exactly one of Reject, Finish or a Faulted that returns
// true. Each of these hands the entry to the log. There is no destructor that records, so a path
// that returns without them, or by an exception, leaves no trace in the log.
class Call {
 public:
  Call(VgaController& c, PciOp op) : c_(c) { access_.op = op; }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  PciAccess& access() { return access_; }
  VgaController& controller() { return c_; }

  EFI_STATUS Reject(EFI_STATUS status) { return Finish(status, PciOutcome::Rejected, 0); }
  // Consults the armed faults; returns true (and finishes the call) when one fires.
  bool Faulted(EFI_STATUS& status) {
    // This counts the call against the armed faults, so it has to run once per call and after the
    // arguments were found valid; rejected calls must not use up a fault's count.
    const auto fault = c_.Log().TakeFault(access_.op);
    if (!fault) return false;
    // Both kinds of fault finish the call here with zero bytes moved. A dropped call reports
    // EFI_SUCCESS, so the caller's buffer and outputs simply keep their old contents.
    status = *fault == FaultAction::Fail ? Finish(EFI_DEVICE_ERROR, PciOutcome::Failed, 0)
                                         : Finish(EFI_SUCCESS, PciOutcome::Dropped, 0);
    return true;
  }
  void Capture(const void* data, uint64_t bytes) {
    // Data is copied only when both detailed logging and data capture are on, which spares the
    // allocation otherwise.
    if (!c_.Log().Detailed() || !c_.Log().CaptureData() || data == nullptr) return;
    const auto* p = static_cast<const uint8_t*>(data);
    access_.data.assign(p, p + bytes);
  }
  EFI_STATUS Finish(EFI_STATUS status, PciOutcome outcome, uint64_t bytes) {
    access_.status = status;
    access_.outcome = outcome;
    // The entry is moved into the log, so access() must not be used and Finish must not be called
    // again afterwards. The status is returned so that operations can end with a single return
    // statement.
    c_.Log().Record(std::move(access_), bytes);
    return status;
  }

 private:
  VgaController& c_;
  PciAccess access_;
};

// BAR or pass-through to an absolute address. Memory BARs: 0 (frame
// buffer) and 2 (MMIO); the function has no I/O BAR.
EFI_STATUS ResolveMem(VgaController& c, uint8_t bar, uint64_t offset, uint64_t bytes, unsigned unit, Target& target) {
  // The unit is a power of two, so unit - 1 masks the bits that must be zero. Offset 6 with 4-byte
  // units gives 6 & 3 = 2 and is refused.
  if ((offset & (unit - 1)) != 0) return EFI_UNSUPPORTED;
  target.space = Space::Memory;
  if (bar == EFI_PCI_IO_PASS_THROUGH_BAR) {
    const uint64_t window = vga::kWindowEnd - vga::kWindowBase;
    // A pass-through offset is already an absolute address. The whole access has to lie in one of
    // the three ranges: the legacy VGA window, the frame buffer or the MMIO registers. One that
    // straddles the edge of a range is refused.
    target.legacyWindow = Within(offset, bytes, vga::kWindowBase, window);
    if (!target.legacyWindow && !Within(offset, bytes, c.FrameBufferAddress(), c.VideoMemory().size()) &&
        !Within(offset, bytes, c.MmioAddress(), VgaController::kMmioSize)) {
      return EFI_UNSUPPORTED;
    }
    target.address = offset;
    return EFI_SUCCESS;
  }
  uint64_t base = 0;
  uint64_t size = 0;
  if (bar == VgaController::kFrameBufferBar) {
    base = c.FrameBufferAddress();
    size = c.VideoMemory().size();
  } else if (bar == VgaController::kMmioBar) {
    base = c.MmioAddress();
    size = VgaController::kMmioSize;
  } else {
    return EFI_UNSUPPORTED;
  }
  // Here the offset is relative to the BAR, so it is checked against the BAR's size before the
  // base is added.
  if (!Within(offset, bytes, 0, size)) return EFI_UNSUPPORTED;
  target.address = base + offset;
  return EFI_SUCCESS;
}

EFI_STATUS ResolveIo(VgaController& c, uint8_t bar, uint64_t offset, uint64_t bytes, unsigned unit, Target& target) {
  // The two memory BARs exist but are of the wrong kind for port access, which gives a different
  // status from a BAR that does not exist.
  if (bar == VgaController::kFrameBufferBar || bar == VgaController::kMmioBar) return EFI_INVALID_PARAMETER;
  if (bar != EFI_PCI_IO_PASS_THROUGH_BAR) return EFI_UNSUPPORTED;
  if ((offset & (unit - 1)) != 0 || !Within(offset, bytes, 0, kPortSpaceEnd)) return EFI_UNSUPPORTED;
  // Each port the transfer covers must be decoded by the controller; one foreign port refuses it
  // all. The max makes an empty transfer still check its first port.
  for (uint64_t port = offset; port < offset + std::max<uint64_t>(bytes, 1); ++port) {
    if (!c.DecodesPort(static_cast<uint16_t>(port))) return EFI_UNSUPPORTED;
  }
  target.space = Space::Io;
  target.address = offset;
  return EFI_SUCCESS;
}

// Whether the cycles reach the device: its decode enables, and for the
// legacy VGA ranges the forwarding the VGA attributes turn on.
bool Reaches(VgaController& c, const Target& target, uint64_t bytes) {
  const uint64_t attributes = c.Attributes();
  if (target.space == Space::Memory) {
    // Frame buffer and MMIO need just memory decoding; the legacy window also needs the VGA_MEMORY
    // attribute.
    return c.MemoryDecodeOn() && (!target.legacyWindow || (attributes & EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY));
  }
  if (!c.IoDecodeOn()) return false;
  // The answer is for the transfer as a whole: a single port that is not forwarded keeps all of it
  // from the device. Ports outside the VGA range depend on the I/O decode enable alone.
  for (uint64_t port = target.address; port < target.address + bytes; ++port) {
    if (port < vga::kFirstPort || port > vga::kLastPort) continue;
    const bool palette = port >= kFirstPalettePort && port <= kLastPalettePort;
    if (!(attributes & (palette ? kPaletteAttributes : kVgaIoAttributes))) return false;
  }
  return true;
}

// The label handed along with a device read, so that the controller can tell which kind of call
// caused it.
const char* PathName(PciOp op) {
  return op == PciOp::CopyMem ? "PCI I/O CopyMem" : op == PciOp::PollMem ? "PCI I/O PollMem" : "PCI I/O Mem.Read";
}

// Performs count units between the buffer and the device.
void Transfer(VgaController& c, const Target& target, Shape shape, uint64_t count, uint8_t* buffer, bool write,
              PciOp op) {
  // Callers must already have resolved the target, consulted the faults and checked Reaches,
  // because nothing is validated here.
  const uint64_t fb = c.FrameBufferAddress();
  const std::span<uint8_t> vram = c.VideoMemory();
  const uint64_t bytes = count * shape.unit;
  // The frame buffer is plain memory: one copy does it.
  if (target.space == Space::Memory && shape.repeat == Repeat::Normal &&
      Within(target.address, bytes, fb, vram.size())) {
    uint8_t* device = vram.data() + (target.address - fb);
    if (write) {
      std::memcpy(device, buffer, bytes);
    } else {
      // The bulk copy goes around BusRead, so the read is announced to the controller separately,
      // before the bytes are taken.
      c.FrameBufferRead(PathName(op), target.address);
      std::memcpy(buffer, device, bytes);
    }
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    // For three 4-byte units, Normal uses device offsets 0, 4, 8 and buffer offsets 0, 4, 8. Fifo
    // uses device offsets 0, 0, 0 with buffer offsets 0, 4, 8, and Fill uses device offsets 0, 4,
    // 8 with buffer offset 0 each time.
    const uint64_t address = target.address + (shape.repeat == Repeat::Fifo ? 0 : i * shape.unit);
    uint8_t* unit = buffer + (shape.repeat == Repeat::Fill ? 0 : i * shape.unit);
    if (write) {
      // Cleared first because memcpy fills only the low bytes of the value when the unit is
      // narrower than 8 bytes. The copy also keeps an unaligned caller buffer from mattering.
      uint64_t value = 0;
      std::memcpy(&value, unit, shape.unit);
      c.BusWrite(target.space, address, value, shape.unit);
    } else {
      const uint64_t value = c.BusRead(target.space, address, shape.unit, PathName(op));
      std::memcpy(unit, &value, shape.unit);
    }
  }
}

// The common path of the memory and port reads and writes. The order is fixed: validate, resolve,
// consult the faults, check decoding, transfer, record. Validation failures are logged as Rejected
// and never reach the device.
EFI_STATUS MemIo(VgaController& c, PciOp op, Space space, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                 UINTN count, VOID* buffer) {
  Call call(c, op);
  PciAccess& a = call.access();
  a.width = width;
  a.bar = bar;
  a.address = offset;
  a.count = count;
  const bool write = op == PciOp::MemWrite || op == PciOp::IoWrite;
  if (!ValidWidth(width) || buffer == nullptr) return call.Reject(EFI_INVALID_PARAMETER);
  const Shape shape = ShapeOf(width);
  // Port cycles are at most 4 bytes wide, so the 64-bit widths are refused for I/O in all three
  // repeat modes.
  if (space == Space::Io && shape.unit == 8) return call.Reject(EFI_INVALID_PARAMETER);
  uint64_t extent = 0;
  if (!Extent(shape, count, extent)) return call.Reject(EFI_UNSUPPORTED);
  Target target;
  const EFI_STATUS resolved = space == Space::Io ? ResolveIo(c, bar, offset, extent, shape.unit, target)
                                                 : ResolveMem(c, bar, offset, extent, shape.unit, target);
  if (resolved != EFI_SUCCESS) return call.Reject(resolved);
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  // The size of the caller's buffer, which differs from the device extent. Sixteen 2-byte FIFO
  // units touch 2 bytes of device space but use 32 bytes of buffer; as a Fill they touch 32 bytes
  // of device space and use 2 bytes of buffer.
  const uint64_t bufferBytes = shape.repeat == Repeat::Fill ? (count ? shape.unit : 0) : count * shape.unit;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Written data is captured before the decode check, so the log also shows writes that the device
  // ignored. Read data can only be captured once the buffer has been filled.
  if (write) call.Capture(bytes, bufferBytes);
  if (!Reaches(c, target, extent)) {
    // A read that no device answers returns all ones on the bus, and the call still succeeds.
    if (!write) std::memset(bytes, 0xFF, bufferBytes);
    if (!write) call.Capture(bytes, bufferBytes);
    return call.Finish(EFI_SUCCESS, PciOutcome::NotDecoded, 0);
  }
  Transfer(c, target, shape, count, bytes, write, op);
  if (!write) call.Capture(bytes, bufferBytes);
  // The byte counter gets the data moved, not the extent, so a FIFO transfer counts every
  // repetition.
  return call.Finish(EFI_SUCCESS, PciOutcome::Done, count * shape.unit);
}

// Configuration space needs no BAR and no decode check: it stays reachable while memory and I/O
// decoding are off, which is how a caller can turn them on.
EFI_STATUS Config(VgaController& c, PciOp op, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                  VOID* buffer) {
  Call call(c, op);
  PciAccess& a = call.access();
  a.width = width;
  a.address = offset;
  a.count = count;
  const bool write = op == PciOp::PciWrite;
  if (!ValidWidth(width) || buffer == nullptr) return call.Reject(EFI_INVALID_PARAMETER);
  const Shape shape = ShapeOf(width);
  uint64_t extent = 0;
  // Extent runs first because Within relies on the size it computes; an overflowing count stops
  // the test there.
  if (!Extent(shape, count, extent) || (offset & (shape.unit - 1)) != 0 ||
      !Within(offset, extent, 0, VgaController::kConfigSpaceSize)) {
    return call.Reject(EFI_UNSUPPORTED);
  }
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  auto* bytes = static_cast<uint8_t*>(buffer);
  const uint64_t bufferBytes = shape.repeat == Repeat::Fill ? (count ? shape.unit : 0) : count * shape.unit;
  if (write) call.Capture(bytes, bufferBytes);
  const auto space = c.ConfigSpace();
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = offset + (shape.repeat == Repeat::Fifo ? 0 : i * shape.unit);
    uint8_t* unit = bytes + (shape.repeat == Repeat::Fill ? 0 : i * shape.unit);
    // Units are split into bytes, lowest address first. Writes go one by one through ConfigWrite,
    // so the controller sees each byte, while reads come straight from the configuration bytes.
    for (unsigned b = 0; b < shape.unit; ++b) {
      if (write) {
        c.ConfigWrite(static_cast<uint32_t>(at + b), unit[b]);
      } else {
        unit[b] = space[at + b];
      }
    }
  }
  if (!write) call.Capture(bytes, bufferBytes);
  return call.Finish(EFI_SUCCESS, PciOutcome::Done, count * shape.unit);
}

EFI_STATUS Poll(VgaController& c, PciOp op, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset, UINT64 mask,
                UINT64 value, UINT64 delay, UINT64* result) {
  Call call(c, op);
  PciAccess& a = call.access();
  a.width = width;
  a.bar = bar;
  a.address = offset;
  a.count = 1;
  // Only the four plain widths make sense for polling a single register, so the FIFO and fill
  // widths are refused as well.
  if (!ValidWidth(width) || static_cast<uint32_t>(width) > EfiPciIoWidthUint64 || result == nullptr) {
    return call.Reject(EFI_INVALID_PARAMETER);
  }
  const Shape shape = ShapeOf(width);
  const Space space = op == PciOp::PollIo ? Space::Io : Space::Memory;
  if (space == Space::Io && shape.unit == 8) return call.Reject(EFI_INVALID_PARAMETER);
  Target target;
  const EFI_STATUS resolved = space == Space::Io ? ResolveIo(c, bar, offset, shape.unit, shape.unit, target)
                                                 : ResolveMem(c, bar, offset, shape.unit, shape.unit, target);
  if (resolved != EFI_SUCCESS) return call.Reject(resolved);
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  // Decided once for the whole call. If the cycles do not reach the device, no read touches it and
  // the poll compares against all ones.
  const bool reaches = Reaches(c, target, shape.unit);
  // Shifting a 64-bit value by 64 bits is undefined, hence the separate case for 8-byte units. For
  // 2 bytes the result is (1 << 16) - 1 = FFFFh.
  const uint64_t ones = shape.unit == 8 ? ~0ull : (1ull << (8 * shape.unit)) - 1;
  auto read = [&] { return reaches ? c.BusRead(space, target.address, shape.unit, PathName(op)) : ones; };
  const PciOutcome outcome = reaches ? PciOutcome::Done : PciOutcome::NotDecoded;
  *result = read();
  // Counts the first read too, so that the logged bytes cover every read made.
  uint64_t reads = 1;
  // With no delay the one read is the answer; otherwise poll every 10 us.
  if ((*result & mask) == value || delay == 0) return call.Finish(EFI_SUCCESS, outcome, reaches ? shape.unit : 0);
  // The delay is turned into a number of reads and rounded down. A delay of 250 gives 2 more
  // reads, 3 in all; a delay of 50 gives none, so a first read that does not match ends in
  // EFI_TIMEOUT.
  const uint64_t polls = std::min(delay / kPollInterval, kMaxPolls);
  for (uint64_t i = 0; i < polls; ++i) {
    *result = read();
    ++reads;
    // The mask is applied to the value read and not to the expected value, so an expected value
    // with bits outside the mask can never match.
    if ((*result & mask) == value) return call.Finish(EFI_SUCCESS, outcome, reaches ? reads * shape.unit : 0);
  }
  // After a timeout the caller's result holds the last value read.
  return call.Finish(EFI_TIMEOUT, outcome, reaches ? reads * shape.unit : 0);
}

EFI_STATUS Copy(VgaController& c, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 destBar, UINT64 destOffset, UINT8 srcBar,
                UINT64 srcOffset, UINTN count) {
  Call call(c, PciOp::CopyMem);
  PciAccess& a = call.access();
  a.width = width;
  a.bar = destBar;
  a.address = destOffset;
  a.srcBar = srcBar;
  a.srcAddress = srcOffset;
  a.count = count;
  // A FIFO or fill width has no meaning between two device ranges. With plain widths only, the
  // extent equals the bytes copied, which is why it can serve as the byte count at the end.
  if (!ValidWidth(width) || static_cast<uint32_t>(width) > EfiPciIoWidthUint64) {
    return call.Reject(EFI_INVALID_PARAMETER);
  }
  const Shape shape = ShapeOf(width);
  uint64_t extent = 0;
  if (!Extent(shape, count, extent)) return call.Reject(EFI_UNSUPPORTED);
  Target dest;
  Target src;
  // The destination is checked first, so its status is the one returned when both ends are bad.
  EFI_STATUS resolved = ResolveMem(c, destBar, destOffset, extent, shape.unit, dest);
  if (resolved == EFI_SUCCESS) resolved = ResolveMem(c, srcBar, srcOffset, extent, shape.unit, src);
  if (resolved != EFI_SUCCESS) return call.Reject(resolved);
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  // Both ends have to be reachable; otherwise neither is touched, so the source sees no reads
  // either.
  if (!Reaches(c, dest, extent) || !Reaches(c, src, extent)) {
    return call.Finish(EFI_SUCCESS, PciOutcome::NotDecoded, 0);
  }
  // Unit by unit, each read directly followed by its write (so VGA latches
  // carry all four planes); backwards when the destination overlaps the
  // source from above.
  const bool backwards = dest.address > src.address && dest.address < src.address + extent;
  for (uint64_t n = 0; n < count; ++n) {
    // Copying 12 bytes from 100h to 104h in 4-byte units has to start at the last unit: going
    // forwards, the first write to 104h would destroy the second source unit before it was read.
    // The overlap test uses bus addresses, so it also works when one end is given through a BAR
    // and the other by pass-through.
    const uint64_t i = backwards ? count - 1 - n : n;
    const uint64_t v = c.BusRead(Space::Memory, src.address + i * shape.unit, shape.unit, "PCI I/O CopyMem");
    c.BusWrite(Space::Memory, dest.address + i * shape.unit, v, shape.unit);
  }
  return call.Finish(EFI_SUCCESS, PciOutcome::Done, extent);
}

EFI_STATUS AttributesOp(VgaController& c, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64 attributes,
                        UINT64* result) {
  Call call(c, PciOp::Attributes);
  call.access().address = attributes;
  call.access().count = static_cast<uint64_t>(operation);
  const auto op = static_cast<uint32_t>(operation);
  if (op >= EfiPciIoAttributeOperationMaximum) return call.Reject(EFI_INVALID_PARAMETER);
  // These two only report, so the attributes argument is logged but otherwise ignored.
  if (operation == EfiPciIoAttributeOperationGet || operation == EfiPciIoAttributeOperationSupported) {
    if (result == nullptr) return call.Reject(EFI_INVALID_PARAMETER);
    EFI_STATUS status;
    if (call.Faulted(status)) return status;
    *result = operation == EfiPciIoAttributeOperationGet ? c.Attributes() : c.SupportedAttributes();
    return call.Finish(EFI_SUCCESS, PciOutcome::Done, 0);
  }
  if (attributes & ~c.SupportedAttributes()) return call.Reject(EFI_UNSUPPORTED);
  // While the VGA ranges are held elsewhere they cannot be claimed here, but disabling them is
  // still allowed.
  if (c.VgaRangesHeldElsewhere() && operation != EfiPciIoAttributeOperationDisable &&
      (attributes & VgaController::kVgaRangeAttributes) != 0) {
    return call.Reject(EFI_UNSUPPORTED);
  }
  // The full new state is worked out before anything is changed. From VGA_IO | MEMORY, setting IO
  // leaves IO alone, enabling IO gives all three, and disabling VGA_IO leaves MEMORY.
  uint64_t next = c.Attributes();
  if (operation == EfiPciIoAttributeOperationSet) next = attributes;
  if (operation == EfiPciIoAttributeOperationEnable) next |= attributes;
  if (operation == EfiPciIoAttributeOperationDisable) next &= ~attributes;
  // The 10-bit and 16-bit decodes of the VGA ranges exclude each other.
  const auto both = [next](uint64_t x, uint64_t y) { return (next & x) && (next & y); };
  // The test is on the resulting state, not on the request. Enabling VGA_IO_16 while VGA_IO is on
  // is refused; the caller must disable VGA_IO first or replace the state with Set.
  if (both(EFI_PCI_IO_ATTRIBUTE_VGA_IO, EFI_PCI_IO_ATTRIBUTE_VGA_IO_16) ||
      both(EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO, EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16)) {
    return call.Reject(EFI_UNSUPPORTED);
  }
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  // The only place in this function that changes state, reached after every check and the fault,
  // so a refused or failed call leaves the attributes as they were.
  c.SetAttributesState(next);
  return call.Finish(EFI_SUCCESS, PciOutcome::Done, 0);
}

// Leaves base and size untouched when it returns false.
bool BarRange(VgaController& c, UINT8 bar, uint64_t& base, uint64_t& size) {
  if (bar == VgaController::kFrameBufferBar) {
    base = c.FrameBufferAddress();
    size = c.VideoMemory().size();
    return true;
  }
  if (bar == VgaController::kMmioBar) {
    base = c.MmioAddress();
    size = VgaController::kMmioSize;
    return true;
  }
  return false;
}

EFI_STATUS BarAttributes(VgaController& c, UINT8 bar, UINT64* supports, VOID** resources) {
  Call call(c, PciOp::GetBarAttributes);
  call.access().bar = bar;
  // Either output may be left out, but not both.
  if (supports == nullptr && resources == nullptr) return call.Reject(EFI_INVALID_PARAMETER);
  uint64_t base = 0;
  uint64_t size = 0;
  if (!c.BarAttributesSupported() || !BarRange(c, bar, base, size)) return call.Reject(EFI_UNSUPPORTED);
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  if (resources != nullptr) {
    EFI_BOOT_SERVICES* bs = c.BootServices();
    VOID* pool = nullptr;
    // The buffer holds the address descriptor and, directly after it, the end tag that closes the
    // list. Once handed over it belongs to the caller; nothing here frees it.
    if (bs == nullptr ||
        bs->AllocatePool(EfiBootServicesData,
                         sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) + sizeof(EFI_ACPI_END_TAG_DESCRIPTOR),
                         &pool) != EFI_SUCCESS ||
        pool == nullptr) {
      return call.Finish(EFI_OUT_OF_RESOURCES, PciOutcome::Done, 0);
    }
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR d{};
    d.Desc = ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR;
    d.Len = ACPI_QWORD_ADDRESS_SPACE_LENGTH;
    d.ResType = ACPI_ADDRESS_SPACE_TYPE_MEM;
    d.SpecificFlag = bar == VgaController::kFrameBufferBar ? ACPI_MEMORY_CACHEABLE_PREFETCHABLE : 0;
    d.AddrSpaceGranularity = bar == VgaController::kFrameBufferBar && c.Config().frameBuffer64Bit ? 64 : 32;
    // The maximum is inclusive: a 16 MiB range at C0000000h ends at C0FFFFFFh.
    d.AddrRangeMin = base;
    d.AddrRangeMax = base + size - 1;
    d.AddrLen = size;
    // A checksum of 0 in an ACPI end tag means that the list is to be taken as valid without
    // summing it.
    const EFI_ACPI_END_TAG_DESCRIPTOR end{ACPI_END_TAG_DESCRIPTOR, 0};
    std::memcpy(pool, &d, sizeof d);
    std::memcpy(static_cast<uint8_t*>(pool) + sizeof d, &end, sizeof end);
    *resources = pool;
  }
  // Written after the allocation, so running out of memory leaves both outputs untouched.
  if (supports != nullptr) *supports = bar == VgaController::kFrameBufferBar ? kFrameBufferBarAttributes : 0;
  return call.Finish(EFI_SUCCESS, PciOutcome::Done, 0);
}

// Checks the request and logs it. An accepted one changes no controller state, and the offset and
// length come back as they were given.
EFI_STATUS SetBarAttributesOp(VgaController& c, UINT64 attributes, UINT8 bar, UINT64* offset, UINT64* length) {
  Call call(c, PciOp::SetBarAttributes);
  call.access().bar = bar;
  // The arguments are logged before they are validated, so the pointers have to be tested here
  // already.
  call.access().address = offset ? *offset : 0;
  call.access().count = length ? *length : 0;
  if (offset == nullptr || length == nullptr) return call.Reject(EFI_INVALID_PARAMETER);
  uint64_t base = 0;
  uint64_t size = 0;
  if (!BarRange(c, bar, base, size) || !Within(*offset, *length, 0, size)) return call.Reject(EFI_UNSUPPORTED);
  const uint64_t allowed = bar == VgaController::kFrameBufferBar ? kFrameBufferBarAttributes : 0;
  if (attributes & ~allowed) return call.Reject(EFI_UNSUPPORTED);
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  return call.Finish(EFI_SUCCESS, PciOutcome::Done, 0);
}

EFI_STATUS MapOp(VgaController& c, VgaController::Protocol& p, EFI_PCI_IO_PROTOCOL_OPERATION operation, VOID* host,
                 UINTN* bytes, EFI_PHYSICAL_ADDRESS* device, VOID** mapping) {
  Call call(c, PciOp::Map);
  call.access().address = reinterpret_cast<uint64_t>(host);
  call.access().count = bytes ? *bytes : 0;
  if (static_cast<uint32_t>(operation) >= EfiPciIoOperationMaximum || host == nullptr || bytes == nullptr ||
      device == nullptr || mapping == nullptr) {
    return call.Reject(EFI_INVALID_PARAMETER);
  }
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  // Host memory is identity mapped for the device.
  *device = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(host);
  // The mapping handle is a running number dressed as a pointer and must never be dereferenced. It
  // is remembered in the protocol block so that UnmapOp can recognise it. The byte count is not
  // reduced, which tells the caller that the whole range was mapped.
  const uint64_t token = p.nextMapping++;
  p.mappings.insert(token);
  *mapping = reinterpret_cast<VOID*>(token);
  return call.Finish(EFI_SUCCESS, PciOutcome::Done, 0);
}

EFI_STATUS UnmapOp(VgaController& c, VgaController::Protocol& p, VOID* mapping) {
  Call call(c, PciOp::Unmap);
  call.access().address = reinterpret_cast<uint64_t>(mapping);
  // Only a handle that is still outstanding is accepted, so unmapping the same one twice is
  // refused the second time.
  if (p.mappings.count(reinterpret_cast<uint64_t>(mapping)) == 0) return call.Reject(EFI_INVALID_PARAMETER);
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  // Comes after the fault check: a failed or dropped unmap leaves the handle outstanding, and it
  // can be unmapped again.
  p.mappings.erase(reinterpret_cast<uint64_t>(mapping));
  return call.Finish(EFI_SUCCESS, PciOutcome::Done, 0);
}

EFI_STATUS AllocateBufferOp(VgaController& c, EFI_MEMORY_TYPE type, UINTN pages, VOID** host, UINT64 attributes) {
  Call call(c, PciOp::AllocateBuffer);
  call.access().count = pages;
  call.access().address = attributes;
  // Attributes are checked before the pointer and the type, so a call that is wrong in both ways
  // gets EFI_UNSUPPORTED.
  if (attributes & ~kBufferAttributes) return call.Reject(EFI_UNSUPPORTED);
  if (host == nullptr || (type != EfiBootServicesData && type != EfiRuntimeServicesData)) {
    return call.Reject(EFI_INVALID_PARAMETER);
  }
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  EFI_BOOT_SERVICES* bs = c.BootServices();
  if (bs == nullptr) return call.Finish(EFI_OUT_OF_RESOURCES, PciOutcome::Done, 0);
  // Without dual address cycles the device reaches only the low 4 GiB.
  EFI_PHYSICAL_ADDRESS address = kBelow4G;
  // With AllocateMaxAddress the address passed in is the upper limit for the pages; with
  // AllocateAnyPages the input value is ignored.
  const EFI_ALLOCATE_TYPE how =
      (attributes & EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE) ? AllocateAnyPages : AllocateMaxAddress;
  status = bs->AllocatePages(how, type, pages, &address);
  // The caller's pointer is written only on success; a failure status from the boot services is
  // passed on as it is.
  if (status == EFI_SUCCESS) *host = reinterpret_cast<VOID*>(address);
  return call.Finish(status, PciOutcome::Done, 0);
}

EFI_STATUS FreeBufferOp(VgaController& c, UINTN pages, VOID* host) {
  Call call(c, PciOp::FreeBuffer);
  call.access().address = reinterpret_cast<uint64_t>(host);
  call.access().count = pages;
  if (host == nullptr) return call.Reject(EFI_INVALID_PARAMETER);
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  EFI_BOOT_SERVICES* bs = c.BootServices();
  if (bs == nullptr) return call.Finish(EFI_INVALID_PARAMETER, PciOutcome::Rejected, 0);
  // The status of the boot services is returned and logged unchanged.
  status = bs->FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(host), pages);
  return call.Finish(status, PciOutcome::Done, 0);
}

EFI_STATUS LocationOp(VgaController& c, UINTN* segment, UINTN* bus, UINTN* device, UINTN* function) {
  Call call(c, PciOp::GetLocation);
  if (segment == nullptr || bus == nullptr || device == nullptr || function == nullptr) {
    return call.Reject(EFI_INVALID_PARAMETER);
  }
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  const VgaControllerConfig& config = c.Config();
  *segment = config.segment;
  *bus = config.bus;
  *device = config.device;
  *function = config.function;
  return call.Finish(EFI_SUCCESS, PciOutcome::Done, 0);
}

// Transfers complete before their calls return, so nothing is pending here. The call is still
// counted and can be hit by a fault.
EFI_STATUS FlushOp(VgaController& c) {
  Call call(c, PciOp::Flush);
  EFI_STATUS status;
  if (call.Faulted(status)) return status;
  return call.Finish(EFI_SUCCESS, PciOutcome::Done, 0);
}

// Every entry point: find the controller, give the platform its interrupt
// point, never let an exception out.
template <typename F>
EFI_STATUS Enter(EFI_PCI_IO_PROTOCOL* self, F&& body) {
  // A lookup by address only, so an unknown pointer is refused without being read. Such a call has
  // no controller and therefore no log entry.
  if (LiveProtocols().count(self) == 0) return EFI_INVALID_PARAMETER;
  // The cast goes from the protocol member back to the block around it, which requires the
  // protocol to stay the first member of Protocol.
  auto* block = reinterpret_cast<VgaController::Protocol*>(self);
  VgaController& c = *block->owner;
  try {
    // Runs before the arguments are looked at, so calls that end up rejected trigger it too. It
    // sits inside the try, so an exception from it is also turned into a status.
    if (c.onAccess) c.onAccess();
    return body(c, *block);
  } catch (...) {
    // The caller is C-style firmware code that cannot handle a C++ exception. Changes made before
    // the throw are not undone.
    return EFI_DEVICE_ERROR;
  }
}

// The thunks give each table entry the exact signature and calling convention it needs and pass
// everything on through Enter. Those that need only the controller ignore the second lambda
// parameter, the protocol block.
EFI_STATUS EFIAPI PollMemThunk(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                               UINT64 mask, UINT64 value, UINT64 delay, UINT64* result) {
  return Enter(self, [&](VgaController& c, auto&) {
    return Poll(c, PciOp::PollMem, width, bar, offset, mask, value, delay, result);
  });
}
EFI_STATUS EFIAPI PollIoThunk(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                              UINT64 mask, UINT64 value, UINT64 delay, UINT64* result) {
  return Enter(self, [&](VgaController& c, auto&) {
    return Poll(c, PciOp::PollIo, width, bar, offset, mask, value, delay, result);
  });
}
EFI_STATUS EFIAPI MemReadThunk(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                               UINTN count, VOID* buffer) {
  return Enter(self, [&](VgaController& c, auto&) {
    return MemIo(c, PciOp::MemRead, Space::Memory, width, bar, offset, count, buffer);
  });
}
EFI_STATUS EFIAPI MemWriteThunk(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                                UINTN count, VOID* buffer) {
  return Enter(self, [&](VgaController& c, auto&) {
    return MemIo(c, PciOp::MemWrite, Space::Memory, width, bar, offset, count, buffer);
  });
}
EFI_STATUS EFIAPI IoReadThunk(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                              UINTN count, VOID* buffer) {
  return Enter(self, [&](VgaController& c, auto&) {
    return MemIo(c, PciOp::IoRead, Space::Io, width, bar, offset, count, buffer);
  });
}
EFI_STATUS EFIAPI IoWriteThunk(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                               UINTN count, VOID* buffer) {
  return Enter(self, [&](VgaController& c, auto&) {
    return MemIo(c, PciOp::IoWrite, Space::Io, width, bar, offset, count, buffer);
  });
}
EFI_STATUS EFIAPI PciReadThunk(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                               VOID* buffer) {
  return Enter(self, [&](VgaController& c, auto&) { return Config(c, PciOp::PciRead, width, offset, count, buffer); });
}
EFI_STATUS EFIAPI PciWriteThunk(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                                VOID* buffer) {
  return Enter(self, [&](VgaController& c, auto&) { return Config(c, PciOp::PciWrite, width, offset, count, buffer); });
}
EFI_STATUS EFIAPI CopyMemThunk(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 destBar,
                               UINT64 destOffset, UINT8 srcBar, UINT64 srcOffset, UINTN count) {
  return Enter(self,
               [&](VgaController& c, auto&) { return Copy(c, width, destBar, destOffset, srcBar, srcOffset, count); });
}
EFI_STATUS EFIAPI MapThunk(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_OPERATION operation, VOID* host, UINTN* bytes,
                           EFI_PHYSICAL_ADDRESS* device, VOID** mapping) {
  // Map and Unmap use the block as well, since the outstanding mapping handles are kept per
  // protocol block.
  return Enter(self, [&](VgaController& c, VgaController::Protocol& p) {
    return MapOp(c, p, operation, host, bytes, device, mapping);
  });
}
EFI_STATUS EFIAPI UnmapThunk(EFI_PCI_IO_PROTOCOL* self, VOID* mapping) {
  return Enter(self, [&](VgaController& c, VgaController::Protocol& p) { return UnmapOp(c, p, mapping); });
}
EFI_STATUS EFIAPI AllocateBufferThunk(EFI_PCI_IO_PROTOCOL* self, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE type, UINTN pages,
                                      VOID** host, UINT64 attributes) {
  // The allocation type is not used.
  return Enter(self, [&](VgaController& c, auto&) { return AllocateBufferOp(c, type, pages, host, attributes); });
}
EFI_STATUS EFIAPI FreeBufferThunk(EFI_PCI_IO_PROTOCOL* self, UINTN pages, VOID* host) {
  return Enter(self, [&](VgaController& c, auto&) { return FreeBufferOp(c, pages, host); });
}
EFI_STATUS EFIAPI FlushThunk(EFI_PCI_IO_PROTOCOL* self) {
  return Enter(self, [&](VgaController& c, auto&) { return FlushOp(c); });
}
EFI_STATUS EFIAPI GetLocationThunk(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus, UINTN* device,
                                   UINTN* function) {
  return Enter(self, [&](VgaController& c, auto&) { return LocationOp(c, segment, bus, device, function); });
}
EFI_STATUS EFIAPI AttributesThunk(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                                  UINT64 attributes, UINT64* result) {
  return Enter(self, [&](VgaController& c, auto&) { return AttributesOp(c, operation, attributes, result); });
}
EFI_STATUS EFIAPI GetBarAttributesThunk(EFI_PCI_IO_PROTOCOL* self, UINT8 bar, UINT64* supports, VOID** resources) {
  return Enter(self, [&](VgaController& c, auto&) { return BarAttributes(c, bar, supports, resources); });
}
EFI_STATUS EFIAPI SetBarAttributesThunk(EFI_PCI_IO_PROTOCOL* self, UINT64 attributes, UINT8 bar, UINT64* offset,
                                        UINT64* length) {
  return Enter(self, [&](VgaController& c, auto&) { return SetBarAttributesOp(c, attributes, bar, offset, length); });
}

}  // namespace

// The block keeps a plain pointer to its owner, so the controller must outlive it. It lives on the
// heap, so its address stays the same when the unique_ptr is moved, which the registered address
// depends on.
std::unique_ptr<VgaController::Protocol> VgaController::MakeProtocol(VgaController& owner) {
  auto block = std::make_unique<Protocol>();
  block->owner = &owner;
  EFI_PCI_IO_PROTOCOL& p = block->protocol;
  p.PollMem = PollMemThunk;
  p.PollIo = PollIoThunk;
  p.Mem = {MemReadThunk, MemWriteThunk};
  p.Io = {IoReadThunk, IoWriteThunk};
  p.Pci = {PciReadThunk, PciWriteThunk};
  p.CopyMem = CopyMemThunk;
  p.Map = MapThunk;
  p.Unmap = UnmapThunk;
  p.AllocateBuffer = AllocateBufferThunk;
  p.FreeBuffer = FreeBufferThunk;
  p.Flush = FlushThunk;
  p.GetLocation = GetLocationThunk;
  p.Attributes = AttributesThunk;
  p.GetBarAttributes = GetBarAttributesThunk;
  p.SetBarAttributes = SetBarAttributesThunk;
  // Registered last, once the owner and all entries are filled in. ReleaseProtocol has to be
  // called before the block is freed, or Enter would accept an address whose memory is gone.
  LiveProtocols().insert(&block->protocol);
  return block;
}

// Only takes the address off the list and frees nothing. Later calls through the pointer get
// EFI_INVALID_PARAMETER, and null is ignored.
void VgaController::ReleaseProtocol(Protocol* protocol) {
  if (protocol != nullptr) LiveProtocols().erase(&protocol->protocol);
}

EFI_PCI_IO_PROTOCOL* VgaController::PciIo() { return &protocol_->protocol; }

VgaController* VgaController::FromPciIo(EFI_PCI_IO_PROTOCOL* protocol) {
  // Checked before the cast, so a protocol pointer that is not registered here yields null instead
  // of being read as a block.
  if (LiveProtocols().count(protocol) == 0) return nullptr;
  return reinterpret_cast<Protocol*>(protocol)->owner;
}

}  // namespace sim
