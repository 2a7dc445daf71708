// A PE32+ UEFI image loaded the way firmware's image loader does it: the
// file checked field by field, its sections mapped into fresh memory away
// from the address it was linked for, its base relocations applied and each
// section given its own protection (never writable and executable at once).
// Nothing of a refused file is ever run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "sim/pe/mapped_region.h"
#include "sim/pe/pe_layout.h"

namespace sim {

// A file that cannot be loaded, in one line:
// "FILE: not a PE32+ image: WHAT" (or "FILE: cannot be read: WHY").
class PeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PeLoadOptions {
  // Also load an EFI application (subsystem 10), e.g. a test program.
  bool allowApplication = false;
};

struct MappedSection {
  std::string name;
  uint64_t address = 0;  // where it is mapped
  uint64_t bytes = 0;    // whole pages
  pe::Protection protection = pe::Protection::Read;
};

class PeImage {
 public:
  // Throws PeError.
  static PeImage Load(const std::filesystem::path& file, const PeLoadOptions& options = {});
  // `name` stands for the file in messages.
  static PeImage FromBytes(std::span<const uint8_t> file, const std::string& name, const PeLoadOptions& options = {});

  PeImage(PeImage&&) noexcept = default;
  PeImage& operator=(PeImage&&) noexcept = default;

  uint64_t Base() const { return reinterpret_cast<uintptr_t>(region_.data()); }
  uint64_t Size() const { return region_.size(); }
  uint64_t LinkedBase() const { return layout_.imageBase; }  // the ImageBase it was linked for
  pe::Subsystem Subsystem() const { return layout_.subsystem; }
  size_t RelocationCount() const { return relocations_; }
  const std::vector<MappedSection>& Sections() const { return sections_; }
  bool Contains(const void* address) const;
  // Called with the Microsoft x64 convention.
  EFI_IMAGE_ENTRY_POINT EntryPoint() const;

 private:
  PeImage(pe::ImageLayout layout, pe::MappedRegion region) : layout_(std::move(layout)), region_(std::move(region)) {}
  void Place(std::span<const uint8_t> file);
  void Protect();

  pe::ImageLayout layout_;
  pe::MappedRegion region_;
  std::vector<MappedSection> sections_;
  size_t relocations_ = 0;
};

}  // namespace sim
