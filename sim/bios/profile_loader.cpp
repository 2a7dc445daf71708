/*
 * Turns the JSON text of a card profile into a CardProfile, refusing the whole profile at the
 * first thing that fails a check. LoadProfile reads the file and hands its text to ParseProfile,
 * which parses it and lets ReadCard call one reader function per section. Each JSON object gets
 * its own ObjectReader, and helpers that read members of the same object share it, so Finish() may
 * run only after the last of them. Checks throw FieldError with the field's path, and ParseProfile
 * turns that into a ProfileError that also names the source. Rules that span several sections are
 * checked in ReadCard, once the values they compare have been read.
 */
#include "sim/bios/profile_loader.h"

#include <bit>
#include <fstream>
#include <map>
#include <sstream>

#include "hw/vbe_blocks.h"
#include "sim/bios/edid_builder.h"
#include "sim/bios/json_fields.h"
#include "sim/bios/profile_json.h"
#include "sim/bios/profile_limits.h"

namespace sim {

namespace {

using profile::ElementPath;
using profile::FieldError;
using profile::Json;
using profile::ObjectReader;
using profile::ToInteger;

// Upper bounds given to the range checks before a value is narrowed. They match the width of the
// target type, so the static_casts below cannot drop bits.
constexpr uint64_t kMax8 = 0xFF;
constexpr uint64_t kMax16 = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr size_t kMaxNameLength = 80;
constexpr size_t kMaxDescriptionLength = 2000;
constexpr uint64_t kMaxFileBytes = 1u << 20;

// Size and position are decimal integers from 0 to 255; a hex string is refused here. The array
// must have exactly two elements, so both index accesses are in range, and a bad element is
// reported under its own path, such as "red[1]" below the layout's path.
PixelField ReadPixelField(const Json& value, const std::string& path) {
  if (!value.is_array() || value.size() != 2) {
    throw FieldError{path, "expected [size, position]"};
  }
  return PixelField{static_cast<uint8_t>(ToInteger(value[0], ElementPath(path, 0), 0, kMax8, false)),
                    static_cast<uint8_t>(ToInteger(value[1], ElementPath(path, 1), 0, kMax8, false))};
}

// Reads one "banked" or "linear" object to its end, including Finish(), so the caller must not
// expect to read more members from the same reader.
PixelLayout ReadLayout(ObjectReader& reader) {
  PixelLayout layout;
  layout.bytesPerScanLine = static_cast<uint16_t>(reader.Integer("bytesPerScanLine", 0, kMax16));
  // Pairs each JSON key with the member it fills. A colour left out of the JSON keeps the value a
  // fresh PixelLayout gives it.
  std::pair<const char*, PixelField*> fields[] = {
      {"red", &layout.red}, {"green", &layout.green}, {"blue", &layout.blue}, {"reserved", &layout.reserved}};
  for (auto [key, field] : fields) {
    if (const Json* value = reader.Optional(key)) {
      *field = ReadPixelField(*value, reader.PathOf(key));
    }
  }
  reader.Finish();
  return layout;
}

// Accepts either a name or a raw number from 0 to 255, so a profile can also give a model that has
// no name here. An unknown name falls through both tests to the error at the end, while a number
// that is out of range or not an integer gets its error from ToInteger.
uint8_t ReadMemoryModel(ObjectReader& reader) {
  static const std::map<std::string, uint8_t, std::less<>> kNames{{"text", VBE_MEMORY_MODEL_TEXT},
                                                                  {"cga", VBE_MEMORY_MODEL_CGA},
                                                                  {"hercules", VBE_MEMORY_MODEL_HERCULES},
                                                                  {"planar", VBE_MEMORY_MODEL_PLANAR},
                                                                  {"packedPixel", VBE_MEMORY_MODEL_PACKED_PIXEL},
                                                                  {"nonChain4", VBE_MEMORY_MODEL_NON_CHAIN_4},
                                                                  {"directColor", VBE_MEMORY_MODEL_DIRECT_COLOUR},
                                                                  {"yuv", VBE_MEMORY_MODEL_YUV}};
  const Json& value = reader.Require("memoryModel");
  if (value.is_string()) {
    auto hit = kNames.find(value.get<std::string>());
    if (hit != kNames.end()) {
      return hit->second;
    }
  }
  if (value.is_number()) {
    return static_cast<uint8_t>(ToInteger(value, reader.PathOf("memoryModel"), 0, kMax8, false));
  }
  throw FieldError{reader.PathOf("memoryModel"),
                   "expected \"text\", \"cga\", \"hercules\", \"planar\", \"packedPixel\", \"nonChain4\", "
                   "\"directColor\", \"yuv\" or an integer from 0 to 255"};
}

// Reads one element of "modes"; `path` is its full path, such as "modes[3]", and prefixes the
// errors of the nested objects too.
ModeProfile ReadMode(const Json& value, const std::string& path) {
  ObjectReader reader(value, path);
  ModeProfile mode;
  mode.number = static_cast<uint16_t>(reader.HexInteger("number", 0, limits::kMaxModeNumber));
  mode.width = static_cast<uint16_t>(reader.Integer("width", 0, kMax16));
  mode.height = static_cast<uint16_t>(reader.Integer("height", 0, kMax16));
  mode.bitsPerPixel = static_cast<uint8_t>(reader.Integer("bitsPerPixel", 1, 32));
  mode.attributes = static_cast<uint16_t>(reader.HexInteger("attributes", 0, kMax16));
  mode.memoryModel = ReadMemoryModel(reader);
  ObjectReader banked(reader.Object("banked"), reader.PathOf("banked"));
  mode.banked = ReadLayout(banked);
  // The banked layout is the default for the linear one. A "linear" object replaces it as a whole:
  // a colour missing there is not inherited from "banked" but takes the PixelLayout default.
  mode.linear = mode.banked;
  if (reader.Has("linear")) {
    ObjectReader linear(reader.Object("linear"), reader.PathOf("linear"));
    mode.linear = ReadLayout(linear);
  }
  mode.physBasePtr = static_cast<uint32_t>(reader.HexInteger("physBasePtr", 0, kMax32, 0));
  reader.Finish();
  return mode;
}

// Keeps the modes in the order of the JSON array. An empty array passes here; CheckTablesFit
// decides later whether the mode list placement allows it.
std::vector<ModeProfile> ReadModes(ObjectReader& top) {
  const Json& list = top.Array("modes");
  std::vector<ModeProfile> modes;
  std::map<uint16_t, size_t> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string path = ElementPath(top.PathOf("modes"), i);
    ModeProfile mode = ReadMode(list[i], path);
    // emplace leaves an existing entry alone and returns it, so `where` points at the first mode
    // with this number. If modes[0] and modes[2] are both 0x101, the error is at "modes[2].number"
    // and names modes[0].
    auto [where, fresh] = seen.emplace(mode.number, i);
    if (!fresh) {
      throw FieldError{path + ".number", "mode already listed as modes[" + std::to_string(where->second) + "]"};
    }
    modes.push_back(mode);
  }
  return modes;
}

PciIdentity ReadPci(ObjectReader& top) {
  ObjectReader reader(top.Object("pci"), top.PathOf("pci"));
  PciIdentity pci;
  pci.vendorId = static_cast<uint16_t>(reader.HexInteger("vendorId", 0, kMax16));
  pci.deviceId = static_cast<uint16_t>(reader.HexInteger("deviceId", 0, kMax16));
  // The 24-bit class code is split into its three bytes, highest first: 0x030201 gives base class
  // 0x03, subclass 0x02 and programming interface 0x01. The casts to uint8_t cut off the higher
  // bytes left by the shifts.
  uint32_t classCode = static_cast<uint32_t>(reader.HexInteger("classCode", 0, 0xFFFFFF));
  pci.baseClass = static_cast<uint8_t>(classCode >> 16);
  pci.subClass = static_cast<uint8_t>(classCode >> 8);
  pci.programmingInterface = static_cast<uint8_t>(classCode);
  pci.revision = static_cast<uint8_t>(reader.HexInteger("revision", 0, kMax8, 0));
  pci.subsystemVendorId = static_cast<uint16_t>(reader.HexInteger("subsystemVendorId", 0, kMax16, 0));
  pci.subsystemId = static_cast<uint16_t>(reader.HexInteger("subsystemId", 0, kMax16, 0));
  pci.frameBufferBar64 = reader.HexInteger("frameBufferBar64", 0, ~0ull, 0);
  reader.Finish();
  return pci;
}

// Returns bytes, although the profile gives MiB: 64 becomes 64 << 20 = 67108864. The result is at
// least 1 MiB, which ReadCard relies on when it divides by it.
uint64_t ReadMemory(ObjectReader& top) {
  uint64_t mib = top.Integer("memoryMiB", limits::kMinMemoryMiB, limits::kMaxMemoryMiB);
  // The range check alone would let through sizes such as 48, which has two bits set.
  if (!std::has_single_bit(mib)) {
    throw FieldError{top.PathOf("memoryMiB"), "expected a power of two from " + std::to_string(limits::kMinMemoryMiB) +
                                                  " to " + std::to_string(limits::kMaxMemoryMiB)};
  }
  return mib << 20;
}

// Only "version" and "oemString" are required, and the OEM string may not be empty. The other
// strings default to empty and the numbers to 0, except for the pixel clock limit.
VbeIdentity ReadVbe(ObjectReader& top) {
  ObjectReader reader(top.Object("vbe"), top.PathOf("vbe"));
  VbeIdentity vbe;
  vbe.version = static_cast<uint16_t>(reader.HexInteger("version", 0, kMax16));
  bool known = false;
  for (uint16_t version : limits::kVbeVersions) {
    known = known || version == vbe.version;
  }
  // The error text spells the versions out, so it has to change together with
  // limits::kVbeVersions.
  if (!known) {
    throw FieldError{reader.PathOf("version"), "expected one of 0x0100, 0x0101, 0x0102, 0x0200, 0x0300"};
  }
  vbe.oemString = reader.Text("oemString", 1, limits::kMaxOemStringLength);
  vbe.vendorName = reader.Text("vendorName", 0, limits::kMaxOemStringLength, "");
  vbe.productName = reader.Text("productName", 0, limits::kMaxOemStringLength, "");
  vbe.productRevision = reader.Text("productRevision", 0, limits::kMaxOemStringLength, "");
  vbe.oemSoftwareRev = static_cast<uint16_t>(reader.HexInteger("oemSoftwareRev", 0, kMax16, 0));
  vbe.capabilities = static_cast<uint32_t>(reader.HexInteger("capabilities", 0, kMax32, 0));
  // Without this member the field keeps the default of VbeIdentity. Unlike the fields above it
  // takes a decimal integer only.
  if (const Json* clock = reader.Optional("maxPixelClock")) {
    vbe.maxPixelClock = static_cast<uint32_t>(ToInteger(*clock, reader.PathOf("maxPixelClock"), 0, kMax32, false));
  }
  reader.Finish();
  return vbe;
}

// Returns the bytes exactly as written. Only the digits and the total length are checked, not the
// header or the checksum, so a profile can hold the block of a monitor that gets them wrong.
std::vector<uint8_t> ReadEdidHex(ObjectReader& reader) {
  std::string expected = "expected 128 or 256 bytes as pairs of hex digits";
  const Json& value = reader.Require("hex");
  if (!value.is_string()) {
    throw FieldError{reader.PathOf("hex"), expected};
  }
  std::istringstream text(value.get<std::string>());
  std::vector<uint8_t> bytes;
  std::string group;
  while (text >> group) {  // whitespace separates groups; a group is any even run of digits
    // Each group must be even by itself: "0 0" is refused although it has two digits in total.
    // Checking the digits first also means that stoul below cannot fail or stop early.
    if (group.size() % 2 != 0 || group.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      throw FieldError{reader.PathOf("hex"), expected};
    }
    // Stops at 257 bytes, one more than the longest valid EDID. That is enough for the length
    // check below to refuse the text without storing all of an overlong one.
    for (size_t i = 0; i < group.size() && bytes.size() <= 2 * kEdidBlockBytes; i += 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(group.substr(i, 2), nullptr, 16)));
    }
  }
  if (bytes.size() != kEdidBlockBytes && bytes.size() != 2 * kEdidBlockBytes) {
    throw FieldError{reader.PathOf("hex"), expected};
  }
  return bytes;
}

