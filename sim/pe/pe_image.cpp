/*
 * Turns the bytes of a PE file into a mapped, relocated and protected image. Load reads the whole
 * file and hands it to FromBytes, which has the layout and relocations checked, then maps, fills,
 * patches and protects the region in that order. The finished PeImage owns both layout and region,
 * and answers its queries from them. Refusals and system errors leave FromBytes as PeError with
 * the file's name in front.
 */
#include "sim/pe/pe_image.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "sim/pe/file_bytes.h"
#include "sim/pe/relocations.h"

namespace sim {

namespace {

constexpr uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Execute is tested first, which loses nothing: ReadLayout has already refused a section that is
// also writable. A section with neither flag becomes read-only.
pe::Protection ProtectionOf(const pe::SectionLayout& section) {
  if (section.Executable()) {
    return pe::Protection::ReadExecute;
  }
  return section.Writable() ? pe::Protection::ReadWrite : pe::Protection::Read;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& file) {
  std::string name = file.string();
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw PeError(name + ": cannot be read: " + (error ? error.message() : "not a regular file"));
  }
  uintmax_t bytes = std::filesystem::file_size(file, error);
  if (error) {
    throw PeError(name + ": cannot be read: " + error.message());
  }
  // The file cannot be larger than the largest image plus its headers.
  if (bytes > 2ull * pe::kMaxImageBytes) {
    throw PeError(name + ": not a PE32+ image: the file is " + std::to_string(bytes) +
                  " bytes, far larger than an image");
  }
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  std::ifstream in(file, std::ios::binary);
  // An empty file reads zero bytes here without failing; ReadLayout then refuses it as empty.
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) {
    throw PeError(name + ": cannot be read: " + std::strerror(errno));
  }
  return data;
}

}  // namespace

PeImage PeImage::Load(const std::filesystem::path& file, const PeLoadOptions& options) {
  std::vector<uint8_t> data = ReadFile(file);
  return FromBytes(data, file.string(), options);
}

PeImage PeImage::FromBytes(std::span<const uint8_t> file, const std::string& name, const PeLoadOptions& options) {
  try {
    // Every check, relocations included, comes before the first byte is
    // mapped.
    pe::ImageLayout layout = pe::ReadLayout(file, {options.allowApplication});
    std::vector<uint32_t> fixups = pe::ReadRelocations(layout, file);
    auto region = pe::MappedRegion::Map(layout.sizeOfImage, layout.sectionAlignment);
    PeImage image(std::move(layout), std::move(region));
    image.Place(file);
    // Patching comes before Protect because fix-ups may lie in pages that become read-only. The
    // delta is unsigned and may wrap: mapped at 0x10000 and linked for 0x180000000 it is
    // 0xFFFFFFFE80010000, and adding it to 0x180001000 still gives 0x11000.
    pe::ApplyRelocations(image.region_.bytes(), fixups, image.Base() - image.layout_.imageBase);
    image.relocations_ = fixups.size();
    image.Protect();
    return image;
  } catch (const pe::Refusal& refusal) {
    throw PeError(name + ": not a PE32+ image: " + refusal.what());
  } catch (const std::system_error& error) {
    throw PeError(name + ": cannot be mapped: " + error.what());
  }
}

// Headers and section data from the file; the rest of the fresh mapping is
// already zero.
void PeImage::Place(std::span<const uint8_t> file) {
  uint8_t* base = region_.data();
  std::memcpy(base, file.data(), layout_.sizeOfHeaders);
  for (const pe::SectionLayout& section : layout_.sections) {
    std::memcpy(base + section.rva, file.data() + section.fileOffset, section.CopiedBytes());
  }
}

// Headers and gaps read-only, each section as its flags say.
void PeImage::Protect() {
  region_.Protect(0, region_.size(), pe::Protection::Read);
  for (const pe::SectionLayout& section : layout_.sections) {
    // 0x1234 bytes become 0x2000. The rounding cannot reach the next section or leave the region,
    // since sections and image size sit on an alignment of at least a page.
    uint64_t bytes = AlignUp(section.virtualBytes, pe::kPageBytes);
    pe::Protection protection = ProtectionOf(section);
    region_.Protect(section.rva, bytes, protection);
    sections_.push_back({section.name, Base() + section.rva, bytes, protection});
  }
}

bool PeImage::Contains(const void* address) const {
  auto at = reinterpret_cast<uintptr_t>(address);
  // Comparing the distance from the base avoids computing Base() + Size().
  return at >= Base() && at - Base() < Size();
}

// The pointer dies with the region, so the image must outlive every call through it.
EFI_IMAGE_ENTRY_POINT PeImage::EntryPoint() const {
  return reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(region_.data() + layout_.entryRva);
}

}  // namespace sim
