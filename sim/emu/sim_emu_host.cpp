#include "sim/emu/sim_emu_host.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "emu/pc_layout.h"
#include "hw/vga.h"
#include "sim/firmware/platform.h"

namespace sim {
namespace {
constexpr char kPoolOwner[] = "the emulated PC (its BIOS data area and POST memory pools)";
}  // namespace

SimEmuHost::SimEmuHost(VgaController& controller)
    : controller_(controller),
      bdf_(emu::MakeBdf(static_cast<uint8_t>(controller.Config().bus), static_cast<uint8_t>(controller.Config().device),
                        static_cast<uint8_t>(controller.Config().function))),
      private_(new uint8_t[emu::layout::kPrivateBytes]()) {
  bus_ = [this](emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t& value) {
    return bdf == emu::MakeBdf(0, HostBridge::kDevice, HostBridge::kFunction) && hostBridge_.Read(offset, bytes, value);
  };
  // What the PC keeps of the firmware's memory, where there is a firmware.
  Platform* platform = Platform::CurrentOrNull();
  if (platform == nullptr) return;
  pools_ = &platform->memory();
  pools_->ReserveLow(emu::layout::kPmmConventionalBase, emu::layout::kPmmConventionalBytes, kPoolOwner);
  pools_->ReserveLow(emu::layout::kEbdaBase, emu::layout::kEbdaBytes, kPoolOwner);
  if (const uint64_t pool = pools_->ReserveBelow4G(emu::layout::kPmmExtendedBytes, kPoolOwner)) {
    extended_ = {reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(pool)), static_cast<uint32_t>(pool),
                 emu::layout::kPmmExtendedBytes};
  }
}

SimEmuHost::~SimEmuHost() {
  Platform* platform = Platform::CurrentOrNull();
  if (extended_.memory != nullptr && platform != nullptr && &platform->memory() == pools_) {
    pools_->Unreserve(extended_.address);
  }
}

bool SimEmuHost::KeepBaseMemoryTaken(uint16_t kib) {
  const uint64_t from = uint64_t(kib) * 1024;
  Platform* platform = Platform::CurrentOrNull();
  if (from >= emu::layout::kEbdaBase || platform == nullptr || &platform->memory() != pools_) return true;
  return pools_->ReserveLow(from, emu::layout::kEbdaBase - from, "the video ROM (base memory it took at 40:13h)");
}

// The private range is tested first, so it hides the firmware's memory at the same addresses. The
// VGA window yields no pointer, since its accesses have to reach the controller.
uint8_t* SimEmuHost::RealModePage(uint32_t page) {
  const uint64_t address = uint64_t(page) * emu::kPageBytes;
  if (address < emu::layout::kPrivateBytes) {
    return private_.get() + address;
  }
  if (address >= vga::kWindowBase && address < vga::kWindowEnd) {
    return nullptr;
  }
  return Memory::Low(address, emu::kPageBytes);
}

// The whole range has to decode; a partly decoded access is refused and value stays as it was.
bool SimEmuHost::Read(uint32_t address, unsigned bytes, uint32_t& value) {
  if (!controller_.DecodesMemory(address, bytes)) {
    ++counters_.refusedMemoryAccesses;
    return false;
  }
  ++counters_.deviceMemoryAccesses;
  value = 0;
  controller_.CpuView().Read(address, &value, bytes);
  return true;
}

bool SimEmuHost::Write(uint32_t address, unsigned bytes, uint32_t value) {
  if (!controller_.DecodesMemory(address, bytes)) {
    ++counters_.refusedMemoryAccesses;
    return false;
  }
  ++counters_.deviceMemoryAccesses;
  controller_.CpuView().Write(address, &value, bytes);
  return true;
}

// VBE's PhysBasePtr has 32 bits: for a frame buffer in a 64-bit BAR above
// 4 GiB a ROM reports the BAR's low half, which the video driver maps to the
// BAR; the clear goes where the driver will draw.
uint32_t SimEmuHost::FillMemory(uint32_t address, uint32_t bytes, uint8_t value) {
  const uint64_t frameBuffer = controller_.FrameBufferAddress();
  std::span<uint8_t> video = controller_.VideoMemory();
  uint64_t at = address;
  if (frameBuffer > 0xFFFFFFFFu && address >= static_cast<uint32_t>(frameBuffer) &&
      address - static_cast<uint32_t>(frameBuffer) < video.size()) {
    at = frameBuffer + (address - static_cast<uint32_t>(frameBuffer));
  }
  if (bytes == 0 || !controller_.DecodesMemory(at, 1)) {
    return 0;
  }
  // As far as the controller decodes (a binary search for the end).
  uint32_t decoded = 1;
  for (uint32_t step = 1u << 31; step != 0; step >>= 1) {
    if (decoded + step <= bytes && controller_.DecodesMemory(at, uint64_t(decoded) + step)) decoded += step;
  }
  bytes = decoded;
  // The frame buffer BAR is plain video memory behind the bus: what lies in
  // it is set in one go, as the bus's stores would have set it (with memory
  // decoding off they would have changed nothing). The rest goes through
  // the controller's bus in pieces, as the processor's stores would arrive.
  uint32_t done = 0;
  if (at >= frameBuffer && at - frameBuffer < video.size()) {
    const uint64_t offset = at - frameBuffer;
    done = static_cast<uint32_t>(std::min<uint64_t>(bytes, video.size() - offset));
    if (controller_.MemoryDecodeOn()) std::memset(video.data() + offset, value, done);
    controller_.MutableCpuCounters().memoryWriteBytes += done;
  }
  constexpr uint32_t kPiece = 4096;
  const std::vector<uint8_t> piece(kPiece, value);
  for (; done < bytes; done += std::min(kPiece, bytes - done)) {
    controller_.CpuView().Write(at + done, piece.data(), std::min(kPiece, bytes - done));
  }
  counters_.filledBytes += bytes;
  return bytes;
}

uint32_t SimEmuHost::In(uint16_t port, unsigned bytes) {
  if (controller_.DecodesPort(port)) {
    return controller_.CpuView().In(port, bytes);
  }
  ++counters_.absentPortReads;
  return emu::WidthMask(bytes);
}

void SimEmuHost::Out(uint16_t port, unsigned bytes, uint32_t value) {
  if (controller_.DecodesPort(port)) {
    controller_.CpuView().Out(port, value, bytes);
  } else {
    ++counters_.absentPortWrites;
    if (port == kDebugConsolePort && bytes == 1 && debugConsole_.size() < kDebugConsoleBytes) {
      debugConsole_.push_back(static_cast<char>(value));
    }
  }
}

bool SimEmuHost::PciConfigRead(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t& value) {
  if (offset + bytes > VgaController::kConfigSpaceSize) return false;
  if (bdf != bdf_) return bus_ && bus_(bdf, offset, bytes, value);
  auto space = controller_.ConfigSpace();
  value = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    value |= uint32_t(space[offset + i]) << (8 * i);
  }
  return true;
}

bool SimEmuHost::PciConfigWrite(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t value) {
  if (bdf != bdf_ || offset + bytes > VgaController::kConfigSpaceSize) {
    return false;
  }
  for (unsigned i = 0; i < bytes; ++i) {
    controller_.ConfigWrite(offset + i, static_cast<uint8_t>(value >> (8 * i)));
  }
  return true;
}

}  // namespace sim
