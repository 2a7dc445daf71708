// Writes the fuzz targets' seed inputs: tests/fuzz/corpus/<target>/ (inputs
// every build runs) and tests/fuzz/regressions/<target>/ (inputs that show
// faults found in the driver, one file per fault, named after it).
//
//   fuzz_seeds <tests/fuzz directory>
//
// The probe seeds are recordings: what the card's built-in BIOS answers for
// each shipped profile (moved onto the probe target's controller), so that
// the fuzzer starts from the answers of real card descriptions. The others
// are built from the formats they stand for: linear modes of the usual
// layouts and Blt calls on them, option ROM images as the machine builds
// them, and a small PE32+ driver image that the loader takes.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "hw/vbe_blocks.h"
#include "sim/bios/controller_setup.h"
#include "sim/bios/profile_loader.h"
#include "sim/bios/video_bios.h"
#include "sim/firmware/platform.h"
#include "sim/hw/vga_controller.h"
#include "sim/machine/option_rom.h"
#include "sim/pe/pe_image.h"
#include "tests/fuzz/blt_script.h"
#include "tests/fuzz/probe_card.h"
#include "tests/fuzz/probe_script.h"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

// Files each seed as root/tree/target/name, where the tree is corpus or regressions. Writing a
// name again replaces its content, but nothing is deleted, so a seed that is renamed or dropped
// here leaves its old file behind.
class SeedWriter {
 public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}
  void Corpus(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    Write(root_ / "corpus" / target / name, bytes);
  }
  void Regression(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    Write(root_ / "regressions" / target / name, bytes);
  }

 private:
  static void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // An ofstream creates the file but no directories, so on a fresh tree the open would fail
    // without this; directories that already exist are left alone.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this test after the write covers
    // both. The exception ends the whole run through main, with exit code 1.
    if (!out) {
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  fs::path root_;
};

// Cuts the bytes after the last non-zero one: {1, 0, 2, 0, 0} becomes {1, 0, 2}, and a block of
// zeros becomes empty. This keeps the scripts short, but a recorded answer then says nothing about
// the tail it lost.
std::vector<uint8_t> WithoutTrailingZeros(const uint8_t* bytes, size_t size) {
  while (size > 0 && bytes[size - 1] == 0) {
    size--;
  }
  // A pointer does not convert to uint8_t, so the braces select the iterator-range constructor and
  // not a list of two elements.
  return {bytes, bytes + size};
}

// ---- vbe_probe ------------------------------------------------------------

constexpr uint16_t kRecordSegment = 0x2000;
// Real-mode address of ES:DI for the recorded calls: 0x2000 x 16 + 0 = 0x20000. Ask sets ES and
// leaves DI at 0, so segment and buffer must change together.
constexpr uint64_t kRecordBuffer = uint64_t(kRecordSegment) * 16;
// Bounds the walk over the BIOS's mode list when no end marker turns up; 512 numbers are 1 KiB of
// low memory.
constexpr size_t kMaxRecordedList = 512;

// Runs one INT 10h call with the record buffer as ES:DI and returns the registers as the BIOS left
// them. All calls share that buffer, so a caller must copy an answer out of it before asking
// again.
EFI_IA32_REGISTER_SET Ask(sim::BuiltinVideoBios& bios, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
  EFI_IA32_REGISTER_SET regs{};
  regs.X.AX = ax;
  regs.X.BX = bx;
  regs.X.CX = cx;
  regs.X.ES = kRecordSegment;
  bios.Int10(regs);
  return regs;
}

// Byte 6 is the one the probe seeds vary: it is 1 here, and the seed for the disabled setup puts
// it back to 0.
std::vector<uint8_t> EnabledSetup() {
  std::vector<uint8_t> setup(91, 0);
  setup[6] = 1;
  return setup;
}

// The fields a step does not use stay 0 but are still serialized, so each step takes the same 27
// bytes of input whatever its kind.
ConsumerStep Query(uint32_t mode) {
  ConsumerStep step;
  step.kind = ConsumerStep::QueryMode;
  step.mode = mode;
  return step;
}
ConsumerStep Set(uint32_t mode) {
  ConsumerStep step;
  step.kind = ConsumerStep::SetMode;
  step.mode = mode;
  return step;
}
// Coordinates and sizes are 16 bits wide here, unlike the 64-bit ones of Step further down,
// because ConsumerStep stores them so; larger arguments would be cut.
ConsumerStep Draw(uint32_t operation, uint16_t sx, uint16_t sy, uint16_t dx, uint16_t dy, uint16_t w, uint16_t h,
                  uint16_t delta, uint32_t colour) {
  ConsumerStep step;
  step.kind = ConsumerStep::Blt;
  step.operation = operation;
  step.sourceX = sx;
  step.sourceY = sy;
  step.destinationX = dx;
  step.destinationY = dy;
  step.width = w;
  step.height = h;
  step.delta = delta;
  step.colour = colour;
  return step;
}

