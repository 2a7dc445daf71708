// The checked layout of a PE32+ image file: what the loader needs to map it,
// read once from the file with every offset and size verified against the
// file and the image. Anything the loader cannot honour is refused here,
// before a byte of the file is mapped.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/pe/pe_format.h"

namespace sim::pe {

struct LayoutOptions {
  // Accept an EFI application (subsystem 10) besides a boot-service driver.
  bool allowApplication = false;
};

struct SectionLayout {
  std::string name;  // printable, at most 8 characters
  uint32_t rva = 0;
  uint32_t virtualBytes = 0;  // what the section occupies in memory
  uint32_t fileOffset = 0;
  uint32_t fileBytes = 0;  // raw data in the file; the rest is zero
  uint32_t characteristics = 0;

  // Bytes copied from the file; the rest of the section is zero.
  uint32_t CopiedBytes() const { return fileBytes < virtualBytes ? fileBytes : virtualBytes; }
  bool Writable() const { return Has(characteristics, SectionFlag::Write); }
  bool Executable() const { return Has(characteristics, SectionFlag::Execute); }
};

struct DirectoryLayout {
  uint32_t rva = 0;
  uint32_t bytes = 0;
  bool Present() const { return rva != 0 || bytes != 0; }
};

struct ImageLayout {
  Subsystem subsystem = Subsystem::EfiBootServiceDriver;
  uint64_t imageBase = 0;  // the address the image was linked for
  uint32_t entryRva = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  std::vector<SectionLayout> sections;  // in ascending RVA order
  std::array<DirectoryLayout, optional::kMaxDirectories> directories{};

  const DirectoryLayout& Dir(Directory which) const { return directories[static_cast<uint32_t>(which)]; }
};

// The largest image the loader maps.
inline constexpr uint32_t kMaxImageBytes = 256u << 20;
// More sections than any linker writes for a driver.
inline constexpr uint16_t kMaxSections = 96;
// Section and file alignment limits.
inline constexpr uint32_t kMinFileAlignment = 512;
inline constexpr uint32_t kMaxFileAlignment = 64u << 10;
inline constexpr uint32_t kPageBytes = 4096;

// Reads and checks the layout; throws Refusal saying what is wrong.
ImageLayout ReadLayout(std::span<const uint8_t> file, const LayoutOptions& options = {});

}  // namespace sim::pe
