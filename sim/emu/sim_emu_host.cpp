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
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
uint32_t Ones(unsigned bytes) { return bytes >= 4 ? kAllOnes : (1u << (8 * bytes)) - 1; }
}  // namespace

SimEmuHost::SimEmuHost(VgaController& controller)
    : controller_(controller),
      bdf_(emu::MakeBdf(static_cast<uint8_t>(controller.Config().bus), static_cast<uint8_t>(controller.Config().device),
                        static_cast<uint8_t>(controller.Config().function))),
      private_(new uint8_t[emu::layout::kPrivateBytes]()) {}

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

uint32_t SimEmuHost::FillMemory(uint32_t address, uint32_t bytes, uint8_t value) {
  if (bytes == 0 || !controller_.DecodesMemory(address, 1)) {
    return 0;
  }
  // As far as the controller decodes (a binary search for the end).
  uint32_t decoded = 1;
  for (uint32_t step = 1u << 31; step != 0; step >>= 1) {
    if (decoded + step <= bytes && controller_.DecodesMemory(address, uint64_t(decoded) + step)) decoded += step;
  }
  bytes = decoded;
  // The frame buffer BAR is plain video memory behind the bus: what lies in
  // it is set in one go, as the bus's stores would have set it (with memory
  // decoding off they would have changed nothing). The rest goes through
  // the controller's bus in pieces, as the processor's stores would arrive.
  const uint64_t frameBuffer = controller_.FrameBufferAddress();
  std::span<uint8_t> video = controller_.VideoMemory();
  uint32_t done = 0;
  if (address >= frameBuffer && address - frameBuffer < video.size()) {
    const uint64_t at = address - frameBuffer;
    done = static_cast<uint32_t>(std::min<uint64_t>(bytes, video.size() - at));
    if (controller_.MemoryDecodeOn()) std::memset(video.data() + at, value, done);
    controller_.MutableCpuCounters().memoryWriteBytes += done;
  }
  constexpr uint32_t kPiece = 4096;
  const std::vector<uint8_t> piece(kPiece, value);
  for (; done < bytes; done += std::min(kPiece, bytes - done)) {
    controller_.CpuView().Write(uint64_t(address) + done, piece.data(), std::min(kPiece, bytes - done));
  }
  counters_.filledBytes += bytes;
  return bytes;
}

uint32_t SimEmuHost::In(uint16_t port, unsigned bytes) {
  if (controller_.DecodesPort(port)) {
    return controller_.CpuView().In(port, bytes);
  }
  ++counters_.absentPortReads;
  return Ones(bytes);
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
  if (bdf != bdf_ || offset + bytes > VgaController::kConfigSpaceSize) {
    return false;
  }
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