// What a consumer does on a freshly started device: look at a few modes,
// set two of them and draw a little in each.
std::vector<ConsumerStep> UsualSteps() {
  // Nine steps, within ProbeScript::kMaxSteps. Parse takes the count modulo 13, so a list grown to
  // 13 steps would read back as none. The buffer copy starts at source column 1 and is 12 pixels
  // wide, so it needs 13 x 4 = 52 bytes a row, which its Delta of 64 covers.
  return {Query(1),
          Set(0),
          Draw(EfiBltVideoFill, 0, 0, 8, 8, 32, 16, 0, 0x00336699),
          Draw(EfiBltBufferToVideo, 1, 1, 40, 4, 12, 9, 64, 0x00FF8000),
          Draw(EfiBltVideoToBltBuffer, 8, 8, 0, 0, 16, 8, 0, 0),
          Draw(EfiBltVideoToVideo, 8, 8, 12, 10, 24, 12, 0, 0),
          Set(1),
          Draw(EfiBltVideoFill, 0, 0, 0, 0, 16, 16, 0, 0x00FFFFFF),
          Set(0)};
}

// Lets Record keep one answer for each mode number even when the BIOS lists that number several
// times; the repeats survive in script.list.
bool AnswerMissing(const ProbeScript& script, uint16_t number) {
  for (const ModeAnswer& answer : script.modes) {
    if (answer.number == number) {
      return false;
    }
  }
  return true;
}

// The answers of the card's built-in BIOS to everything the probe asks.
ProbeScript Record(const sim::CardProfile& shipped) {
  // The second argument must come from the shipped profile, since OnProbeController moves just the
  // modes whose PhysBasePtr equals the card's own address. A mode that points elsewhere keeps its
  // address, and the recording shows that to the driver.
  const sim::CardProfile card = OnProbeController(shipped, sim::ControllerConfigFor(shipped).frameBufferAddress);
  sim::Platform platform;
  sim::VgaController controller(sim::ControllerConfigFor(card));
  controller.SetEdid(sim::MonitorEdidFor(card));
  sim::BuiltinVideoBios bios(controller.CpuView(), card, sim::ConfigReaderFor(controller));
  bios.Initialize();

  ProbeScript script;
  script.setup = EnabledSetup();
  // By VBE's convention a caller asks for the extended 2.0 information by placing this signature
  // in the block before the call, so it has to precede the 4F00h request.
  std::memcpy(sim::Memory::Low(kRecordBuffer, 4), "VBE2", 4);
  script.infoAx = Ask(bios, 0x4F00).X.AX;
  const uint8_t* block = sim::Memory::Low(kRecordBuffer, sizeof(VBE_INFO_BLOCK));
  script.info = WithoutTrailingZeros(block, sizeof(VBE_INFO_BLOCK));
  VBE_INFO_BLOCK info;
  std::memcpy(&info, block, sizeof info);
  // VideoModePtr is a real-mode far pointer, segment in the high word: 0x20000022 gives 0x2000 x
  // 16 + 0x22 = 0x20022.
  const uint64_t list = uint64_t(info.VideoModePtr >> 16) * 16 + (info.VideoModePtr & 0xFFFF);
  // A list inside the block is stored as an offset from its start (0x20022 gives 0x22), because a
  // replay may be handed a buffer at another address. Any other list keeps the default placement,
  // at the pointer the BIOS wrote.
  if (list >= kRecordBuffer && list < kRecordBuffer + sizeof info) {
    script.placement = ListPlacement::InCallerBlock;
    script.listOffset = uint16_t(list - kRecordBuffer);
  }
  // The list is read to its end before the first 4F01h call. It may lie in the record buffer,
  // which the loop over the numbers clears and reuses, so merging the two loops would destroy the
  // list while it is being read.
  std::vector<uint16_t> numbers;
  for (uint64_t at = list; numbers.size() < kMaxRecordedList; at += 2) {
    const uint8_t* entry = sim::Memory::Low(at, 2);
    if (entry == nullptr) {
      break;
    }
    const uint16_t number = uint16_t(entry[0] | entry[1] << 8);
    // Equal neighbours are folded into one run: 112h, 112h, 115h becomes {112h, 2}, {115h, 1}. The
    // same number further on starts a new run, which preserves the order of the list.
    if (!script.list.empty() && script.list.back().mode == number) {
      script.list.back().repeat++;
    } else {
      script.list.push_back({number, 1});
    }
    // By now the end marker is already in script.list, so a replayed list ends where this one did.
    // It is kept out of numbers because it is no mode to ask about.
    if (number == VBE_MODE_LIST_END) {
      break;
    }
    numbers.push_back(number);
  }
  for (uint16_t number : numbers) {
    // Parse reads the count of answers modulo kMaxModes + 1, so a 49th answer would make it read
    // back as 0. Listed modes beyond the limit stay in the list without an answer.
    if (script.modes.size() < ProbeScript::kMaxModes && AnswerMissing(script, number)) {
      // Cleared before each call, so that bytes the BIOS does not write are recorded as 0 and not
      // as leftovers of the previous mode.
      std::memset(sim::Memory::Low(kRecordBuffer, 256), 0, 256);
      ModeAnswer answer;
      answer.number = number;
      answer.ax = Ask(bios, 0x4F01, 0, number).X.AX;
      answer.block = WithoutTrailingZeros(sim::Memory::Low(kRecordBuffer, 256), 256);
      script.modes.push_back(std::move(answer));
    }
  }
  // The buffer still holds the last mode's block. Without this, a BIOS that refuses the EDID call
  // would have mode data recorded as its EDID. The 128 bytes are then kept whole, trailing zeros
  // included.
  std::memset(sim::Memory::Low(kRecordBuffer, 128), 0, 128);
  script.edidAx = Ask(bios, 0x4F15, 0x0001).X.AX;
  script.edid.assign(sim::Memory::Low(kRecordBuffer, 128), sim::Memory::Low(kRecordBuffer, 128) + 128);
  EFI_IA32_REGISTER_SET capabilities = Ask(bios, 0x4F15, 0x0000);
  script.capabilitiesAx = capabilities.X.AX;
  script.capabilitiesBl = capabilities.H.BL;
  // Bit 14 of BX asks for the linear frame buffer, so mode 0x0112 is requested as 0x4112. The
  // script has a single 4F02h status, taken from the first listed mode; with an empty list there
  // is nothing to try and success is assumed.
  script.setModeAx = numbers.empty() ? VBE_RETURN_SUCCESS : Ask(bios, 0x4F02, uint16_t(numbers.front() | 0x4000)).X.AX;
  script.steps = UsualSteps();
  return script;
}

