// The VGA core's register file and its memory pipeline: CPU address to
// planes (chain 4, odd/even, planar), the latches, the four write modes
// with set/reset, rotation, logical function and bit mask, and the two
// read modes with colour compare.
#include "sim/hw/vga_core.h"

#include <stdexcept>

namespace sim {

namespace {

using vga::Port;

// Rotates right: bits leaving at the bottom come back at the top. Rotate(0x81, 1) ors 0x40 with
// the low byte of 0x81 << 7, which is 0x80, and gives 0xC0.
constexpr uint8_t Rotate(uint8_t value, unsigned count) {
  count &= 7;
  return count == 0 ? value : static_cast<uint8_t>((value >> count) | (value << (8 - count)));
}

// Spreads one plane's bit over a whole byte, so that eight pixels are handled at once: for bits
// 0x05, plane 2 gives 0xFF and plane 1 gives 0x00.
constexpr uint8_t Expand(uint8_t bits, unsigned plane) { return (bits >> plane) & 1 ? 0xFF : 0x00; }

constexpr uint16_t P(Port port) { return static_cast<uint16_t>(port); }

struct MemoryMap {
  uint64_t base;
  uint64_t size;
};
// Indexed by the two-bit memory map select, so the order of the entries is the register's
// encoding. The first window is 128 KiB, twice a plane: without chaining, its upper half reaches
// the same plane bytes as the lower, because Plane and SetPlane wrap the offset.
constexpr MemoryMap kMemoryMaps[4] = {{0xA0000, 0x20000}, {0xA0000, 0x10000}, {0xB0000, 0x8000}, {0xB8000, 0x8000}};

}  // namespace

// Plane and SetPlane index the span without a check of their own and rely on this one: their
// highest index is (0xFFFF << 2) | 3, the last byte of kPlaneMemory.
VgaCore::VgaCore(std::span<uint8_t> planeMemory) : planes_(planeMemory) {
  if (planes_.size() < kPlaneMemory) {
    throw std::invalid_argument("VgaCore: plane memory must hold four 64 KiB planes");
  }
}

// The CRTC and input status 1 answer at one address set at a time. The set not selected matches
// nothing in the switches of In and Out either, so it reads 0xFF and its writes are dropped.
bool VgaCore::IsCrtcPort(uint16_t port, Port mono, Port color) const {
  return port == P((misc_ & vga::misc::kColorIo) ? color : mono);
}

// ---- Ports ----

uint8_t VgaCore::In(uint16_t port) {
  if (IsCrtcPort(port, Port::CrtcIndexMono, Port::CrtcIndexColor)) return crtcIndex_;
  if (IsCrtcPort(port, Port::CrtcDataMono, Port::CrtcDataColor)) {
    // The index is stored as written, without a mask, so it has to be checked before each array
    // access; a register beyond the last reads 0.
    return crtcIndex_ < vga::kCrtcCount ? crtc_[crtcIndex_] : 0;
  }
  // Must come through InputStatus1() even if the value is not wanted, because the read also resets
  // the attribute flip-flop.
  if (IsCrtcPort(port, Port::InputStatus1Mono, Port::InputStatus1Color)) return InputStatus1();
  switch (static_cast<Port>(port)) {
    case Port::AttributeIndexData: return attrIndex_;
    case Port::AttributeDataRead: return Attr(attrIndex_ & vga::attr::kIndexMask);
    case Port::MiscOutputWrite: return 0x00;  // input status 0: no interrupt, no switch sense
    case Port::SequencerIndex: return seqIndex_;
    case Port::SequencerData: return seqIndex_ < vga::kSeqCount ? seq_[seqIndex_] : 0;
    case Port::DacPelMask: return pelMask_;
    case Port::DacReadIndex: return dacReading_ ? 0x03 : 0x00;  // DAC state
    case Port::DacWriteIndex: return dacWriteIndex_;
    // Reading has a side effect: each read steps to the next colour component.
    case Port::DacData: return DacRead();
    case Port::FeatureControlRead: return featureControl_;
    case Port::MiscOutputRead: return misc_;
    case Port::GraphicsIndex: return gcIndex_;
    case Port::GraphicsData: return gcIndex_ < vga::kGcCount ? gc_[gcIndex_] : 0;
    default: return 0xFF;
  }
}

void VgaCore::Out(uint16_t port, uint8_t value) {
  if (IsCrtcPort(port, Port::CrtcIndexMono, Port::CrtcIndexColor)) {
    crtcIndex_ = value;
    return;
  }
  if (IsCrtcPort(port, Port::CrtcDataMono, Port::CrtcDataColor)) {
    CrtcWrite(value);
    return;
  }
  if (IsCrtcPort(port, Port::InputStatus1Mono, Port::InputStatus1Color)) {
    featureControl_ = value;
    return;
  }
  switch (static_cast<Port>(port)) {
    case Port::AttributeIndexData: AttributeWrite(value); break;
    case Port::MiscOutputWrite: misc_ = value; break;
    case Port::SequencerIndex: seqIndex_ = value; break;
    case Port::SequencerData:
      if (seqIndex_ < vga::kSeqCount) seq_[seqIndex_] = value;
      break;
    case Port::DacPelMask: pelMask_ = value; break;
    case Port::DacReadIndex:
      dacReadIndex_ = value;
      // Reads and writes share one component counter, so setting either index restarts at red and
      // abandons a half-finished triple. dacReading_ only feeds the state port; DacRead and
      // DacWrite do not consult it.
      dacComponent_ = 0;
      dacReading_ = true;
      break;
    case Port::DacWriteIndex:
      dacWriteIndex_ = value;
      dacComponent_ = 0;
      dacReading_ = false;
      break;
    case Port::DacData: DacWrite(value); break;
    case Port::GraphicsIndex: gcIndex_ = value; break;
    case Port::GraphicsData:
      if (gcIndex_ < vga::kGcCount) gc_[gcIndex_] = value;
      break;
    default: break;  // 0x3C1 and the rest: not written
  }
}

uint8_t VgaCore::InputStatus1() {
  // The next write to 0x3C0 is now an index, whatever came before. Software reads this port first
  // to get the index/data order into a known state.
  attrFlipFlopData_ = false;
  // Each read moves the beam on: retrace and display-disabled alternate, so
  // code that waits for a retrace edge always sees one.
  ++retracePhase_;
  // The first read after construction makes the phase 1 and returns 0x09, the second returns 0x00,
  // and so on in turn.
  return (retracePhase_ & 1) ? (vga::status1::kVerticalRetrace | vga::status1::kDisplayDisabled) : 0x00;
}

// One port takes index and data in turn, and attrFlipFlopData_ remembers which is due.
// InputStatus1() is the other place that changes it.
void VgaCore::AttributeWrite(uint8_t value) {
  if (!attrFlipFlopData_) {
    attrIndex_ = value & (vga::attr::kIndexMask | vga::attr::kPaletteAddressSource);
    attrFlipFlopData_ = true;
    return;
  }
  // Flipped before the range check, so that a data write to a register that does not exist still
  // uses up its turn and the next write is an index again.
  attrFlipFlopData_ = false;
  const uint8_t index = attrIndex_ & vga::attr::kIndexMask;
  if (index >= vga::kAttrCount) return;
  // Palette registers, below index 0x10, keep six bits, so 0xFF is stored as 0x3F; the registers
  // from ModeControl up keep the whole byte.
  attr_[index] = index < static_cast<uint8_t>(vga::Attr::ModeControl) ? (value & vga::attr::kPaletteMask) : value;
}

void VgaCore::CrtcWrite(uint8_t value) {
  if (crtcIndex_ >= vga::kCrtcCount) return;
  // The protect bit sits in register 0x11, outside the locked range 0 to 7, so software can still
  // clear it while the lock is on.
  const bool locked = (crtc_[static_cast<unsigned>(vga::Crtc::VerticalRetraceEnd)] & vga::crtc::kProtect) != 0;
  if (locked && crtcIndex_ <= static_cast<uint8_t>(vga::Crtc::Overflow)) {
    // Protected: only the line compare bit 8 of the overflow register.
    if (crtcIndex_ == static_cast<uint8_t>(vga::Crtc::Overflow)) {
      uint8_t& overflow = crtc_[crtcIndex_];
      // With 0x42 stored, a locked write of 0xFF gives 0x52: bit 4 is taken from the value, the
      // rest stays.
      overflow = (overflow & ~vga::crtc::kOverflowLineCompare8) | (value & vga::crtc::kOverflowLineCompare8);
    }
    return;
  }
  crtc_[crtcIndex_] = value;
}

// Components gather in dacPending_ and reach the palette together on the third write, so an
// unfinished triple never shows in dac_.
void VgaCore::DacWrite(uint8_t value) {
  dacPending_[dacComponent_] = dac8Bit_ ? value : (value & vga::kDacMask6);
  if (++dacComponent_ == 3) {
    dac_[dacWriteIndex_] = dacPending_;
    // The 8-bit index wraps from 255 to 0, which keeps it inside the 256 entries.
    ++dacWriteIndex_;
    dacComponent_ = 0;
  }
}

// Returns the component as stored, without scaling it to the current 6-bit or 8-bit setting, and
// moves to the next entry after the third read.
uint8_t VgaCore::DacRead() {
  const uint8_t value = dac_[dacReadIndex_][dacComponent_];
  if (++dacComponent_ == 3) {
    ++dacReadIndex_;
    dacComponent_ = 0;
  }
  return value;
}

// ---- Memory ----

bool VgaCore::Decodes(uint64_t address) const {
  if (!(misc_ & vga::misc::kRamEnable)) return false;
  const MemoryMap& map = kMemoryMaps[(Gc(vga::Gc::Miscellaneous) >> vga::gc::kMemoryMapShift) & 3];
  return address >= map.base && address < map.base + map.size;
}

// Chain 4: the low two address bits pick the plane, and each plane holds
// every fourth byte (the CRTC scans them in double-word mode). Odd/even:
// address bit 0 picks the plane pair 0/2 or 1/3, the plane offset is even.
VgaCore::Target VgaCore::Address(uint32_t windowOffset, bool forWrite) const {
  const uint8_t memoryMode = Seq(vga::Seq::MemoryMode);
  const uint8_t mapMask = Seq(vga::Seq::MapMask) & 0x0F;
  const unsigned readMap = Gc(vga::Gc::ReadMapSelect) & 3;
  // Tested first, so chain 4 overrides both odd/even and the read map. Window offset 0x1236 gives
  // plane 2 at offset 0x1234, and the write still needs map mask bit 2.
  if (memoryMode & vga::seq::kMemChain4) {
    const unsigned plane = windowOffset & 3;
    return {static_cast<uint8_t>(mapMask & (1u << plane)), windowOffset & ~3u, plane};
  }
  // Writes take odd/even from the sequencer, where a set bit turns it off; reads take it from the
  // graphics controller, where a set bit turns it on. The two can therefore disagree.
  const bool oddEven =
      forWrite ? !(memoryMode & vga::seq::kMemOddEvenOff) : (Gc(vga::Gc::GraphicsMode) & vga::gc::kHostOddEven) != 0;
  if (oddEven) {
    const unsigned odd = windowOffset & 1;
    // Mask 0x05 is planes 0 and 2, 0x0A is planes 1 and 3. Offset 3 with read map 2 reads plane 3
    // at offset 2: the read map keeps its upper bit, the address supplies the lower.
    return {static_cast<uint8_t>(mapMask & (odd ? 0x0A : 0x05)), windowOffset & ~1u, (readMap & 2) | odd};
  }
  return {mapMask, windowOffset, readMap};
}

uint8_t VgaCore::Read(uint64_t address) {
  if (!Decodes(address)) return 0xFF;
  const MemoryMap& map = kMemoryMaps[(Gc(vga::Gc::Miscellaneous) >> vga::gc::kMemoryMapShift) & 3];
  const Target target = Address(static_cast<uint32_t>(address - map.base), false);
  // All four latches load in either read mode, since a later Write merges with them.
  for (unsigned p = 0; p < kPlanes; ++p) latch_[p] = Plane(p, target.offset);
  if (!(Gc(vga::Gc::GraphicsMode) & vga::gc::kReadMode1)) return latch_[target.readPlane];
  // Read mode 1: a 1 for each pixel whose colour matches the colour compare
  // register in the planes that colour don't care selects.
  const uint8_t compare = Gc(vga::Gc::ColorCompare);
  const uint8_t care = Gc(vga::Gc::ColorDontCare);
  // Starts as all matching, so a colour don't care of 0 returns 0xFF whatever the planes hold.
  uint8_t result = 0xFF;
  for (unsigned p = 0; p < kPlanes; ++p) {
    // Inverted XOR leaves a 1 where the bits agree: latch 0xF0 against a compare bit of 1 gives
    // 0xF0, against 0 gives 0x0F.
    if ((care >> p) & 1) result &= static_cast<uint8_t>(~(latch_[p] ^ Expand(compare, p)));
  }
  return result;
}

uint8_t VgaCore::Alu(uint8_t data, uint8_t latch) const {
  switch (static_cast<vga::gc::Function>((Gc(vga::Gc::DataRotate) >> vga::gc::kFunctionShift) & 3)) {
    case vga::gc::Function::And: return data & latch;
    case vga::gc::Function::Or: return data | latch;
    case vga::gc::Function::Xor: return data ^ latch;
    case vga::gc::Function::Replace: break;
  }
  return data;
}

// Computes the byte for each plane without storing anything. The latches come from the last
// decoded Read, not from the address being written, so software that wants to keep pixels reads
// the address first.
std::array<uint8_t, 4> VgaCore::WriteMode(uint8_t value) const {
  const unsigned mode = Gc(vga::Gc::GraphicsMode) & vga::gc::kWriteModeMask;
  if (mode == 1) return latch_;  // the latches as they are; bit mask not applied
  const uint8_t rotated = Rotate(value, Gc(vga::Gc::DataRotate) & vga::gc::kRotateCountMask);
  const uint8_t setReset = Gc(vga::Gc::SetReset);
  const uint8_t enableSetReset = Gc(vga::Gc::EnableSetReset);
  uint8_t bitMask = Gc(vga::Gc::BitMask);
  // In mode 3 the rotated CPU byte narrows the bit mask, and the colour comes from set/reset with
  // its enable register ignored.
  if (mode == 3) bitMask &= rotated;
  std::array<uint8_t, 4> out{};
  for (unsigned p = 0; p < kPlanes; ++p) {
    uint8_t data = rotated;
    if (mode == 0 && ((enableSetReset >> p) & 1)) data = Expand(setReset, p);
    // Mode 2 takes the low four bits of the unrotated CPU byte as a colour, one bit for each
    // plane.
    if (mode == 2) data = Expand(value, p);
    if (mode == 3) data = Expand(setReset, p);
    data = Alu(data, latch_[p]);
    // The mask applies after the logical function, so masked-off bits keep the latch untouched.
    // Data 0xFF, mask 0x0F and latch 0xA0 give 0xAF.
    out[p] = static_cast<uint8_t>((data & bitMask) | (latch_[p] & ~bitMask));
  }
  return out;
}

void VgaCore::Write(uint64_t address, uint8_t value) {
  if (!Decodes(address)) return;
  const MemoryMap& map = kMemoryMaps[(Gc(vga::Gc::Miscellaneous) >> vga::gc::kMemoryMapShift) & 3];
  const Target target = Address(static_cast<uint32_t>(address - map.base), true);
  const std::array<uint8_t, 4> data = WriteMode(value);
  for (unsigned p = 0; p < kPlanes; ++p) {
    // The plane mask applies in every write mode, latch copies in mode 1 included.
    if ((target.planeMask >> p) & 1) SetPlane(p, target.offset, data[p]);
  }
}

}  // namespace sim
