#include "tools/card_source.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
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

}  // namespace

sim::CardProfile LoadCard(const std::optional<fs::path>& file) {
  if (!file) {
    return sim::DefaultProfile();
  }
  std::error_code error;
  fs::file_status status = fs::status(*file, error);
  if (!fs::exists(status)) {
    throw UsageError(file->string() + ": no such file");
  }
  if (fs::is_directory(status)) {
    throw UsageError(file->string() + ": is a folder, not a card profile or an option ROM image");
  }
  switch (Sniff(*file)) {
    case FileKind::OptionRom:
      throw UsageError(file->string() +
                       ": an option ROM image (55AAh header); running a real video BIOS is not supported yet, "
                       "give a card profile (.json)");
    case FileKind::Neither:
      throw UsageError(file->string() +
                       ": neither a card profile (a JSON object) nor an option ROM image (55AAh header)");
    case FileKind::Profile:
      break;
  }
  try {
    return sim::LoadProfile(*file);
  } catch (const sim::ProfileError& refused) {
    throw UsageError(refused.what());
  }
}

}  // namespace lvtool