std::vector<uint8_t> LinearModeBlock(uint16_t width, uint16_t height, uint8_t bits, uint16_t pitch,
                                     uint32_t frameBuffer) {
  // Zero initialisation also supplies the blue position of 0, which puts blue in the lowest byte,
  // green in the next and red in the third. The plain and the Lin fields are filled alike, so a
  // reader of either set sees the same layout.
  VBE_MODE_INFO_BLOCK mode{};
  mode.ModeAttributes = 0x009B;
  mode.BytesPerScanLine = mode.LinBytesPerScanLine = pitch;
  mode.XResolution = width;
  mode.YResolution = height;
  mode.BitsPerPixel = bits;
  mode.MemoryModel = 0x06;
  mode.RedMaskSize = mode.GreenMaskSize = mode.BlueMaskSize = 8;
  mode.LinRedMaskSize = mode.LinGreenMaskSize = mode.LinBlueMaskSize = 8;
  mode.RedFieldPosition = mode.LinRedFieldPosition = 16;
  mode.GreenFieldPosition = mode.LinGreenFieldPosition = 8;
  mode.PhysBasePtr = frameBuffer;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&mode);
  return WithoutTrailingZeros(bytes, sizeof mode);
}

// A VBE 3.0 BIOS with its list in the caller's block, listing `modes`.
ProbeScript HandMade(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& modes) {
  // VideoModePtr stays 0 in the block, since the InCallerBlock placement is what points it at the
  // list. Seeds that change the placement must take care of the pointer themselves. EDID and
  // capabilities are refused, so these seeds describe no monitor.
  ProbeScript script;
  script.setup = EnabledSetup();
  VBE_INFO_BLOCK info{};
  std::memcpy(info.VbeSignature, "VESA", 4);
  info.VbeVersion = 0x0300;
  // VBE counts memory in units of 64 KiB: 2 MiB >> 16 = 32.
  info.TotalMemory = uint16_t(kProbeMemoryBytes >> 16);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  script.info = WithoutTrailingZeros(bytes, sizeof info);
  script.placement = ListPlacement::InCallerBlock;
  script.listOffset = uint16_t(offsetof(VBE_INFO_BLOCK, Reserved));
  for (const auto& [number, block] : modes) {
    script.list.push_back({number, 1});
    script.modes.push_back({number, VBE_RETURN_SUCCESS, block});
  }
  script.list.push_back({VBE_MODE_LIST_END, 1});
  script.edidAx = VBE_RETURN_FAILED;
  script.capabilitiesAx = VBE_RETURN_FAILED;
  script.steps = UsualSteps();
  return script;
}

