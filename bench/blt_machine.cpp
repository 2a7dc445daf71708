/*
 * Builds a simulated machine around one driver build, starts and connects the driver, and brings
 * its Graphics Output Protocol into the requested mode. One holder keeps the current machine, so
 * successive cases for the same build and mode share it. PCI traffic is counted in two places, the
 * controller's log and the write stub's own totals, and Counts adds them up. The stub replaces a
 * function pointer inside the controller's protocol, so it has to be taken out while the machine
 * still exists.
 */
#include "bench/blt_machine.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "driver/binding.h"
#include "sim/pe/machine_image.h"

namespace bench {
namespace {

// Function-local, so the holder is created on first use. It would otherwise live until static
// destruction, which is why Release empties it earlier.
std::unique_ptr<BltMachine>& Current() {
  static std::unique_ptr<BltMachine> current;
  return current;
}

// What the stub for Mem.Write was handed since the last reset.
PciCounts gStubbed;

// The low two bits of the width are the log2 of the element size, for the FIFO and fill variants
// as well. A Uint32 write (width 2) of 640 elements therefore adds 640 << 2 = 2560 bytes. The
// totals are global because the protocol's signature carries no pointer to the BltMachine.
EFI_STATUS EFIAPI CountingWrite(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8, UINT64, UINTN count,
                                VOID*) {
  gStubbed.calls++;
  gStubbed.memWriteCalls++;
  gStubbed.frameBufferBytes += uint64_t(count) << (width & 3);
  return EFI_SUCCESS;
}

std::string Hex(EFI_STATUS status) {
  std::ostringstream text;
  text << "0x" << std::hex << status;
  return text.str();
}

}  // namespace

const char* BuildKey(Build build) {
  switch (build) {
    case Build::Host: return "host";
    case Build::Image: return "image";
    case Build::ImageIntegerOnly: return "image_int";
  }
  return "?";
}

const char* BuildTitle(Build build) {
  switch (build) {
    case Build::Host: return "host (GCC)";
    case Build::Image: return "LegacyVideo.efi";
    case Build::ImageIntegerOnly: return "LegacyVideoIntegerOnly.efi";
  }
  return "?";
}

std::filesystem::path ImagePath(Build build) {
  switch (build) {
    case Build::Host: return {};
    case Build::Image: return LEGACY_VIDEO_EFI;
    case Build::ImageIntegerOnly: return LEGACY_VIDEO_INTEGER_ONLY_EFI;
  }
  return {};
}

// The returned reference is valid only until a call with another build or mode, or Release. If the
// constructor throws, the holder has already been emptied, so the next call starts afresh.
BltMachine& BltMachine::For(Build build, Mode mode) {
  std::unique_ptr<BltMachine>& current = Current();
  if (!current || current->build_ != build || !(current->mode_ == mode)) {
    current.reset();  // one platform at a time
    current.reset(new BltMachine(build, mode));
  }
  return *current;
}

void BltMachine::Release() { Current().reset(); }

BltMachine::BltMachine(Build build, Mode mode) : build_(build), mode_(mode) {
  sim::MachineOptions options;
  // Set before the driver starts, because the platform takes its options at construction. With
  // bits 0 VBE is off and no mode is set further down: the driver's own starting mode is used.
  options.platform.vbeEnabled = mode.bits != 0;
  machine_ = std::make_unique<sim::Machine>(std::move(options));
  Display().Log().SetDetailed(false);
  EFI_STATUS status;
  if (build == Build::Host) {
    status = machine_->LoadDriver(LegacyVideoEntryPoint);
  } else {
    sim::ImageStart start = sim::LoadDriverImage(*machine_, ImagePath(build));  // throws sim::PeError
    image_ = std::move(start.image);
    status = start.status;
    if (std::getenv("BLT_BENCH_PERF_MAP") != nullptr) WritePerfMap(*image_, ImagePath(build));
  }
  if (EFI_ERROR(status)) throw std::runtime_error(std::string(BuildTitle(build)) + ": entry point " + Hex(status));
  if (EFI_ERROR(machine_->ConnectAll()))
    throw std::runtime_error(std::string(BuildTitle(build)) + ": no driver started");
  gop_ = machine_->Gop(0);
  if (gop_ == nullptr) throw std::runtime_error(std::string(BuildTitle(build)) + ": no Graphics Output Protocol");
  if (mode.bits != 0) SetMode(mode);
}

// The real Mem.Write goes back first, since reaching it needs the machine and the driver should
// stop against the real protocol. DisconnectAll then runs while the image's code is still mapped.
BltMachine::~BltMachine() {
  StubFrameBufferWrites(false);
  if (machine_) machine_->DisconnectAll();
  machine_.reset();
}

// The first listed mode of the geometry whose scan-out has the depth.
void BltMachine::SetMode(Mode mode) {
  for (UINT32 number = 0; number < gop_->Mode->MaxMode; number++) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    if (EFI_ERROR(gop_->QueryMode(gop_, number, &size, &info))) continue;
    // Evaluated before FreePool, because info is a pool buffer that the caller owns and must not
    // read once freed.
    const bool geometry = info->HorizontalResolution == mode.width && info->VerticalResolution == mode.height;
    machine_->platform().BootServices()->FreePool(info);
    if (!geometry || EFI_ERROR(gop_->SetMode(gop_, number))) continue;
    // The depth is checked on the live scan-out, so a candidate has to be set before it can be
    // rejected. A request for 16 bits may pass through a 32-bit mode of the same size on its way.
    if (Display().CurrentScanout().bpp == mode.bits) return;
  }
  throw std::runtime_error("no " + std::to_string(mode.width) + "x" + std::to_string(mode.height) + "x" +
                           std::to_string(mode.bits) + " mode");
}

