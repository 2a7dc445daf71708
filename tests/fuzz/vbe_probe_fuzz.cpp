// The driver on the simulated machine behind a video BIOS whose VBE answers
// come from the input: the controller information block and the mode list
// it points to, each ModeInfoBlock, the DDC answers, the result of the mode
// set, and the platform's setup variable.
//
// After the driver has started, a GOP consumer queries every mode and runs
// the input's steps (QueryMode, SetMode, small Blts); then the controller is
// disconnected. Rules checked, besides the sanitizers:
//   - the platform records no violation and no leak, and no interface left
//     on a handle points into released memory;
//   - an EDID is published exactly when the read succeeded with a block
//     that has the EDID header and a good checksum, and the DDC record
//     carries the block as it came back;
//   - a mode that SetMode sets is one a consumer can draw: 24 or 32 bits,
//     non-empty colour fields inside the pixel, a frame buffer inside one of
//     the controller's memory BARs, and a pixel pitch that describes the
//     scan line exactly unless the mode is Blt-only;
//   - a Blt that returns EFI_SUCCESS had none of its PCI I/O accesses fail;
//   - every GOP call returns at TPL_APPLICATION.
#include <cstring>
#include <memory>

#include "device/legacy_video.h"
#include "driver/binding.h"
#include "efi/protocols/edid.h"
#include "efi/protocols/legacy_video_records.h"
#include "efi/setup_variable.h"
#include "hw/vbe_blocks.h"
#include "sim/bios/video_bios.h"
#include "sim/firmware/scripted_bios.h"
#include "sim/machine/interface_audit.h"
#include "sim/machine/machine.h"
#include "tests/fuzz/blt_call.h"
#include "tests/fuzz/finding.h"
#include "tests/fuzz/probe_card.h"
#include "tests/fuzz/probe_script.h"

namespace fuzz {
namespace {

constexpr uint16_t kVbeOk = VBE_RETURN_SUCCESS;
constexpr uint16_t kVbeFailed = VBE_RETURN_FAILED;
constexpr uint16_t kLinearFrameBufferBit = 0x4000;
constexpr uint64_t kBiosDataAreaEnd = 0x500;
constexpr uint8_t kEdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Blts stay small: the rules they check do not depend on the size, and a
// run should cost milliseconds.
constexpr uint64_t kMaxBltPixels = 4096;
constexpr uint64_t kMaxBltBufferBytes = 1ull << 20;

uint64_t EsDi(const EFI_IA32_REGISTER_SET& regs) { return uint64_t(regs.X.ES) * 16 + regs.X.DI; }

// Writes `bytes` at a real-mode linear address, where memory exists there.
void WriteLow(uint64_t linear, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); i++) {
    if (uint8_t* at = sim::Memory::Low(linear + i)) {
      *at = bytes[i];
    }
  }
}

void WriteList(uint64_t linear, const std::vector<ListRun>& runs, uint64_t end) {
  for (const ListRun& run : runs) {
    for (uint32_t n = 0; n < run.repeat && linear + 2 <= end; n++, linear += 2) {
      const uint8_t word[2] = {uint8_t(run.mode), uint8_t(run.mode >> 8)};
      WriteLow(linear, word);
    }
  }
}

uint32_t ReadLow32(uint64_t linear) {
  uint32_t value = 0;
  for (unsigned i = 0; i < 4; i++) {
    if (const uint8_t* at = sim::Memory::Low(linear + i)) {
      value |= uint32_t(*at) << (8 * i);
    }
  }
  return value;
}

const ModeAnswer* AnswerFor(const ProbeScript& script, uint16_t number) {
  for (const ModeAnswer& answer : script.modes) {
    if (answer.number == number) {
      return &answer;
    }
  }
  return nullptr;
}

void WriteLow32(uint64_t linear, uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  WriteLow(linear, bytes);
}

// The simulated machine has no memory from the end of the BIOS data area to
// 64 KiB (the host cannot map it), where a real one has conventional memory
// that the driver may read. A mode list pointer that lands there is moved
// 64 KiB up, onto memory that exists; pointers into the interrupt vector
// table and the BIOS data area stay as the input has them.
uint32_t RepresentableListPointer(uint32_t pointer) {
  const uint64_t linear = uint64_t(pointer >> 16) * 16 + (pointer & 0xFFFF);
  if (linear >= kBiosDataAreaEnd && linear < sim::Memory::kLowBase) {
    return pointer + (uint32_t(sim::Memory::kLowBase >> 4) << 16);
  }
  return pointer;
}