// The seeds after the recordings are mostly copies of one valid two-mode script with a single
// answer altered, so that each leads the driver down one particular path. A change to that script
// reaches all the copies.
void ProbeSeeds(SeedWriter& seeds) {
  const std::string target = "vbe_probe";
  // The shipped profiles whose answers the driver handles today; the others
  // show faults and are regressions below.
  for (const char* name :
       {"default", "vbe20", "vbe12", "no-ddc", "bad-edid-checksum", "no-usable-mode", "rgb32-7bit-green"}) {
    sim::CardProfile card = sim::LoadProfile(std::string(LEGACY_VIDEO_PROFILE_DIR) + "/" + name + ".json");
    seeds.Corpus(target, std::string("card-") + name, Record(card).Serialize());
  }
  // Pitches are in bytes and tight here: 640 x 4 = 2560 and 800 x 3 = 2400. The larger frame, 2400
  // x 600 = 1,440,000 bytes, fits the probe card's 2 MiB.
  const std::vector<uint8_t> mode32 = LinearModeBlock(640, 480, 32, 2560, kProbeFrameBuffer);
  const std::vector<uint8_t> mode24 = LinearModeBlock(800, 600, 24, 2400, kProbeFrameBuffer);
  ProbeScript two = HandMade({{0x0112, mode32}, {0x0115, mode24}});
  seeds.Corpus(target, "two-modes", two.Serialize());

  ProbeScript noSetup = two;
  noSetup.setup.reset();
  seeds.Corpus(target, "vga-without-setup-variable", noSetup.Serialize());
  ProbeScript disabled = two;
  disabled.setup->at(6) = 0;
  seeds.Corpus(target, "vga-disabled-in-setup", disabled.Serialize());
  ProbeScript refused = two;
  refused.infoAx = VBE_RETURN_FAILED;
  seeds.Corpus(target, "controller-info-refused", refused.Serialize());
  ProbeScript biosModesOnly = two;
  // Numbers below 100h are standard VGA BIOS modes, not VBE ones. The answers for 0112h and 0115h
  // stay in the script, but the list no longer names them.
  biosModesOnly.list = {{0x0012, 1}, {0x0003, 1}, {VBE_MODE_LIST_END, 1}};
  seeds.Corpus(target, "only-bios-modes", biosModesOnly.Serialize());
  ProbeScript refusedSet = two;
  refusedSet.setModeAx = VBE_RETURN_FAILED;
  seeds.Corpus(target, "set-mode-refused", refusedSet.Serialize());
  ProbeScript edid = two;
  edid.edidAx = VBE_RETURN_SUCCESS;
  edid.edid = sim::MonitorEdidFor(sim::DefaultProfile());
  seeds.Corpus(target, "edid-valid", edid.Serialize());

  // Faults in the driver, each with its input.
  sim::CardProfile hostile = sim::LoadProfile(std::string(LEGACY_VIDEO_PROFILE_DIR) + "/hostile.json");
  ProbeScript everyMode = Record(hostile);
  everyMode.steps.clear();
  // Six modes with two steps each make exactly the 12 steps Parse accepts; a seventh mode needs a
  // larger kMaxSteps.
  for (uint32_t mode = 0; mode < 6; mode++) {
    everyMode.steps.push_back(Set(mode));
    everyMode.steps.push_back(Draw(EfiBltVideoFill, 0, 0, 0, 0, 8, 8, 0, 0x00808080));
  }
  seeds.Regression(target, "offers-undrawable-modes-of-the-hostile-card", everyMode.Serialize());
  ProbeScript emptyEdid = two;
  // The call reports success but the script has no bytes for it to write.
  emptyEdid.edidAx = VBE_RETURN_SUCCESS;
  emptyEdid.edid.clear();
  seeds.Regression(target, "publishes-an-edid-without-header", emptyEdid.Serialize());
  ProbeScript nullList = two;
  // HandMade left VideoModePtr at 0, and with this placement nothing replaces it, so the pointer
  // the driver gets is 0000:0000.
  nullList.placement = ListPlacement::Nowhere;
  seeds.Regression(target, "reads-a-mode-list-at-address-0", nullList.Serialize());
  // The address is 16 bytes below 4 GiB, while the frame needs 2560 x 480 = 1,228,800 bytes.
  ProbeScript outside = HandMade({{0x0112, LinearModeBlock(640, 480, 32, 2560, 0xFFFFFFF0)}});
  seeds.Regression(target, "offers-a-frame-buffer-outside-the-bars", outside.Serialize());
  // 642 pixels to a line: a whole number of pixels, not of dwords.
  ProbeScript oddPitch = HandMade({{0x0112, LinearModeBlock(640, 480, 24, 1926, kProbeFrameBuffer)}});
  seeds.Regression(target, "fill-fails-on-a-pitch-that-is-no-whole-dword", oddPitch.Serialize());
  // The reverse of the pitch before it: 2432 bytes are 608 whole dwords but no whole number of
  // 3-byte pixels, as 810 x 3 = 2430.
  ProbeScript drift = HandMade({{0x0115, LinearModeBlock(800, 600, 24, 2432, kProbeFrameBuffer)}});
  seeds.Regression(target, "publishes-a-24-bit-pitch-that-is-no-whole-pixel", drift.Serialize());
  ProbeScript repeated = two;
  // As a run this costs six bytes of input, yet it stands for a list of 500,002 bytes with its end
  // marker. That cannot fit the caller's 512-byte block, hence the switch to a list at the mode
  // pointer.
  repeated.list = {{0x0112, 250000}, {VBE_MODE_LIST_END, 1}};
  repeated.placement = ListPlacement::AtModePointer;
  VBE_INFO_BLOCK info{};
  // two.info lost its trailing zeros, so it is copied over a zeroed structure to get the full
  // layout back before the pointer is set.
  std::memcpy(&info, two.info.data(), std::min(two.info.size(), sizeof info));
  info.VideoModePtr = 0x10000000;  // 1000:0000, clear of the driver's page
  repeated.info.assign(reinterpret_cast<uint8_t*>(&info), reinterpret_cast<uint8_t*>(&info) + 34);
  seeds.Regression(target, "takes-quadratic-time-over-a-repeated-mode", repeated.Serialize());
}

