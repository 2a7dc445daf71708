/*
 * Works in two passes, so that a bad table is found before any memory is touched. ReadRelocations
 * walks the directory's blocks in the file and collects the RVA of each 64-bit address to patch;
 * ApplyRelocations later adds the load delta at those places in the mapped image. The second pass
 * makes no checks and relies on the first having put each RVA inside a section.
 */
#include "sim/pe/relocations.h"

#include <cstring>

#include "sim/pe/file_bytes.h"

namespace sim::pe {

namespace {

constexpr uint64_t kAddressBytes = 8;

std::string TypeText(unsigned type) {
  if (type == static_cast<unsigned>(RelocationType::HighLow)) {
    return "3 (32-bit HIGHLOW)";
  }
  return std::to_string(type);
}

bool InsideSection(const ImageLayout& layout, uint64_t rva, uint64_t bytes) {
  for (const SectionLayout& s : layout.sections) {
    // Tests all 8 bytes, so an address that straddles a section's end is refused. Memory size is
    // used because the zero-filled tail is mapped too.
    if (rva >= s.rva && Within(rva - s.rva, bytes, s.virtualBytes)) {
      return true;
    }
  }
  return false;
}

// File offset of the directory; CheckDirectories made sure one section's
// file data holds all of it.
uint64_t DirectoryOffset(const ImageLayout& layout, const DirectoryLayout& dir) {
  for (const SectionLayout& s : layout.sections) {
    if (dir.rva >= s.rva && Within(dir.rva - s.rva, dir.bytes, s.CopiedBytes())) {
      return s.fileOffset + (dir.rva - s.rva);
    }
  }
  throw Refusal("the base relocation directory does not lie in the data of one section");
}

// One block: a page RVA, its size, then its entries. Returns the block size.
uint32_t ReadBlock(const ImageLayout& layout, const FileBytes& file, uint64_t at, uint64_t left,
                   std::vector<uint32_t>& fixups) {
  if (left < reloc::kBlockHeaderBytes) {
    throw Refusal("the base relocation directory ends inside a block header");
  }
  uint32_t page = file.U32(at, "base relocations");
  uint32_t bytes = file.U32(at + 4, "base relocations");
  // The minimum of 8 bytes also guarantees that the caller's loop advances; a size of zero would
  // repeat the same block forever.
  if (bytes < reloc::kBlockHeaderBytes || bytes % reloc::kEntryBytes != 0 || bytes > left) {
    throw Refusal("the base relocation block for RVA " + Hex(page) + " has a size of " + std::to_string(bytes) +
                  " bytes, which does not fit the directory");
  }
  for (uint64_t e = reloc::kBlockHeaderBytes; e < bytes; e += reloc::kEntryBytes) {
    uint16_t entry = file.U16(at + e, "base relocations");
    unsigned type = entry >> reloc::kTypeShift;
    // Entry 0xA123 in the block for page 0x2000 has type 10 and offset 0x123, giving RVA 0x2123.
    uint64_t rva = uint64_t{page} + (entry & reloc::kOffsetMask);
    if (type == static_cast<unsigned>(RelocationType::Absolute)) {
      continue;
    }
    if (type != static_cast<unsigned>(RelocationType::Dir64)) {
      throw Refusal("relocation type " + TypeText(type) + " at RVA " + Hex(rva) + " is not used in x64 images");
    }
    if (!InsideSection(layout, rva, kAddressBytes)) {
      throw Refusal("a relocation at RVA " + Hex(rva) + " patches bytes outside the sections");
    }
    // The cast loses nothing, as the RVA lies in a section and so below the 32-bit image size.
    fixups.push_back(static_cast<uint32_t>(rva));
  }
  return bytes;
}

}  // namespace

std::vector<uint32_t> ReadRelocations(const ImageLayout& layout, std::span<const uint8_t> bytes) {
  std::vector<uint32_t> fixups;
  const DirectoryLayout& dir = layout.Dir(Directory::BaseRelocation);
  if (dir.bytes == 0) {
    return fixups;
  }
  FileBytes file(bytes);
  uint64_t start = DirectoryOffset(layout, dir);
  // Blocks lie end to end, and their sizes must add up to the directory size exactly.
  for (uint64_t done = 0; done < dir.bytes;) {
    done += ReadBlock(layout, file, start + done, dir.bytes - done, fixups);
  }
  return fixups;
}

void ApplyRelocations(std::span<uint8_t> image, std::span<const uint32_t> fixups, uint64_t delta) {
  for (uint32_t rva : fixups) {
    uint64_t address;
    // Copied through memcpy because an RVA such as 0x2123 is not aligned for a 64-bit access.
    std::memcpy(&address, image.data() + rva, sizeof address);
    address += delta;
    std::memcpy(image.data() + rva, &address, sizeof address);
  }
}

}  // namespace sim::pe
