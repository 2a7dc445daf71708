// A VBE mode set (4F02h) with a linear frame buffer and without BX bit 15
// asks the ROM to clear the frame buffer. ROMs do that one emulated store
// at a time, or one INT 15h block move of a few dozen bytes at a time
// (QEMU's ATI ROM: some 80 instructions per 64 bytes, 4 million for a
// 1024x768 screen), which under an emulator costs seconds. The core makes
// the same mode set with bit 15 set (don't clear) and has the host clear
// the mode's frame buffer, as read from the ROM's own mode information,
// natively. When the mode is not one it can clear so (no linear frame
// buffer, not a packed-pixel or direct-colour model, or a base that is no
// device memory the host knows), the ROM does it all as asked.
#include <cstring>

#include "emu/real_mode_machine.h"
#include "hw/vbe_blocks.h"
#include "hw/video_bios.h"

namespace emu {
namespace {

constexpr uint16_t kDontClear = VBE_MODE_PRESERVE_MEMORY;
constexpr uint16_t kModeNumberMask = VBE_MODE_NUMBER_MASK;

// The mode information block's fields used here.
constexpr uint32_t kAttributesOffset = __builtin_offsetof(VBE_MODE_INFO_BLOCK, ModeAttributes);
constexpr uint32_t kBytesPerScanLineOffset = __builtin_offsetof(VBE_MODE_INFO_BLOCK, BytesPerScanLine);
constexpr uint32_t kYResolutionOffset = __builtin_offsetof(VBE_MODE_INFO_BLOCK, YResolution);
constexpr uint32_t kMemoryModelOffset = __builtin_offsetof(VBE_MODE_INFO_BLOCK, MemoryModel);
constexpr uint32_t kPhysBasePtrOffset = __builtin_offsetof(VBE_MODE_INFO_BLOCK, PhysBasePtr);
constexpr uint32_t kLinBytesPerScanLineOffset = __builtin_offsetof(VBE_MODE_INFO_BLOCK, LinBytesPerScanLine);
constexpr uint16_t kAttributeSupported = VBE_MODE_ATTR_SUPPORTED;
constexpr uint16_t kAttributeLinear = VBE_MODE_ATTR_LINEAR;
constexpr uint8_t kModelPackedPixel = VBE_MEMORY_MODEL_PACKED_PIXEL;
constexpr uint8_t kModelDirectColour = VBE_MEMORY_MODEL_DIRECT_COLOUR;

uint16_t Word(const uint8_t* block, uint32_t offset) {
  return static_cast<uint16_t>(block[offset] | block[offset + 1] << 8);
}
uint32_t Dword(const uint8_t* block, uint32_t offset) {
  return Word(block, offset) | uint32_t(Word(block, offset + 2)) << 16;
}

struct FrameBuffer {
  uint32_t base = 0;
  uint32_t bytes = 0;
};

// The linear frame buffer that clearing the mode means zeroing, or none.
bool ClearableFrameBuffer(const uint8_t* info, FrameBuffer& out) {
  const uint16_t attributes = Word(info, kAttributesOffset);
  const uint8_t model = info[kMemoryModelOffset];
  if ((attributes & (kAttributeSupported | kAttributeLinear)) != (kAttributeSupported | kAttributeLinear) ||
      (model != kModelPackedPixel && model != kModelDirectColour)) {
    return false;
  }
  // VBE 3.0 gives the linear pitch separately; earlier blocks leave it 0.
  const uint32_t pitch = Word(info, kLinBytesPerScanLineOffset) != 0 ? Word(info, kLinBytesPerScanLineOffset)
                                                                     : Word(info, kBytesPerScanLineOffset);
  const uint64_t bytes = uint64_t(pitch) * Word(info, kYResolutionOffset);
  out.base = Dword(info, kPhysBasePtrOffset);
  out.bytes = static_cast<uint32_t>(bytes);
  return bytes != 0 && bytes <= 0xFFFFFFFFu && out.base != 0;
}

void Add(CallResult& total, const CallResult& part) {
  total.instructions += part.instructions;
  total.dataAccesses += part.dataAccesses;
  total.portAccesses += part.portAccesses;
  total.modelPortAccesses += part.modelPortAccesses;
  total.nanoseconds += part.nanoseconds;
  total.services += part.services;
  // Each call put back what it left changed; the earlier call's figures
  // stand for a register both changed.
  for (unsigned index = 0; index < kBarRegisters; ++index) {
    if ((part.bars.registers & 1u << index) == 0) continue;
    if ((total.bars.registers & 1u << index) == 0) {
      total.bars.left[index] = part.bars.left[index];
      total.bars.restored[index] = part.bars.restored[index];
    }
  }
  total.bars.registers = static_cast<uint8_t>(total.bars.registers | part.bars.registers);
}

}  // namespace

bool RealModeMachine::ClearsLinearFrameBuffer(uint8_t vector, const Registers& regs) const {
  const uint16_t bx = Low16(regs.ebx);
  return vector == vector::kVideo && Low16(regs.eax) == VBE_SET_MODE && (bx & VBE_MODE_LINEAR_FRAME_BUFFER) != 0 &&
         (bx & kDontClear) == 0;
}

CallResult RealModeMachine::SetVbeModeClearedByHost(Registers& regs) {
  const uint32_t entry = Vector(vector::kVideo);
  const uint16_t segment = static_cast<uint16_t>(entry >> 16);
  const uint16_t offset = static_cast<uint16_t>(entry);
  const uint16_t bx = Low16(regs.ebx);

  // What the ROM says of the mode, in the core's scratch buffer.
  std::memset(pages_[0] + layout::kScratch, 0, layout::kScratchBytes);
  Registers query;
  query.eax = VBE_GET_MODE_INFO;
  query.ecx = bx & kModeNumberMask;
  query.es = static_cast<uint16_t>(layout::kScratch >> 4);
  query.edi = layout::kScratch & 0xF;
  CallResult total = Run(segment, offset, query, true);
  FrameBuffer frame;
  if (!total.Ok() || Low16(query.eax) != VBE_RETURN_SUCCESS ||
      !ClearableFrameBuffer(pages_[0] + layout::kScratch, frame)) {
    CallResult set = Run(segment, offset, regs, true);
    Add(set, total);
    return set;
  }

  Registers kept = regs;
  regs.ebx = WithLow16(regs.ebx, bx | kDontClear);
  CallResult set = Run(segment, offset, regs, true);
  Add(set, total);
  if (!set.Ok()) {
    regs = kept;  // a failed call leaves the caller's registers as they were
    return set;
  }
  if (Low16(regs.ebx) == (bx | kDontClear)) {
    regs.ebx = WithLow16(regs.ebx, bx);  // the caller sees its own BX back
  }
  if (Low16(regs.eax) != VBE_RETURN_SUCCESS) {
    return set;  // the ROM refused the mode: nothing to clear
  }
  // A frame buffer that runs past the card's memory (a ROM may list modes
  // larger than the card) is cleared as far as the memory goes, which is
  // all the ROM's own clear could reach.
  if (host_.FillMemory(frame.base, frame.bytes, 0) == 0) {
    // Not device memory the host knows: the ROM clears it as asked.
    regs = kept;
    CallResult again = Run(segment, offset, regs, true);
    Add(again, set);
    return again;
  }
  return set;
}

}  // namespace emu