// ---- linear_blt and planar_blt ---------------------------------------------

BltStep Step(uint32_t operation, uint64_t sx, uint64_t sy, uint64_t dx, uint64_t dy, uint64_t w, uint64_t h,
             uint64_t delta = 0, uint32_t pattern = 1, bool nullBuffer = false) {
  // The call keeps its full 64-bit values, which lets seeds hold coordinates such as 2^62 or the
  // largest integer.
  BltStep step;
  step.call = {operation, sx, sy, dx, dy, w, h, delta};
  step.pattern = pattern;
  step.nullBuffer = nullBuffer;
  return step;
}

// The same step with its nth access of one kind failing (0: memory write,
// 2: I/O write).
BltStep Failing(BltStep step, uint8_t access, uint8_t nth) {
  step.faultAccess = access;
  step.faultNth = nth;
  return step;
}

// Every operation, valid and refused, on a screen of w x h (at least
// 40 x 24).
std::vector<BltStep> UsualBlts(uint64_t w, uint64_t h) {
  // For rectangles whose end wraps around: max + 2 is 1 and (max - 1) + 4 is 2, both inside the
  // screen if the sum alone is checked. Of the fixed valid rectangles, the copy to (5, 3) reaches
  // farthest, to 35 x 23, which is what the minimum screen size has to cover.
  const uint64_t max = ~uint64_t(0);
  return {
      Step(EfiBltVideoFill, 0, 0, 0, 0, w, h, 0, 7),           // the whole screen
      Step(EfiBltVideoFill, 0, 0, 3, 5, 10, 7, 0, 11),         // part of it
      Step(EfiBltBufferToVideo, 1, 2, 20, 10, 12, 9, 68, 12),  // a sub-rectangle of a wider buffer
      Step(EfiBltBufferToVideo, 0, 0, w - 16, h - 8, 16, 8, 0, 13),
      Step(EfiBltVideoToBltBuffer, 18, 8, 2, 1, 16, 12, 0, 14),
      Step(EfiBltVideoToBltBuffer, 0, 0, 1, 3, w, 2, w * 4 + 8, 15),
      Step(EfiBltVideoToVideo, 0, 0, 5, 3, 30, 20, 0, 0),  // down and right, overlapping
      Step(EfiBltVideoToVideo, 5, 3, 0, 0, 30, 20, 0, 0, true),
      Step(EfiBltVideoToVideo, 10, 10, 11, 10, 20, 1, 0, 0),  // within one row, one pixel right
      Step(EfiBltVideoToVideo, 8, 0, 16, 2, 16, 16, 0, 0),    // whole bytes in mode 12h
      Step(EfiBltVideoToBltBuffer, 0, 0, 0, 0, w, h, 0, 16),
      // Refused: an undefined operation, empty rectangles, rectangles that
      // leave the screen or wrap around.
      Step(4, 0, 0, 0, 0, 1, 1),
      Step(7, 0, 0, 0, 0, 1, 1),
      Step(EfiBltVideoFill, 0, 0, 0, 0, 0, 4),
      Step(EfiBltBufferToVideo, 0, 0, 0, 0, 4, 0),
      Step(EfiBltVideoFill, 0, 0, w - 3, 0, 4, 1),
      Step(EfiBltVideoToBltBuffer, 0, h, 0, 0, 1, 1),
      Step(EfiBltVideoToVideo, w, 0, 0, 0, 1, 1),
      Step(EfiBltBufferToVideo, 0, 0, max, 0, 2, 1),
      Step(EfiBltVideoFill, 0, 0, 0, max - 1, 1, 4),
  };
}

// The mode must come before the steps, the order in which the linear target parses them; it also
// needs the mode's size to parse the steps.
std::vector<uint8_t> LinearInput(const LinearModeInput& mode, const std::vector<BltStep>& steps) {
  ByteWriter out;
  mode.Serialize(out);
  SerializeSteps(out, steps);
  return out.Result();
}

LinearModeInput Mode(bool bits32, uint16_t width, uint16_t height, uint16_t padding, std::array<uint8_t, 3> sizes,
                     std::array<uint8_t, 3> positions, uint32_t offset = 0) {
  LinearModeInput mode;
  mode.bits32 = bits32;
  // The target takes width = 1 + value % 320 and height = 1 + value % 240,
  // sizes 1 + value % 8.
  mode.width = uint16_t(width - 1);
  mode.height = uint16_t(height - 1);
  // Padding, positions and offset go in as they are, because the target reduces them by a plain
  // modulo. They must already be in range or they fold: padding below 64, a position at most the
  // pixel's bits less the field's size (24 for 8 bits in 32), and an offset that leaves room for
  // the frame in 1 MiB.
  mode.pitchPadding = padding;
  for (size_t c = 0; c < 3; c++) {
    mode.sizes[c] = uint8_t(sizes[c] - 1);
    mode.positions[c] = positions[c];
  }
  mode.frameBufferOffset = offset;
  return mode;
}