// What the driver's buffers held after the BIOS's last 4F00h answer.
struct Answered {
  std::array<uint8_t, sizeof(VBE_INFO_BLOCK)> info{};
};

// The VBE functions as the script answers them.
void Script(sim::ScriptedBios& bios, const ProbeScript& script, Answered& answered) {
  bios.On(0x4F00, [&script, &answered](EFI_IA32_REGISTER_SET& regs) {
    const uint64_t block = EsDi(regs);
    const uint64_t modePointer = block + offsetof(VBE_INFO_BLOCK, VideoModePtr);
    WriteLow(block, script.info);
    WriteLow32(modePointer, RepresentableListPointer(ReadLow32(modePointer)));
    switch (script.placement) {
      case ListPlacement::AtModePointer: {
        uint32_t pointer = ReadLow32(modePointer);
        WriteList(uint64_t(pointer >> 16) * 16 + (pointer & 0xFFFF), script.list, sim::BuiltinVideoBios::kRealModeEnd);
        break;
      }
      case ListPlacement::InCallerBlock: {
        uint16_t offset = script.listOffset % sizeof(VBE_INFO_BLOCK);
        WriteLow32(modePointer, uint32_t(regs.X.ES) << 16 | uint16_t(regs.X.DI + offset));
        WriteList(block + offset, script.list, block + sizeof(VBE_INFO_BLOCK));
        break;
      }
      case ListPlacement::Nowhere: break;
    }
    // The list may have been written over the pointer itself.
    WriteLow32(modePointer, RepresentableListPointer(ReadLow32(modePointer)));
    for (size_t i = 0; i < answered.info.size(); i++) {
      const uint8_t* at = sim::Memory::Low(block + i);
      answered.info[i] = at != nullptr ? *at : 0;
    }
    regs.X.AX = script.infoAx;
  });
  bios.On(0x4F01, [&script](EFI_IA32_REGISTER_SET& regs) {
    const ModeAnswer* answer = AnswerFor(script, regs.X.CX);
    if (answer == nullptr) {
      regs.X.AX = kVbeFailed;
      return;
    }
    WriteLow(EsDi(regs), answer->block);
    regs.X.AX = answer->ax;
  });
  bios.On(0x4F02, [&script](EFI_IA32_REGISTER_SET& regs) { regs.X.AX = script.setModeAx; });
  bios.On(0x4F15, [&script](EFI_IA32_REGISTER_SET& regs) {
    if (regs.H.BL == 0x01) {
      WriteLow(EsDi(regs), script.edid);
      regs.X.AX = script.edidAx;
    } else if (regs.H.BL == 0x00) {
      regs.X.AX = script.capabilitiesAx;
      regs.H.BL = script.capabilitiesBl;
    }
  });
}

// The card's option ROM: the script answers every VBE function. The VGA
// BIOS functions (mode 12h for the VGA back-end, text mode 3 and its font at
// teardown) return without doing anything: the rules checked here do not
// depend on what the VGA core shows, and setting a VGA mode costs the
// simulated machine more than all the rest of a run.
class ScriptedRomCode final : public sim::OptionRomCode {
 public:
  ScriptedRomCode(const ProbeScript& script, Answered& answered) { Script(bios_, script, answered); }
  bool Initialize(uint64_t) override { return true; }
  sim::VideoBios& Int10Handler() override { return bios_; }

 private:
  sim::ScriptedBios bios_;
};

// The block as the driver's buffer holds it after the BIOS wrote `bytes`
// into it: the driver clears the buffer before each call.
template <size_t N>
std::array<uint8_t, N> Padded(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, N> block{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), N), block.begin());
  return block;
}

const sim::Int86Call* LastCall(sim::Platform& platform, uint16_t ax, std::optional<uint8_t> bl, size_t from = 0) {
  const auto& calls = platform.legacyBios().Calls();
  for (size_t i = calls.size(); i > from; i--) {
    const sim::Int86Call& call = calls[i - 1];
    if (call.vector == 0x10 && call.in.X.AX == ax && (!bl || call.in.H.BL == *bl)) {
      return &call;
    }
  }
  return nullptr;
}