// Fills EdidFields from the members beside "kind" and builds a single 128-byte block. The ranges
// here are the ones BuildEdid expects; it throws std::invalid_argument for others, which
// ParseProfile does not translate into a ProfileError.
std::vector<uint8_t> GenerateEdid(ObjectReader& reader) {
  EdidFields f;
  f.manufacturer = reader.Text("manufacturer", 3, 3);
  if (f.manufacturer.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
    throw FieldError{reader.PathOf("manufacturer"), "expected three capital letters A-Z"};
  }
  f.productCode = static_cast<uint16_t>(reader.HexInteger("productCode", 0, kMax16));
  f.serial = static_cast<uint32_t>(reader.Integer("serial", 0, kMax32));
  f.week = static_cast<uint8_t>(reader.Integer("week", 0, 54));
  f.year = static_cast<uint16_t>(reader.Integer("year", 1990, 2245));
  f.monitorName = reader.Text("monitorName", 0, kEdidMaxNameLength);
  f.badChecksum = reader.Boolean("badChecksum", false);
  ObjectReader preferred(reader.Object("preferred"), reader.PathOf("preferred"));
  f.width = static_cast<uint16_t>(preferred.Integer("width", 1, kEdidMaxActive));
  f.height = static_cast<uint16_t>(preferred.Integer("height", 1, kEdidMaxActive));
  f.refresh = static_cast<uint8_t>(preferred.Integer("refresh", 1, 240));
  preferred.Finish();
  // Width and height already fit the descriptor, but their product with the refresh rate may not.
  // 4095 x 4095 at 240 Hz passes the three range checks, yet needs over 4 GHz for the active
  // pixels alone. The timing itself is discarded, as only its existence matters here.
  if (!ReducedBlankingTiming(f.width, f.height, f.refresh)) {
    throw FieldError{reader.PathOf("preferred"), "no detailed timing holds this mode (pixel clock over 655.35 MHz)"};
  }
  EdidBlock block = BuildEdid(f);
  return {block.begin(), block.end()};
}