void LinearSeeds(SeedWriter& seeds) {
  const std::string target = "linear_blt";
  // Width and height repeat those given to Mode, whose stored values are one less; UsualBlts needs
  // the real size, so the two must be changed together.
  struct Layout {
    const char* name;
    LinearModeInput mode;
    uint64_t width, height;
  };
  // Names give the byte order in memory, so bgr has blue at position 0. Padding rounds some
  // pitches: 50 x 4 + 56 = 256 and 44 x 3 + 28 = 160. In the overlapping layout red covers bits 4
  // to 11, sharing four bits with green (0 to 7) and four with blue (8 to 15).
  const Layout layouts[] = {
      {"bgr32", Mode(true, 64, 48, 0, {8, 8, 8}, {16, 8, 0}), 64, 48},
      {"rgb32-padded", Mode(true, 50, 30, 56, {8, 8, 8}, {0, 8, 16}), 50, 30},
      {"fields-high-32", Mode(true, 40, 40, 0, {8, 8, 8}, {24, 16, 8}, 8192), 40, 40},
      {"fields-overlapping-32", Mode(true, 48, 32, 16, {8, 8, 8}, {4, 0, 8}, 4096), 48, 32},
      {"bgr24", Mode(false, 64, 32, 0, {8, 8, 8}, {16, 8, 0}), 64, 32},
      {"rgb24-padded", Mode(false, 44, 26, 28, {8, 8, 8}, {0, 8, 16}, 65536), 44, 26},
  };
  for (const Layout& layout : layouts) {
    seeds.Corpus(target, layout.name, LinearInput(layout.mode, UsualBlts(layout.width, layout.height)));
  }

  const LinearModeInput bgr32 = layouts[0].mode;
  seeds.Regression(target, "narrow-green-field-takes-low-bits",
                   LinearInput(Mode(true, 64, 48, 0, {8, 7, 8}, {16, 8, 0}),
                               {Step(EfiBltVideoFill, 0, 0, 0, 0, 8, 8, 0, 0),
                                Step(EfiBltVideoToBltBuffer, 0, 0, 0, 0, 8, 8, 0, 0)}));
  seeds.Regression(target, "fill-loses-pixels-on-a-pitch-of-6",
                   LinearInput(Mode(false, 2, 2, 0, {8, 8, 8}, {16, 8, 0}), {Step(EfiBltVideoFill, 0, 0, 0, 0, 2, 2)}));
  // An offset of 2 puts each 4-byte pixel at an address that is 2 modulo 4.
  seeds.Regression(
      target, "writes-unaligned-on-an-unaligned-frame-buffer",
      LinearInput(Mode(true, 64, 48, 0, {8, 8, 8}, {16, 8, 0}, 2), {Step(EfiBltVideoFill, 0, 0, 0, 0, 8, 2, 0, 3)}));
  // A Delta of 6 is one and a half pixels, so the second row of the caller's buffer begins in the
  // middle of a pixel.
  seeds.Regression(target, "delta-counted-in-whole-pixels",
                   LinearInput(bgr32, {Step(EfiBltBufferToVideo, 0, 0, 0, 0, 1, 2, 6, 5)}));
  // Source row 2^62 times a Delta of 16 is 2^66, which is 0 in 64-bit arithmetic.
  seeds.Regression(target, "buffer-offset-wraps",
                   LinearInput(bgr32, {Step(EfiBltBufferToVideo, 0, uint64_t(1) << 62, 0, 0, 1, 1, 16, 5)}));
  seeds.Regression(target, "operation-beyond-the-enumeration",
                   LinearInput(bgr32, {Step(0xFFFFFFFF, 0, 0, 0, 0, 1, 1)}));
  // The second step reads back an area that contains the 4 x 4 fill whose memory write fails, so
  // the state after the failure is looked at too.
  seeds.Regression(target, "reports-success-when-a-write-fails",
                   LinearInput(bgr32, {Failing(Step(EfiBltVideoFill, 0, 0, 2, 2, 4, 4, 0, 9), 0, 2),
                                       Step(EfiBltVideoToBltBuffer, 0, 0, 0, 0, 8, 8, 0, 0)}));
}