template <typename T>
T* On(sim::Machine& machine, EFI_HANDLE handle, const EFI_GUID& guid) {
  return static_cast<T*>(machine.platform().protocols().InterfaceOf(handle, guid));
}

// What the EDID step published, against what the BIOS answered.
void CheckEdid(sim::Machine& machine, const ProbeScript& script) {
  EFI_HANDLE child = machine.Child(0);
  if (child == nullptr) {
    return;
  }
  auto* discovered = On<EFI_EDID_DISCOVERED_PROTOCOL>(machine, child, gEfiEdidDiscoveredProtocolGuid);
  auto* active = On<EFI_EDID_ACTIVE_PROTOCOL>(machine, child, gEfiEdidActiveProtocolGuid);
  auto* ddc = On<DDC_EDID_INFO>(machine, child, gDdcEdidInfoGuid);
  Require(discovered != nullptr && active != nullptr && ddc != nullptr, "the child lacks an EDID protocol");

  const sim::Int86Call* read = LastCall(machine.platform(), 0x4F15, 0x01);
  std::array<uint8_t, 128> block = Padded<128>(script.edid);
  uint8_t sum = 0;
  for (uint8_t byte : block) {
    sum = uint8_t(sum + byte);
  }
  const bool readOk = read != nullptr && read->out.X.AX == kVbeOk;
  const bool valid = sum == 0 && std::memcmp(block.data(), kEdidHeader, sizeof kEdidHeader) == 0;
  const bool publish = readOk && valid;
  for (auto [name, size, edid] : {std::tuple{"EDID Discovered", discovered->SizeOfEdid, discovered->Edid},
                                  std::tuple{"EDID Active", active->SizeOfEdid, active->Edid}}) {
    if (publish) {
      Require(size == 128 && edid != nullptr && std::memcmp(edid, block.data(), 128) == 0,
              std::string(name) + " does not carry the valid EDID the BIOS returned");
    } else {
      Require(size == 0 && edid == nullptr,
              std::string(name) + " publishes " + std::to_string(size) + " bytes although the BIOS returned " +
                  (readOk ? "a block without the EDID header or with a bad checksum" : "no EDID"));
    }
  }
  if (read != nullptr) {
    Require(ddc->EdidReadOk == (readOk ? 1 : 0), "DdcInfo.EdidReadOk does not say whether the read succeeded");
    Require(ddc->SizeOfEdid == 128 && ddc->Edid != nullptr && std::memcmp(ddc->Edid, block.data(), 128) == 0,
            "DdcInfo does not carry the block as it came back");
  }
}

struct Bar {
  uint64_t base;
  uint64_t size;
};