// An empty result stands for the kind "absent".
std::vector<uint8_t> ReadEdid(ObjectReader& top) {
  ObjectReader reader(top.Object("edid"), top.PathOf("edid"));
  std::vector<uint8_t> edid;
  // The case numbers are positions in this list, so a new kind must be added at the end or the
  // cases renumbered.
  switch (reader.Choice("kind", {"absent", "bytes", "generated"})) {
    case 0: break;
    case 1: edid = ReadEdidHex(reader); break;
    default: edid = GenerateEdid(reader); break;
  }
  // Members that belong to another kind are refused here, for example a "hex" left beside
  // "absent", because no branch asked for them.
  reader.Finish();
  return edid;
}

// "ddc1" and "ddc2" have no fallback and must be given; the other two default to false and 1.
DdcProfile ReadDdc(ObjectReader& top) {
  ObjectReader reader(top.Object("ddc"), top.PathOf("ddc"));
  DdcProfile ddc;
  ddc.ddc1 = reader.Boolean("ddc1");
  ddc.ddc2 = reader.Boolean("ddc2");
  ddc.screenBlankedDuringTransfer = reader.Boolean("screenBlanked", false);
  ddc.secondsPerBlock = static_cast<uint8_t>(reader.HexInteger("secondsPerBlock", 0, kMax8, 1));
  reader.Finish();
  return ddc;
}

