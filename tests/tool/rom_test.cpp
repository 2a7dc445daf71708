// The tool on option ROMs: the probe shows the ROM's image chain as the
// CSM walks it (with suspicious values flagged) and which image the CSM
// runs; a ROM whose initialisation fails gets the same reason from every
// command, and a ROM made for other hardware a message that names the
// likely cause; the report and the JSON say which driver ran and where the
// controller's PCI IDs came from; a failure still prints the JSON, with
// the error and what was learnt before it.
#include <gtest/gtest.h>

#include <regex>

#include "sim/machine/option_rom.h"
#include "tests/tool/tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;
namespace rom = sim::option_rom;
using nlohmann::json;

const std::string kSeabios = EMU_SEABIOS_DIR;
const std::string kStdvga = kSeabios + "/vgabios-stdvga.bin";
const std::string kCirrus = kSeabios + "/vgabios-cirrus.bin";
// The IDs 1234:1111 are those the built-in card reports too, so an image made with them counts as
// made for the simulated controller. The first 0x03 is the base class of a display controller.
constexpr rom::RomIdentity kStdvgaIdentity{0x1234, 0x1111, 0x03, 0x00, 0x00};

// Stores the low byte first, since multi-byte fields of a PCI data structure are little-endian:
// 0x1234 becomes 34 12. There is no bounds check, so the caller must have two bytes at `at`.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A one-block image that is not the x86 one: its PCI data structure's code
// type, image length and class as given, not the last image.
std::vector<uint8_t> OtherImage(uint8_t codeType, uint16_t imageBlocks, uint8_t baseClass) {
  // Starting from a valid x86 image keeps the other fields sound, so a test sees the effect of the
  // changed fields alone. The vendor and device IDs stay those of the standard VGA.
  std::vector<uint8_t> image = rom::BuildLegacyImage(kStdvgaIdentity, rom::kBlockBytes);
  const size_t pcir = rom::kGeneratedPcirOffset;
  image[pcir + rom::pcir::kCodeType] = codeType;
  // Bit 7 of the indicator is the last-image flag. Clearing it sends the walk on to whatever
  // follows this image, which the chain test relies on to reach the x86 image behind it.
  image[pcir + rom::pcir::kIndicator] = 0;
  // The class code is three bytes with the base class in the highest, hence the 2. The lower two
  // stay 00 from the identity, so a base class of 02h is reported as 02h00h00h.
  image[pcir + rom::pcir::kClassCode + 2] = baseClass;
  Put16(image, pcir + rom::pcir::kImageLength, imageBlocks);
  // The checksum covers the bytes edited above, so sealing has to come after the last edit.
  rom::SealChecksum(image);
  return image;
}

// A one-block x86 image for the standard VGA's IDs whose initialisation
// runs `code`.
std::vector<uint8_t> TinyRom(const std::vector<uint8_t>& code) {
  std::vector<uint8_t> image = rom::BuildLegacyImage(kStdvgaIdentity, rom::kBlockBytes);
  // The code overwrites the image from its entry point, with no check of its length: it must fit
  // between there and the end of the one block.
  std::copy(code.begin(), code.end(), image.begin() + rom::kEntryOffset);
  // Without a fresh seal the new code would spoil the checksum, and the tests mean to fail in the
  // code that runs, not in the image's header.
  rom::SealChecksum(image);
  return image;
}