// A VBE mode that SetMode has just set: the consumer's view of it must be
// drawable and say what the BIOS described.
void CheckModeSet(sim::Machine& machine, EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const ProbeScript& script,
                  const Answered& answered, uint16_t bx) {
  // BX carries the linear frame buffer bit, unless the listed number had
  // it already.
  uint16_t number = uint16_t(bx & ~kLinearFrameBufferBit);
  const ModeAnswer* answer = AnswerFor(script, number);
  if (answer == nullptr || answer->ax != kVbeOk) {
    number = bx;
    answer = AnswerFor(script, number);
  }
  Require(answer != nullptr && answer->ax == kVbeOk,
          "SetMode set " + Hex(number) + ", a mode the BIOS never described");
  VBE_MODE_INFO_BLOCK mode;
  std::array<uint8_t, 256> block = Padded<256>(answer->block);
  std::memcpy(&mode, block.data(), sizeof mode);
  const uint16_t version = uint16_t(answered.info[offsetof(VBE_INFO_BLOCK, VbeVersion)] |
                                    answered.info[offsetof(VBE_INFO_BLOCK, VbeVersion) + 1] << 8);
  const bool vbe3 = version >= 0x0300;
  const uint64_t pitch = vbe3 ? mode.LinBytesPerScanLine : mode.BytesPerScanLine;
  const std::string what = "mode " + Hex(number) + " (" + std::to_string(mode.XResolution) + "x" +
                           std::to_string(mode.YResolution) + "x" + std::to_string(mode.BitsPerPixel) + ", pitch " +
                           std::to_string(pitch) + ")";
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = gop->Mode->Info;

  Require(info->HorizontalResolution == mode.XResolution && info->VerticalResolution == mode.YResolution,
          what + ": the mode information names another resolution");
  Require(mode.BitsPerPixel == 24 || mode.BitsPerPixel == 32, what + ": offered with a depth that is not 24 or 32");
  const struct {
    const char* name;
    uint8_t size, position;
  } fields[] = {
      {"red", vbe3 ? mode.LinRedMaskSize : mode.RedMaskSize, vbe3 ? mode.LinRedFieldPosition : mode.RedFieldPosition},
      {"green", vbe3 ? mode.LinGreenMaskSize : mode.GreenMaskSize,
       vbe3 ? mode.LinGreenFieldPosition : mode.GreenFieldPosition},
      {"blue", vbe3 ? mode.LinBlueMaskSize : mode.BlueMaskSize,
       vbe3 ? mode.LinBlueFieldPosition : mode.BlueFieldPosition},
  };
  for (const auto& field : fields) {
    Require(field.size != 0 && unsigned(field.size) + field.position <= mode.BitsPerPixel,
            what + ": offered with a " + field.name + " field of " + std::to_string(field.size) + " bits at bit " +
                std::to_string(field.position) + ", which no consumer can draw");
  }

  sim::VgaController& controller = machine.Display(0);
  const Bar bars[] = {{controller.FrameBufferAddress(), controller.VideoMemory().size()},
                      {controller.MmioAddress(), sim::VgaController::kMmioSize}};
  const uint64_t start = mode.PhysBasePtr;
  const uint64_t bytes = pitch * mode.YResolution;
  bool inside = false;
  for (const Bar& bar : bars) {
    inside = inside || (start >= bar.base && start + bytes <= bar.base + bar.size);
  }
  Require(inside, what + ": offered with a frame buffer at " + Hex(start) + " (" + std::to_string(bytes) +
                      " bytes) outside the controller's memory BARs");
  Require(gop->Mode->FrameBufferBase == start, what + ": FrameBufferBase is not the mode's PhysBasePtr");
  Require(
      gop->Mode->FrameBufferSize == bytes,
      what + ": FrameBufferSize " + std::to_string(gop->Mode->FrameBufferSize) + " is not the mode's pitch x height");
  if (info->PixelFormat != PixelBltOnly) {
    Require(uint64_t(info->PixelsPerScanLine) * (mode.BitsPerPixel / 8) == pitch,
            what + ": published with " + std::to_string(info->PixelsPerScanLine) +
                " pixels per scan line, which is not its pitch: a consumer drawing directly drifts");
  }
}

uint64_t FailedAccesses(const sim::VgaController& controller) {
  uint64_t errors = 0;
  for (sim::PciOp op :
       {sim::PciOp::MemRead, sim::PciOp::MemWrite, sim::PciOp::IoRead, sim::PciOp::IoWrite, sim::PciOp::CopyMem}) {
    errors += controller.Log().Counter(op).errors;
  }
  return errors;
}

void RequireApplicationTpl(sim::Platform& platform, const char* call) {
  Require(platform.tpl().Current() == TPL_APPLICATION, std::string(call) + " returned above TPL_APPLICATION");
}

void QueryMode(sim::Machine& machine, EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t number) {
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  EFI_STATUS status = gop->QueryMode(gop, number, &size, &info);
  RequireApplicationTpl(machine.platform(), "QueryMode");
  if (number >= gop->Mode->MaxMode) {
    Require(status == EFI_INVALID_PARAMETER, "QueryMode of mode " + std::to_string(number) + " beyond MaxMode " +
                                                 std::to_string(gop->Mode->MaxMode) + " did not fail");
    return;
  }
  Require(status == EFI_SUCCESS && info != nullptr && size == sizeof(*info),
          "QueryMode of mode " + std::to_string(number) + " failed");
  Require(info->PixelFormat < PixelFormatMax, "QueryMode reports an undefined pixel format");
  machine.platform().BootServices()->FreePool(info);
}

