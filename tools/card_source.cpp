#include "tools/card_source.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "hw/video_bios.h"
#include "sim/bios/edid_builder.h"
#include "sim/bios/profile_loader.h"
#include "sim/machine/option_rom.h"
#include "tools/errors.h"

namespace lvtool {

namespace {

namespace fs = std::filesystem;

// Offset, in the base block, of the number of extension blocks that follow it.
constexpr size_t kEdidExtensionCount = 126;

enum class FileKind { Profile, OptionRom, Neither };

// An option ROM starts with 55h AAh. A profile is a JSON object, so its
// first character other than white space (after a UTF-8 byte-order mark,
// which editors on some systems write) is '{', or '/' when somebody put a
// comment first; a file named .json is taken for a profile whatever it
// starts with. The profile loader then reports a syntax error with its
// line and column. Reading a few bytes is enough to tell.
constexpr size_t kSniffBytes = 64;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool NamedJson(const fs::path& file) {
  std::string extension = file.extension().string();
  // Lower case makes "CARD.JSON" count too. The parameter is unsigned char because tolower is
  // undefined for negative values other than EOF.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".json";
}

FileKind Sniff(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw UsageError(file.string() + ": cannot be read: " + std::strerror(errno));
  }
  std::array<char, kSniffBytes> bytes{};
  in.read(bytes.data(), bytes.size());
  // A file shorter than the buffer is no error here; the view covers just the bytes that were
  // read.
  std::string_view head(bytes.data(), static_cast<size_t>(in.gcount()));
  // The signature is tested before the name, so a ROM image that happens to be called .json is
  // still loaded as a ROM.
  if (head.size() >= 2 && static_cast<uint8_t>(head[0]) == sim::option_rom::kSignature0 &&
      static_cast<uint8_t>(head[1]) == sim::option_rom::kSignature1) {
    return FileKind::OptionRom;
  }
  if (NamedJson(file)) {
    return FileKind::Profile;
  }
  if (head.starts_with(kUtf8ByteOrderMark)) {
    head.remove_prefix(kUtf8ByteOrderMark.size());
  }
  size_t first = head.find_first_not_of(" \t\r\n");
  // If the bytes read are all white space, there is no first character and the file is neither
  // kind.
  return first != std::string_view::npos && (head[first] == '{' || head[first] == '/') ? FileKind::Profile
                                                                                       : FileKind::Neither;
}

// The whole file, refused when it is larger than `limit` bytes. Read as a
// stream, so that a pipe (a shell's <(...)) is read as well as a file.
std::vector<uint8_t> ReadBytes(const fs::path& file, uintmax_t limit, const std::string& tooLarge) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw UsageError(file.string() + ": cannot be read: " + std::strerror(errno));
  }
  std::vector<uint8_t> contents;
  std::istreambuf_iterator<char> byte(in), end;
  // Reading stops one byte past the limit: with a limit of 1024, at most 1025 bytes are stored.
  // That one extra byte proves the file too large without reading the rest.
  for (; byte != end && contents.size() <= limit; ++byte) {
    contents.push_back(static_cast<uint8_t>(*byte));
  }
  if (in.bad()) {
    throw UsageError(file.string() + ": cannot be read: " + std::strerror(errno));
  }
  if (contents.size() > limit) {
    std::error_code error;
    // The exact size is only for the message. A pipe has none to ask for, so the text then says
    // "more than" the limit.
    uintmax_t bytes = fs::file_size(file, error);
    throw UsageError(file.string() + ": " + (error ? "more than " + std::to_string(limit) : std::to_string(bytes)) +
                     " bytes, " + tooLarge);
  }
  return contents;
}

std::vector<uint8_t> ReadRom(const fs::path& file) {
  return ReadBytes(file, kMaxRomFileBytes, "more than the 16 MiB a PCI expansion ROM can hold");
}