// Reads from the reader of "quirks" and leaves Finish() to ReadQuirks. A missing list means that
// no function fails, and a name given twice counts once.
std::set<VbeFunction> ReadFailingFunctions(ObjectReader& reader) {
  static const std::map<std::string, VbeFunction, std::less<>> kNames{{"controllerInfo", VbeFunction::ControllerInfo},
                                                                      {"modeInfo", VbeFunction::ModeInfo},
                                                                      {"setMode", VbeFunction::SetMode},
                                                                      {"currentMode", VbeFunction::CurrentMode},
                                                                      {"bankWindow", VbeFunction::BankWindow},
                                                                      {"ddcCapabilities", VbeFunction::DdcCapabilities},
                                                                      {"ddcReadEdid", VbeFunction::DdcReadEdid}};
  std::set<VbeFunction> failing;
  const Json* list = reader.Optional("failingFunctions");
  if (list == nullptr) {
    return failing;
  }
  std::string path = reader.PathOf("failingFunctions");
  if (!list->is_array()) {
    throw FieldError{path, "expected an array"};
  }
  for (size_t i = 0; i < list->size(); ++i) {
    const Json& name = (*list)[i];
    // An element that is not a string is treated like an unknown name, which keeps
    // get<std::string>() from throwing a library error without the field's path.
    auto hit = name.is_string() ? kNames.find(name.get<std::string>()) : kNames.end();
    if (hit == kNames.end()) {
      throw FieldError{ElementPath(path, i),
                       "expected one of \"controllerInfo\", \"modeInfo\", \"setMode\", \"currentMode\", "
                       "\"bankWindow\", \"ddcCapabilities\", \"ddcReadEdid\""};
    }
    failing.insert(hit->second);
  }
  return failing;
}