void SetMode(sim::Machine& machine, EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const ProbeScript& script,
             const Answered& answered, uint32_t number) {
  sim::Platform& platform = machine.platform();
  const size_t callsBefore = platform.legacyBios().Calls().size();
  EFI_STATUS status = gop->SetMode(gop, number);
  RequireApplicationTpl(platform, "SetMode");
  if (status != EFI_SUCCESS) {
    return;
  }
  Require(gop->Mode->Mode == number, "SetMode succeeded but Mode names another mode");
  const sim::Int86Call* set = LastCall(platform, 0x4F02, std::nullopt, callsBefore);
  if (set != nullptr) {
    CheckModeSet(machine, gop, script, answered, set->in.X.BX);
  }
}

void Blt(sim::Machine& machine, EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const ConsumerStep& step) {
  BltRequest request{step.operation,    step.sourceX, step.sourceY, step.destinationX,
                     step.destinationY, step.width,   step.height,  step.delta};
  if (uint64_t(step.width) * step.height > kMaxBltPixels) {
    return;
  }
  std::optional<uint64_t> extent = BufferExtent(request);
  if (!extent || *extent > kMaxBltBufferBytes) {
    return;
  }
  std::vector<uint8_t> buffer(std::max<uint64_t>(*extent, sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
  for (size_t i = 0; i < buffer.size(); i++) {
    buffer[i] = uint8_t(step.colour >> (8 * (i % 4)));
  }
  sim::VgaController& controller = machine.Display(0);
  const uint64_t failedBefore = FailedAccesses(controller);
  EFI_STATUS status = CallBlt(gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(buffer.data()), request);
  RequireApplicationTpl(machine.platform(), "Blt");
  Require(status == EFI_SUCCESS || status == EFI_INVALID_PARAMETER || status == EFI_DEVICE_ERROR,
          "Blt returned " + Hex(status) + ", not a status the Graphics Output Protocol defines for it");
  const uint64_t failed = FailedAccesses(controller) - failedBefore;
  Require(status != EFI_SUCCESS || failed == 0, "Blt (" + request.Describe() + ") returned EFI_SUCCESS although " +
                                                    std::to_string(failed) + " of its PCI I/O accesses failed");
}

void Consume(sim::Machine& machine, const ProbeScript& script, const Answered& answered) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop(0);
  if (gop == nullptr) {
    return;
  }
  Require(gop->Mode != nullptr && gop->Mode->Info != nullptr, "the Graphics Output Protocol has no Mode");
  for (uint32_t mode = 0; mode <= gop->Mode->MaxMode && mode <= ProbeScript::kMaxModes * 2; mode++) {
    QueryMode(machine, gop, mode);
  }
  for (const ConsumerStep& step : script.steps) {
    switch (step.kind) {
      case ConsumerStep::QueryMode: QueryMode(machine, gop, step.mode); break;
      case ConsumerStep::SetMode: SetMode(machine, gop, script, answered, step.mode); break;
      default: Blt(machine, gop, step); break;
    }
    RequireNoViolations(machine.platform(), "during a consumer step");
  }
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz;
  ByteReader reader({data, size});
  const ProbeScript script = ProbeScript::Parse(reader);

  sim::MachineOptions options;
  options.displays[0].card = ProbeCard();
  Answered answered;
  options.displays[0].romCode = [&script, &answered](sim::VgaController&, const sim::CardProfile&) {
    return std::make_unique<ScriptedRomCode>(script, answered);
  };
  sim::Machine machine(options);
  sim::Platform& platform = machine.platform();
  machine.Display(0).Log().SetDetailed(false);
  platform.variables().Remove(SETUP_VARIABLE_NAME, gSetupVariableGuid);
  if (script.setup) {
    platform.variables().Set(SETUP_VARIABLE_NAME, gSetupVariableGuid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, *script.setup);
  }

  Require(machine.LoadDriver(LegacyVideoEntryPoint) == EFI_SUCCESS, "the entry point failed");
  machine.ConnectAll();
  RequireNoViolations(platform, "while connecting");
  CheckEdid(machine, script);
  Consume(machine, script, answered);

  Require(machine.DisconnectAll() == EFI_SUCCESS, "the controller did not come free");
  std::vector<std::string> dangling = sim::InterfacesIntoReleasedMemory(platform);
  Require(dangling.empty(), dangling.empty() ? "" : "after disconnecting: " + dangling.front());
  platform.Finish();
  RequireNoViolations(platform, "by the end (leaks and teardown)");
  platform.checker().Clear();
  return 0;
}
