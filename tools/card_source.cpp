#include "tools/card_source.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/bios/profile_loader.h"
#include "sim/machine/option_rom.h"
#include "tools/errors.h"

namespace lvtool {

namespace {

namespace fs = std::filesystem;

enum class FileKind { Profile, OptionRom, Neither };

// A profile is a JSON object, so its first character other than white
// space is '{'; an option ROM starts with 55h AAh. Reading a few bytes is
// enough to tell.
constexpr size_t kSniffBytes = 64;

FileKind Sniff(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw UsageError(file.string() + ": cannot be read: " + std::strerror(errno));
  }
  std::array<char, kSniffBytes> head{};
  in.read(head.data(), head.size());
  size_t got = static_cast<size_t>(in.gcount());
  if (got >= 2 && static_cast<uint8_t>(head[0]) == sim::option_rom::kSignature0 &&
      static_cast<uint8_t>(head[1]) == sim::option_rom::kSignature1) {
    return FileKind::OptionRom;
  }
  for (size_t i = 0; i < got; ++i) {
    char c = head[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      continue;
    }
    return c == '{' ? FileKind::Profile : FileKind::Neither;
  }
  return FileKind::Neither;
}

std::vector<uint8_t> ReadRom(const fs::path& file) {
  std::error_code error;
  uintmax_t bytes = fs::file_size(file, error);
  if (error) {
    throw UsageError(file.string() + ": cannot be read: " + error.message());
  }
  if (bytes > kMaxRomFileBytes) {
    throw UsageError(file.string() + ": " + std::to_string(bytes) +
                     " bytes, more than the 16 MiB a PCI expansion ROM can hold");
  }
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> rom{std::istreambuf_iterator<char>(in), {}};
  if (!in.eof() && in.fail()) {
    throw UsageError(file.string() + ": cannot be read: " + std::strerror(errno));
  }
  return rom;
}

// The default card's controller and monitor, with the ROM's IDs: a ROM
// without a PCI data structure keeps the default ones, and the CSM refuses
// it for a PCI controller as a CSM does.
Card RomCard(const fs::path& file, std::optional<sim::PciIds> ids) {
  Card card{sim::DefaultProfile(), ReadRom(file)};
  card.profile.name = "option ROM " + file.filename().string();
  card.profile.source = file.string();
  if (std::optional<sim::PciIds> own = sim::RomPciIds(card.rom); own && !ids) {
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
    throw UsageError(refused.what());
  }
}

Card LoadFile(const fs::path& file, std::optional<sim::PciIds> ids) {
  std::error_code error;
  fs::file_status status = fs::status(file, error);
  if (!fs::exists(status)) {
    throw UsageError(file.string() + ": no such file");
  }
  if (fs::is_directory(status)) {
    throw UsageError(file.string() + ": is a folder, not a card profile or an option ROM image");
  }
  switch (Sniff(file)) {
    case FileKind::OptionRom:
      return RomCard(file, ids);
    case FileKind::Profile:
      return {ProfileCard(file), {}};
    case FileKind::Neither:
      break;
  }
  throw UsageError(file.string() + ": neither a card profile (a JSON object) nor an option ROM image (55AAh header)");
}

}  // namespace

sim::PciIds ParsePciId(const std::string& text) {
  auto hex16 = [&text](size_t from, size_t to, uint16_t& value) {
    auto [end, error] = std::from_chars(text.data() + from, text.data() + to, value, 16);
    return to - from == 4 && error == std::errc() && end == text.data() + to;
  };
  sim::PciIds ids;
  const size_t colon = text.find(':');
  if (colon == std::string::npos || !hex16(0, colon, ids.vendorId) || !hex16(colon + 1, text.size(), ids.deviceId)) {
    throw UsageError("--pci-id: \"" + text + "\" is not VVVV:DDDD (vendor and device ID, four hex digits each)");
  }
  return ids;
}

std::optional<sim::PciIds> ParsePciId(const std::optional<std::string>& text) {
  return text ? std::optional(ParsePciId(*text)) : std::nullopt;
}

Card LoadCard(const std::optional<fs::path>& file, std::optional<sim::PciIds> ids) {
  Card card = file ? LoadFile(*file, ids) : Card{sim::DefaultProfile(), {}};
  // A ROM took its IDs already; a profile's card gets them here.
  if (ids && card.rom.empty()) {
    card.profile.pci.vendorId = ids->vendorId;
    card.profile.pci.deviceId = ids->deviceId;
  }
  return card;
}

}  // namespace lvtool