TEST(RomChain, ProbeShowsEveryImageAndTheOneTheCsmRuns) {
  ScratchDir scratch;
  // An EFI image first, then SeaBIOS's standard VGA ROM as the x86 image.
  std::vector<uint8_t> chain = OtherImage(rom::pcir::kCodeTypeEfi, 1, 0x03);
  std::vector<uint8_t> stdvga = ReadBytes(kStdvga);
  // The EFI image is one block of 512 bytes, so the VGA ROM begins at 512, or 200h. That is the
  // offset both the JSON and the text must give for image 1.
  chain.insert(chain.end(), stdvga.begin(), stdvga.end());
  fs::path file = scratch / "efi-then-x86.rom";
  WriteBytes(file, chain);

  ToolResult result = RunTool({"probe", "--bios", file.string(), "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  json report = result.Json();
  const json& optionRom = report["optionRom"];
  EXPECT_EQ(optionRom["size"], chain.size());
  ASSERT_EQ(optionRom["images"].size(), 2u);
  const json& efi = optionRom["images"][0];
  EXPECT_EQ(efi["offset"], 0);
  EXPECT_EQ(efi["pcir"]["codeType"], 3);
  EXPECT_EQ(efi["pcir"]["codeTypeName"], "EFI");
  EXPECT_EQ(efi["pcir"]["lastImage"], false);
  const json& x86 = optionRom["images"][1];
  EXPECT_EQ(x86["offset"], 512);
  EXPECT_EQ(x86["signatureOk"], true);
  // The header's length byte and the PCI data structure's image length (checked below) count
  // 512-byte blocks. Both must match the file: 39936 bytes are 78 blocks.
  EXPECT_EQ(x86["lengthBlocks"], stdvga.size() / 512);
  EXPECT_EQ(x86["checksumOk"], true);
  EXPECT_EQ(x86["forController"], true);
  EXPECT_EQ(x86["pcir"]["vendorId"], 0x1234);
  EXPECT_EQ(x86["pcir"]["deviceId"], 0x1111);
  EXPECT_EQ(x86["pcir"]["baseClass"], 3);
  EXPECT_EQ(x86["pcir"]["imageBlocks"], stdvga.size() / 512);
  EXPECT_EQ(x86["pcir"]["lastImage"], true);
  EXPECT_EQ(x86["warnings"], json::array());
  // An index into `images`, not an offset: the CSM passes over the EFI image at 0 and takes the
  // x86 one.
  EXPECT_EQ(optionRom["chosenImage"], 1);
  EXPECT_EQ(report["driver"]["started"], true);

  ToolResult text = RunTool({"probe", "--bios", file.string()});
  // The length byte 78 is written out here, while the JSON checks work it out from the file.
  // Another build of the ROM with a different size needs this text changed.
  for (const std::string& line :
       {"Option ROM: " + std::to_string(chain.size()) +
            " bytes, 2 images; walk ended: the image at 200h carries the "
            "last-image flag",
        std::string("  image 1 at 200h: 55AAh, length byte 78 (39936 bytes), checksum good"),
        std::string("  The CSM runs image 1: the first x86 image, made for this controller (1234:1111), with a good "
                    "checksum")}) {
    // The added newline makes the match run to the end of the printed line, so extra words after
    // the expected ones fail the test.
    EXPECT_NE(text.out.find(line + "\n"), std::string::npos) << line << "\n" << text.out;
  }
}

TEST(RomChain, SuspiciousValuesAreFlaggedAndARomTheCsmRefusesStillShowsItsChain) {
  ScratchDir scratch;
  // A network controller's image whose length is the FFFFh placeholder.
  fs::path file = scratch / "odd.rom";
  WriteBytes(file, OtherImage(rom::pcir::kCodeTypeEfi, 0xFFFF, 0x02));
  ToolResult result = RunTool({"probe", "--bios", file.string(), "--json"});
  EXPECT_EQ(result.exitStatus, 1);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  EXPECT_NE(result.err.find("the ROM holds no x86 image"), std::string::npos) << result.err;
  json report = result.Json();
  EXPECT_EQ(report["exitStatus"], 1);
  EXPECT_EQ("legacy-video: " + report["error"].get<std::string>(), result.ErrLines()[0]);
  const json& image = report["optionRom"]["images"].at(0);
  EXPECT_EQ(image["warnings"], (json::array({"image length FFFFh: a placeholder, not a length",
                                             "class 020000h is not a display controller (base class 03h)"})));
  EXPECT_TRUE(report["optionRom"]["chosenImage"].is_null());
  EXPECT_EQ(report["optionRom"]["choice"], "the ROM holds no x86 image");

  ToolResult text = RunTool({"probe", "--bios", file.string()});
  EXPECT_EQ(text.exitStatus, 1);
  EXPECT_NE(text.out.find("    suspicious: image length FFFFh: a placeholder, not a length\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  The CSM runs no image: the ROM holds no x86 image\n"), std::string::npos) << text.out;

  // Three bytes, 55h AAh and a length byte: the signature is there, the
  // rest of the header is not.
  fs::path cut = scratch / "cut.rom";
  WriteBytes(cut, {0x55, 0xAA, 0x4E});
  ToolResult cutOff = RunTool({"probe", cut.string()});
  EXPECT_EQ(cutOff.exitStatus, 1);
  EXPECT_NE(cutOff.out.find("  image 0 at 0h: 55AAh, length byte 78 (39936 bytes)\n"), std::string::npos) << cutOff.out;
  EXPECT_NE(cutOff.out.find("walk ended: the image at 0h is cut off: 3 bytes, a header has 26"), std::string::npos)
      << cutOff.out;

  // SeaBIOS's ISA VGA ROM has no PCI data structure at all.
  json isa = RunTool({"probe", "--bios", kSeabios + "/vgabios-isavga.bin", "--json"}).Json();
  EXPECT_TRUE(isa["optionRom"]["images"][0]["pcir"].is_null());
  EXPECT_EQ(isa["card"]["idsFrom"], "default");
  EXPECT_NE(isa["optionRom"]["walkEnd"].get<std::string>().find("no \"PCIR\" signature"), std::string::npos);
}

// The reason after "; " in the one line: what the CSM and the ROM said.
std::string Reason(const ToolResult& result) {
  // No error output gives an empty string, and a line without "; " is returned whole. The cut is
  // at the first "; ", so "a; b; c" gives "b; c".
  std::string line = result.ErrLines().empty() ? "" : result.ErrLines()[0];
  size_t at = line.find("; ");
  return at == std::string::npos ? line : line.substr(at + 2);
}

TEST(FailingRom, EveryCommandGivesTheSameReason) {
  ScratchDir scratch;
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    std::string reason;
  };
  // EB FE is a short jump to itself: two bytes long with a displacement of -2. It never returns,
  // so only the instruction budget ends it, at the entry point C000:0003. 0F 0B is the x86
  // instruction defined to be invalid; the 90 after it fixes the third byte the message prints.
  const Case cases[] = {
      {"loops", {0xEB, 0xFE}, "ran past its budget of 20000000 instructions at C000:0003"},
      {"invalid-opcode", {0x0F, 0x0B, 0x90}, "invalid opcode 0F 0B 90"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    fs::path file = scratch / (std::string(each.name) + ".rom");
    WriteBytes(file, TinyRom(each.code));
    ToolResult run = RunTool({"run", "--bios", file.string()});
    ToolResult modes = RunTool({"modes", "--bios", file.string()});
    ToolResult probe = RunTool({"probe", "--bios", file.string()});
    for (const ToolResult* result : {&run, &modes, &probe}) {
      EXPECT_EQ(result->exitStatus, 1);
      ASSERT_EQ(result->ErrLines().size(), 1u) << result->err;
      EXPECT_NE(result->err.find(each.reason), std::string::npos) << result->err;
    }
    // Only the text after "; " is compared, so what each command says before it is free to differ.
    EXPECT_EQ(Reason(run), Reason(probe));
    EXPECT_EQ(Reason(modes), Reason(probe));
    // `rfind` with position 0 can match only at the start, which makes this a test for a prefix.
    EXPECT_EQ(Reason(probe).rfind("the video ROM: ROM initialisation", 0), 0u) << probe.err;
  }
}

TEST(FailingRom, ARomForOtherHardwareGetsTheLikelyCauseAndTheJsonTheError) {
  ToolResult modes = RunTool({"modes", "--bios", kCirrus, "--json"});
  EXPECT_EQ(modes.exitStatus, 1);
  ASSERT_EQ(modes.ErrLines().size(), 1u) << modes.err;
  const std::string line = modes.ErrLines()[0];
  EXPECT_NE(line.find("returned without hooking INT 10h"), std::string::npos) << line;
  EXPECT_NE(line.find("looked for its own graphics chip"), std::string::npos) << line;
  EXPECT_NE(line.find("the simulated controller is a Bochs DISPI standard VGA"), std::string::npos) << line;
  json report = modes.Json();
  EXPECT_EQ(report["schemaVersion"], 2);
  EXPECT_EQ(report["command"], "modes");
  EXPECT_EQ("legacy-video: " + report["error"].get<std::string>(), line);
  EXPECT_EQ(report["exitStatus"], 1);
  // What was learnt before: the card and its IDs, the driver and why it
  // did not start.
  EXPECT_EQ(report["card"]["kind"], "optionRom");
  EXPECT_EQ(report["card"]["vendorId"], 0x1013);
  EXPECT_EQ(report["card"]["deviceId"], 0x00B8);
  EXPECT_EQ(report["driver"]["started"], false);
  EXPECT_EQ(report["driver"]["failure"], report["error"]);
  EXPECT_TRUE(report["backend"].is_null());

  ToolResult probe = RunTool({"probe", "--bios", kCirrus});
  EXPECT_EQ(probe.exitStatus, 1);
  EXPECT_EQ(Reason(probe), Reason(modes));
  EXPECT_NE(probe.out.find("The CSM runs image 0"), std::string::npos) << "the chain is shown first: " << probe.out;
}

// A ROM's own reads of its frame buffer (bochs-display's ROM reads it in
// every mode set) are the ROM's, not the driver's: no violation, and a
// report of the same size whatever the screen.
TEST(RomAccesses, AreNotChargedToTheDriver) {
  const std::string bochs = kSeabios + "/vgabios-bochs-display.bin";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"modes", "--bios", bochs, "--json"},
           {"modes", "--bios", bochs, "--vbe", "off", "--json"},
           {"run", "--bios", bochs, "--mode", "1280x1024", "--json"},
       }) {
    SCOPED_TRACE(args[3]);
    ToolResult result = RunTool(args);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.Json()["violations"], json::array());
    EXPECT_LT(result.out.size(), 64u * 1024u);
  }
}