void PlanarSeeds(SeedWriter& seeds) {
  const std::string target = "planar_blt";
  // Planar input has no mode in front of the steps, because the target fixes the screen at 640 x
  // 480.
  auto input = [](const std::vector<BltStep>& steps) {
    ByteWriter out;
    SerializeSteps(out, steps);
    return out.Result();
  };
  seeds.Corpus(target, "usual", input(UsualBlts(640, 480)));
  // Chosen around the eight pixels of a plane byte: 5 to 7 end a byte, 3 to 12 cross a boundary,
  // 16 to 23 fill one exactly, and the fill at (600, 470) touches the screen's last corner. The
  // copy from x = 7 to x = 8 shifts by one bit and overlaps itself one row down.
  seeds.Corpus(
      target, "edges",
      input({Step(EfiBltVideoFill, 0, 0, 5, 0, 3, 4, 0, 0x40), Step(EfiBltVideoFill, 0, 0, 3, 9, 10, 2, 0, 0x77),
             Step(EfiBltVideoFill, 0, 0, 16, 20, 8, 3, 0, 0x91), Step(EfiBltVideoFill, 0, 0, 600, 470, 40, 10),
             Step(EfiBltBufferToVideo, 0, 0, 7, 30, 19, 3, 0, 0x12), Step(EfiBltVideoToVideo, 7, 30, 8, 31, 19, 3),
             Step(EfiBltVideoToBltBuffer, 0, 28, 0, 0, 40, 8)}));
  seeds.Regression(target, "delta-counted-in-whole-pixels", input({Step(EfiBltBufferToVideo, 0, 0, 0, 0, 1, 2, 6, 5)}));
  seeds.Regression(target, "buffer-offset-wraps",
                   input({Step(EfiBltBufferToVideo, 0, uint64_t(1) << 62, 0, 0, 1, 1, 16, 5)}));
  seeds.Regression(target, "operation-beyond-the-enumeration", input({Step(0xFFFFFFFF, 0, 0, 0, 0, 1, 1)}));
  seeds.Regression(target, "reports-success-when-a-write-fails",
                   input({Failing(Step(EfiBltBufferToVideo, 0, 0, 3, 1, 9, 2, 0, 0x21), 0, 3),
                          Failing(Step(EfiBltVideoFill, 0, 0, 16, 4, 24, 2, 0, 0x77), 2, 2)}));
}

// ---- option_rom -------------------------------------------------------------

void OptionRomSeeds(SeedWriter& seeds) {
  const std::string target = "option_rom";
  const sim::CardProfile& card = sim::DefaultProfile();
  const sim::option_rom::RomIdentity identity{card.pci.vendorId, card.pci.deviceId, card.pci.baseClass,
                                              card.pci.subClass, card.pci.programmingInterface};
  std::vector<uint8_t> one = sim::option_rom::BuildLegacyImage(identity, 512);
  seeds.Corpus(target, "legacy-1-block", one);
  seeds.Corpus(target, "legacy-4-blocks", sim::option_rom::BuildLegacyImage(identity, 2048));

  // An EFI image first, then the legacy one.
  std::vector<uint8_t> efi = sim::option_rom::BuildLegacyImage(identity, 1024);
  // Turns the generated legacy image into an EFI one. Clearing the indicator removes the
  // last-image mark, so a walk continues to the image appended behind it, at offset 1024.
  efi[sim::option_rom::kGeneratedPcirOffset + sim::option_rom::pcir::kCodeType] = sim::option_rom::pcir::kCodeTypeEfi;
  efi[sim::option_rom::kGeneratedPcirOffset + sim::option_rom::pcir::kIndicator] = 0;
  std::vector<uint8_t> chain = efi;
  chain.insert(chain.end(), one.begin(), one.end());
  seeds.Corpus(target, "efi-then-legacy", chain);

  std::vector<uint8_t> other = one;
  other[sim::option_rom::kGeneratedPcirOffset + sim::option_rom::pcir::kVendorId] ^= 0xFF;
  // The changed vendor byte upsets the checksum, so it is sealed again; otherwise the image could
  // be refused for its checksum and the vendor comparison would not be what the seed exercises.
  sim::option_rom::SealChecksum(other);
  seeds.Corpus(target, "another-vendor", other);
  std::vector<uint8_t> unsealed = one;
  // Left unsealed on purpose: changing one byte always changes the sum modulo 256.
  unsealed[100] ^= 0x5A;
  seeds.Corpus(target, "bad-checksum", unsealed);
  std::vector<uint8_t> cut = one;
  // The image was built as 512 bytes, so its claimed length now runs past the end of the ROM.
  cut.resize(300);
  seeds.Corpus(target, "cut-short", cut);
}

// ---- pe_image -------------------------------------------------------------

void Put(std::vector<uint8_t>& bytes, size_t at, uint64_t value, unsigned width) {
  // Stores the value least significant byte first, as PE fields are: 0x8664 in two bytes becomes
  // 64 86. Bits beyond the width are dropped, and the caller must keep at + width inside the
  // vector.
  for (unsigned i = 0; i < width; i++) {
    bytes[at + i] = uint8_t(value >> (8 * i));
  }
}