// The whole section is optional, and so is each member in it; what is left out keeps the
// BiosQuirks default.
BiosQuirks ReadQuirks(ObjectReader& top) {
  BiosQuirks quirks;
  if (!top.Has("quirks")) {
    return quirks;
  }
  ObjectReader reader(top.Object("quirks"), top.PathOf("quirks"));
  quirks.failingFunctions = ReadFailingFunctions(reader);
  if (const Json* modes = reader.Optional("failingSetModes")) {
    std::string path = reader.PathOf("failingSetModes");
    if (!modes->is_array()) {
      throw FieldError{path, "expected an array"};
    }
    for (size_t i = 0; i < modes->size(); ++i) {
      quirks.failingSetModes.insert(
          static_cast<uint16_t>(ToInteger((*modes)[i], ElementPath(path, i), 0, limits::kMaxModeNumber, true)));
    }
  }
  if (reader.Has("modeList")) {
    // The index of the choice is cast straight to the enum, so these names must stay in the order
    // of the ModeListPlacement enumerators.
    quirks.modeList =
        static_cast<ModeListPlacement>(reader.Choice("modeList", {"oemData", "reserved", "rom", "unterminated"}));
  }
  reader.Finish();
  return quirks;
}

// The mode list and the strings must fit where the quirks put them.
void CheckTablesFit(const CardProfile& card) {
  size_t count = card.modes.size();
  if (card.quirks.modeList == ModeListPlacement::Reserved && count > limits::kReservedAreaModes) {
    throw FieldError{"quirks.modeList",
                     "\"reserved\" holds at most " + std::to_string(limits::kReservedAreaModes) + " modes"};
  }
  if (card.quirks.modeList == ModeListPlacement::Unterminated && count == 0) {
    throw FieldError{"quirks.modeList", "\"unterminated\" needs at least one mode"};
  }
  // Nothing is left to measure when the strings are outside OemData: the mode list goes there only
  // with VBE 2.0 or later and the OemData placement, and then the strings are there as well.
  if (!limits::StringsInOemData(card)) {
    return;
  }
  // With 40 characters in the four strings, they take 44 bytes with their NULs. 105 modes add 2 *
  // 106 = 212, which fills the 256 bytes exactly; one mode more needs 258 and is refused.
  size_t need = limits::OemStringBytes(card.vbe);
  if (limits::ModeListInOemData(card)) {
    need += limits::ModeListBytes(count);
  }
  if (need > limits::kOemDataBytes) {
    throw FieldError{limits::ModeListInOemData(card) ? "modes" : "vbe",
                     "the OEM strings" + std::string(limits::ModeListInOemData(card) ? " and the mode list" : "") +
                         " need " + std::to_string(need) +
                         " bytes, more than the 256 of OemData (see quirks.modeList)"};
  }
}