// The probe says what the ROM's initialisation cost: its instructions, as
// the emulated processor counted them, and its time.
TEST(RomInitialisation, ProbeShowsItsInstructionsAndTime) {
  ToolResult text = RunTool({"probe", kStdvga});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text.out, m, std::regex(R"(\nROM initialisation: (\d+) instructions, [\d.]+ ms\n)")))
      << text.out;
  json report = RunTool({"probe", kStdvga, "--json"}).Json();
  EXPECT_EQ(report["romInitialisation"]["instructions"], std::stoull(m[1]));
  EXPECT_GT(report["romInitialisation"]["seconds"].get<double>(), 0.0);
  // A profile's BIOS is the simulation's own code: nothing to count.
  EXPECT_TRUE(RunTool({"probe", "--json"}).Json()["romInitialisation"].is_null());
}

TEST(Setup, TheReportAndTheJsonSayWhichDriverAndWhichPciIds) {
  struct Case {
    std::vector<std::string> args;
    std::string idsFrom;
    std::string idsLine;
    std::string driverLine;
  };
  const std::string image = LEGACY_VIDEO_EFI;
  const std::string profile = (ProfileDir() / "vbe20.json").string();
  // The second case passes the same IDs the ROM holds, so only their stated source changes. The
  // last passes no options and gets the built-in card.
  const Case cases[] = {
      {{"--bios", kStdvga},
       "optionRom",
       "Controller: PCI 1234:1111 (the ROM's own, from its PCI data structure)",
       "Driver: LegacyVideo.efi, built into the tool"},
      {{"--bios", kStdvga, "--pci-id", "1234:1111", "--driver", image},
       "--pci-id",
       "Controller: PCI 1234:1111 (given by --pci-id)",
       "Driver: " + image + " (LegacyVideo.efi), loaded by the firmware's image loader"},
      {{"--bios", profile},
       "card",
       "Controller: PCI 1234:1120 (the profile's)",
       "Driver: LegacyVideo.efi, built into the tool"},
      {{}, "card", "Controller: PCI 1234:1111 (the built-in card's)", "Driver: LegacyVideo.efi, built into the tool"},
  };
  for (const Case& each : cases) {
    for (const std::string command : {"run", "modes", "probe"}) {
      // `args[1]` is the value after the first option, here the `--bios` path. The case without
      // arguments has no such element, hence the check.
      SCOPED_TRACE(command + " " + (each.args.empty() ? "" : each.args[1]));
      std::vector<std::string> args{command};
      args.insert(args.end(), each.args.begin(), each.args.end());
      ToolResult text = RunTool(args);
      ASSERT_EQ(text.exitStatus, 0) << text.err;
      EXPECT_NE(text.out.find(each.idsLine), std::string::npos) << text.out.substr(0, 400);
      EXPECT_NE(text.out.find(each.driverLine), std::string::npos) << text.out.substr(0, 400);
      // The text run comes first with the plain arguments; the same list plus `--json` then gives
      // the report for an identical setup.
      args.push_back("--json");
      json report = RunTool(args).Json();
      EXPECT_EQ(report["card"]["idsFrom"], each.idsFrom);
      // The expected flag is derived from the driver line: "built into the tool" means true,
      // "loaded by the firmware's image loader" means false.
      EXPECT_EQ(report["driver"]["builtIn"], each.driverLine.find("built into") != std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tool_test