// A PE32+ image of three sections (code, data with one absolute pointer,
// base relocations), as a linker lays out a small driver.
std::vector<uint8_t> SmallImage(uint16_t subsystem) {
  // Each header starts where the previous one ends. The 240 optional header bytes are 112 fixed
  // ones plus 16 directories of 8, and the three 40-byte section headers end at 328 + 120 = 448,
  // inside the 0x200 bytes declared for headers.
  constexpr size_t kPe = 0x40, kCoff = kPe + 4, kOptional = kCoff + 20, kSections = kOptional + 240;
  constexpr uint64_t kImageBase = 0x10000000;
  // 0x200 bytes of headers and three sections of 0x200 each. A further section needs a larger
  // file, section count and image size.
  std::vector<uint8_t> file(0x800, 0);
  file[0] = 'M';
  file[1] = 'Z';
  Put(file, 0x3C, kPe, 4);
  std::memcpy(&file[kPe], "PE\0\0", 4);
  Put(file, kCoff + 0, 0x8664, 2);       // x64
  Put(file, kCoff + 2, 3, 2);            // sections
  Put(file, kCoff + 16, 240, 2);         // optional header bytes
  Put(file, kCoff + 18, 0x0022, 2);      // executable image, large address aware
  Put(file, kOptional + 0, 0x20B, 2);    // PE32+
  Put(file, kOptional + 16, 0x1000, 4);  // entry point
  Put(file, kOptional + 24, kImageBase, 8);
  Put(file, kOptional + 32, 0x1000, 4);  // section alignment
  Put(file, kOptional + 36, 0x200, 4);   // file alignment
  Put(file, kOptional + 56, 0x4000, 4);  // size of image
  Put(file, kOptional + 60, 0x200, 4);   // size of headers
  Put(file, kOptional + 68, subsystem, 2);
  Put(file, kOptional + 108, 16, 4);              // data directories
  // Base relocations are directory 5. The 12 bytes are an 8-byte block header and two 2-byte
  // entries, and must agree with the block written at 0x600.
  Put(file, kOptional + 112 + 5 * 8, 0x3000, 4);  // base relocations
  Put(file, kOptional + 112 + 5 * 8 + 4, 12, 4);
  struct Section {
    const char* name;
    uint32_t virtualBytes, rva, fileOffset, characteristics;
  };
  const Section sections[] = {{".text", 0x10, 0x1000, 0x200, 0x60000020},
                              {".data", 0x10, 0x2000, 0x400, 0xC0000040},
                              {".reloc", 12, 0x3000, 0x600, 0x42000040}};
  for (size_t i = 0; i < 3; i++) {
    const size_t entry = kSections + 40 * i;
    std::memcpy(&file[entry], sections[i].name, std::strlen(sections[i].name));
    Put(file, entry + 8, sections[i].virtualBytes, 4);
    Put(file, entry + 12, sections[i].rva, 4);
    Put(file, entry + 16, 0x200, 4);
    Put(file, entry + 20, sections[i].fileOffset, 4);
    Put(file, entry + 36, sections[i].characteristics, 4);
  }
  file[0x200] = 0xC3;                        // ret
  // File offset 0x400 is loaded at RVA 0x2000, the spot the relocation entry names. The value
  // assumes the preferred base, so loading at another base B has to turn it into B + 0x1000.
  Put(file, 0x400, kImageBase + 0x1000, 8);  // a pointer to the code
  Put(file, 0x600, 0x2000, 4);               // relocation block for page 0x2000
  Put(file, 0x604, 12, 4);
  Put(file, 0x608, 10u << 12 | 0x000, 2);  // DIR64 at offset 0
  // Brings the block to 12 bytes, a multiple of 4 as the format wants; type 0 entries relocate
  // nothing, so one relocation is expected in all.
  Put(file, 0x60A, 0, 2);                  // padding entry
  return file;
}

void PeSeeds(SeedWriter& seeds) {
  const std::string target = "pe_image";
  // 11 and 10 are the PE subsystem numbers of an EFI boot service driver and an EFI application.
  // The check below allows applications so that it can load both.
  for (auto [name, subsystem] : {std::pair{"driver", uint16_t(11)}, std::pair{"application", uint16_t(10)}}) {
    std::vector<uint8_t> image = SmallImage(subsystem);
    // The seed must be an image the loader takes, or it teaches the fuzzer
    // nothing about what lies beyond the first refusal.
    sim::PeImage loaded = sim::PeImage::FromBytes(image, name, {true});
    if (loaded.RelocationCount() != 1) {
      throw std::runtime_error("the small image's relocation was not applied");
    }
    seeds.Corpus(target, name, image);
  }
}

}  // namespace
}  // namespace fuzz

// A wrong argument count exits with 2 before anything is written. A failure later exits with 1 and
// leaves the seeds written up to then in place, so a failed run can leave a mix of new and old
// files.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <tests/fuzz directory>\n";
    return 2;
  }
  try {
    fuzz::SeedWriter seeds(argv[1]);
    fuzz::ProbeSeeds(seeds);
    fuzz::LinearSeeds(seeds);
    fuzz::PlanarSeeds(seeds);
    fuzz::OptionRomSeeds(seeds);
    fuzz::PeSeeds(seeds);
  } catch (const std::exception& error) {
    std::cerr << "fuzz_seeds: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