void BltMachine::ResetCounters() {
  Display().Log().Clear();
  gStubbed = {};
}

// Calls taken by the stub do not go on to the real Mem.Write, so adding its totals to the log's
// counts no write twice.
PciCounts BltMachine::Counts() {
  const sim::PciAccessLog& log = Display().Log();
  const sim::PciOpCounter& writes = log.Counter(sim::PciOp::MemWrite);
  return {log.TotalCalls() + gStubbed.calls, writes.calls + gStubbed.memWriteCalls,
          writes.bytes + gStubbed.frameBufferBytes};
}

// A non-null realWrite_ means the stub is in place. Testing it makes repeated calls harmless: a
// second switch-on would otherwise save CountingWrite as the real function and lose the original.
void BltMachine::StubFrameBufferWrites(bool on) {
  if (!machine_) return;
  EFI_PCI_IO_PROTOCOL* pciIo = PciIo();
  if (on && realWrite_ == nullptr) {
    realWrite_ = pciIo->Mem.Write;
    pciIo->Mem.Write = CountingWrite;
  } else if (!on && realWrite_ != nullptr) {
    pciIo->Mem.Write = realWrite_;
    realWrite_ = nullptr;
  }
}

bool WritePerfMap(const sim::LoadedImage& image, const std::filesystem::path& imageFile) {
  std::filesystem::path mapFile = imageFile;
  mapFile.replace_extension(".map");
  std::ifstream in(mapFile);
  if (!in) return false;
  // lld-link's map: "Preferred load address is <hex>", then one line per
  // symbol: section:offset, name, preferred address, object.
  uint64_t preferred = 0;
  std::map<uint64_t, std::string> symbols;  // by RVA
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first, name, address;
    if (line.find("Preferred load address is") != std::string::npos) {
      preferred = std::stoull(line.substr(line.rfind(' ') + 1), nullptr, 16);
      continue;
    }
    // Keeps symbols of section 0001 only. The first word must look like 0001:00000010, which is 4
    // + 1 + 8 = 13 characters, and the address must be 16 hex digits; headings and other lines
    // fail these tests.
    if (!(words >> first >> name >> address) || first.size() != 13 || first.substr(0, 4) != "0001" ||
        address.size() != 16 || !std::all_of(address.begin(), address.end(), ::isxdigit)) {
      continue;
    }
    // With a preferred base of 0x180000000, address 0x180001010 becomes RVA 0x1010. Of several
    // symbols at one address, the last one read gives the name.
    symbols[std::stoull(address, nullptr, 16) - preferred] = name;
  }
  const auto base = reinterpret_cast<uint64_t>(image.Protocol().ImageBase);
  std::ofstream out("/tmp/perf-" + std::to_string(getpid()) + ".map", std::ios::app);
  for (auto it = symbols.begin(); it != symbols.end(); ++it) {
    auto next = std::next(it);
    // The map has no sizes, so a symbol extends to the next one: 0x1010 followed by 0x1050 gets
    // 0x40 bytes. The last extends to the end of the image.
    const uint64_t end = next == symbols.end() ? image.Protocol().ImageSize : next->first;
    out << std::hex << base + it->first << ' ' << end - it->first << ' ' << it->second << '\n';
  }
  return true;
}

}  // namespace bench