// A named file that exists and is not a folder. A name the system cannot
// follow (a loop of symbolic links, a name too long) says why, as does a
// folder that cannot be searched.
void CheckFile(const fs::path& file, const std::string& what) {
  std::error_code error;
  fs::file_status status = fs::status(file, error);
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
    throw UsageError(file.string() + ": cannot be read: " + error.message());
  }
  if (!fs::exists(status)) {
    throw UsageError(file.string() + ": no such file");
  }
  if (fs::is_directory(status)) {
    throw UsageError(file.string() + ": is a folder, not " + what);
  }
}

// The default card's controller and monitor, with the ROM's IDs: a ROM
// without a PCI data structure keeps the default ones, and the CSM refuses
// it for a PCI controller as a CSM does.
Card RomCard(const fs::path& file, std::optional<sim::PciIds> ids) {
  Card card;
  card.profile = sim::DefaultProfile();
  card.rom = ReadRom(file);
  card.kind = CardKind::OptionRom;
  card.profile.name = "option ROM " + file.filename().string();
  card.profile.source = file.string();
  std::optional<sim::PciIds> own = sim::RomPciIds(card.rom);
  // The origin must be settled before the ROM's IDs are copied into ids below; after that, they
  // could not be told from IDs given by the user. With --pci-id the option wins, even over a ROM
  // that has its own.
  card.idsOrigin = ids ? IdsOrigin::PciIdOption : own ? IdsOrigin::RomOwn : IdsOrigin::RomHasNone;
  if (own && !ids) {
    ids = own;
  }
  if (ids) {
    card.profile.pci.vendorId = ids->vendorId;
    card.profile.pci.deviceId = ids->deviceId;
  }
  return card;
}

sim::CardProfile ProfileCard(const fs::path& file) {
  try {
    return sim::LoadProfile(file);
  } catch (const sim::ProfileError& refused) {
    // Rethrown as a UsageError with the loader's text unchanged, so a bad profile is reported like
    // other bad input.
    throw UsageError(refused.what());
  }
}

Card LoadFile(const fs::path& file, std::optional<sim::PciIds> ids) {
  // Checked before opening, so that a missing file or a folder gets its own message.
  CheckFile(file, "a card profile or an option ROM image");
  switch (Sniff(file)) {
    case FileKind::OptionRom: return RomCard(file, ids);
    case FileKind::Profile: {
      Card card;
      // The IDs are not applied here; LoadCard sets them once the profile is in place.
      card.profile = ProfileCard(file);
      card.kind = CardKind::Profile;
      return card;
    }
    case FileKind::Neither: break;
  }
  throw UsageError(file.string() + ": neither a card profile (a JSON object) nor an option ROM image (55AAh header)");
}

}  // namespace

sim::PciIds ParsePciId(const std::string& text) {
  auto hex16 = [&text](size_t from, size_t to, uint16_t& value) {
    auto [end, error] = std::from_chars(text.data() + from, text.data() + to, value, 16);
    // The length is checked because from_chars also accepts fewer digits, and the end because it
    // stops quietly at the first character that is not hex: "12G4" would otherwise be read as 12h.
    // Four hex digits always fit in 16 bits.
    return to - from == 4 && error == std::errc() && end == text.data() + to;
  };
  sim::PciIds ids;
  const size_t colon = text.find(':');
  // In "1234:1111" the colon is at 4, so the halves are characters 0 to 3 and 5 to 8. A second
  // colon lands in the second half and fails there.
  if (colon == std::string::npos || !hex16(0, colon, ids.vendorId) || !hex16(colon + 1, text.size(), ids.deviceId)) {
    throw UsageError("--pci-id: \"" + text + "\" is not VVVV:DDDD (vendor and device ID, four hex digits each)");
  }
  return ids;
}

std::optional<sim::PciIds> ParsePciId(const std::optional<std::string>& text) {
  return text ? std::optional(ParsePciId(*text)) : std::nullopt;
}