// The top-level reader has an empty path, so field paths start with the section name. `root` must
// outlive the call's readers, since ObjectReader keeps a reference to the value and does not copy
// it.
CardProfile ReadCard(const Json& root, const std::string& sourceName) {
  ObjectReader top(root, "");
  CardProfile card;
  card.source = sourceName;
  card.name = top.Text("name", 1, kMaxNameLength);
  // The text is not kept, but it must be asked for, or Finish() would refuse the member as
  // unknown. Its length is still checked.
  top.Text("description", 0, kMaxDescriptionLength, "");
  card.pci = ReadPci(top);
  card.memoryBytes = ReadMemory(top);
  // Needs both the PCI section and the memory size, so it comes after them. With 64 MiB,
  // 0xE0000000 passes and 0xE2000000 does not; 0, the default for a missing address, always
  // passes.
  if (card.pci.frameBufferBar64 % card.memoryBytes != 0) {
    throw FieldError{"pci.frameBufferBar64", "must be a multiple of the memory size (memoryMiB), as a BAR is"};
  }
  card.vbe = ReadVbe(top);
  card.modes = ReadModes(top);
  card.edid = ReadEdid(top);
  card.ddc = ReadDdc(top);
  card.quirks = ReadQuirks(top);
  top.Finish();
  CheckTablesFit(card);
  return card;
}

}  // namespace

// The parsed JSON is a temporary that lives until ReadCard has returned, long enough for the
// readers that refer to it. The last handler covers errors the JSON library throws itself, which
// carry no field path.
CardProfile ParseProfile(std::string_view text, const std::string& sourceName) {
  try {
    return ReadCard(profile::ParseProfileJson(text), sourceName);
  } catch (const profile::SyntaxError& error) {
    throw ProfileError(sourceName + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " +
                       error.message);
  } catch (const FieldError& error) {
    throw ProfileError(sourceName + ": field '" + error.path + "': " + error.message);
  } catch (const Json::exception& error) {
    throw ProfileError(sourceName + ": " + error.what());
  }
}

CardProfile LoadProfile(const std::filesystem::path& path) {
  std::string name = path.string();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw ProfileError(name + ": cannot open the file");
  }
  std::string text;
  // Asks for one byte more than allowed, so that a file of exactly 1 MiB can be told from a larger
  // one without reading all of the latter.
  text.resize(kMaxFileBytes + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so only
  // badbit counts as a read error.
  if (file.bad()) {
    throw ProfileError(name + ": cannot read the file");
  }
  // Cuts the buffer down to the bytes actually read; otherwise the parser would see the zero bytes
  // that resize() put there.
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > kMaxFileBytes) {
    throw ProfileError(name + ": larger than 1 MiB, not a card profile");
  }
  // Some editors start UTF-8 files with a byte-order mark; it is no part of
  // the JSON, and columns count from after it.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) {
    text.erase(0, kByteOrderMark.size());
  }
  return ParseProfile(text, name);
}

}  // namespace sim