Card LoadCard(const std::optional<fs::path>& file, std::optional<sim::PciIds> ids) {
  Card card;
  if (file) {
    // LoadFile returns a card with a nonempty ROM for an option ROM, which is how the ID step
    // below tells it from a profile.
    card = LoadFile(*file, ids);
  } else {
    card.profile = sim::DefaultProfile();
  }
  // A ROM took its IDs already; a profile's card gets them here.
  if (ids && card.rom.empty()) {
    card.profile.pci.vendorId = ids->vendorId;
    card.profile.pci.deviceId = ids->deviceId;
    card.idsOrigin = IdsOrigin::PciIdOption;
  }
  return card;
}

std::vector<uint8_t> LoadMonitorEdid(const fs::path& file) {
  CheckFile(file, "an EDID dump");
  const std::string name = file.string();
  std::vector<uint8_t> edid = ReadBytes(
      file, kMaxMonitorBlocks * sim::kEdidBlockBytes,
      "more than the " + std::to_string(kMaxMonitorBlocks) + " EDID blocks the simulated controller's DDC holds");
  if (edid.size() < sim::kEdidBlockBytes || edid.size() % sim::kEdidBlockBytes != 0) {
    throw UsageError(name + ": " + std::to_string(edid.size()) +
                     " bytes; an EDID dump is whole blocks of 128 bytes (raw bytes, not a hex dump)");
  }
  if (!std::equal(std::begin(EDID_HEADER), std::end(EDID_HEADER), edid.begin())) {
    throw UsageError(name + ": no EDID header (00 FF FF FF FF FF FF 00) at its start; raw EDID bytes are needed");
  }
  const size_t blocks = edid.size() / sim::kEdidBlockBytes;
  for (size_t block = 0; block < blocks; ++block) {
    if (sim::EdidChecksumResidue(edid.data() + block * sim::kEdidBlockBytes) != 0) {
      throw UsageError(name + ": block " + std::to_string(block) +
                       " fails its checksum (its bytes do not sum to 0 mod 256)");
    }
  }
  const size_t announced = size_t{1} + edid[kEdidExtensionCount];
  if (announced != blocks) {
    throw UsageError(name + ": " + std::to_string(blocks) + " blocks, but its base block announces " +
                     std::to_string(announced) + " (byte 126: " + std::to_string(announced - 1) + " extensions)");
  }
  return edid;
}

void AttachMonitor(Card& card, const fs::path& file, std::vector<uint8_t> edid) {
  // Replaces the EDID that came with the profile. The bytes are not checked here, so they should
  // come from LoadMonitorEdid.
  card.profile.edid = std::move(edid);
  card.monitorFile = file;
}

const char* CardKindName(CardKind kind) {
  switch (kind) {
    case CardKind::BuiltIn: return "builtIn";
    case CardKind::Profile: return "profile";
    case CardKind::OptionRom: return "optionRom";
  }
  // Reached only for a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "builtIn";
}

const char* IdsOriginName(IdsOrigin origin) {
  switch (origin) {
    case IdsOrigin::Card: return "card";
    case IdsOrigin::RomOwn: return "optionRom";
    case IdsOrigin::RomHasNone: return "default";
    case IdsOrigin::PciIdOption: return "--pci-id";
  }
  return "card";
}

std::string IdsOriginText(const Card& card) {
  switch (card.idsOrigin) {
    // RomCard sets one of the other origins in every case, so only a profile or the built-in card
    // can arrive here.
    case IdsOrigin::Card: return card.kind == CardKind::Profile ? "the profile's" : "the built-in card's";
    case IdsOrigin::RomOwn: return "the ROM's own, from its PCI data structure";
    case IdsOrigin::RomHasNone: return "the default card's: the ROM has no PCI data structure";
    case IdsOrigin::PciIdOption: return "given by --pci-id";
  }
  return "";
}

}  // namespace lvtool
