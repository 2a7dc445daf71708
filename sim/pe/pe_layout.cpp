/*
 * Reads the headers, section table and data directories of a PE32+ file into an ImageLayout, and
 * throws Refusal at the first thing that does not fit. ReadLayout runs the steps in a fixed order,
 * because each relies on what the earlier ones established: the alignments are checked before
 * anything is divided by them, the header sizes before the section table is read, and the sections
 * before directories and entry point are looked up in them. HeaderPlacement carries the file
 * offsets between steps, while the layout is filled in as they go.
 */
#include "sim/pe/pe_layout.h"

#include <cstdio>

#include "sim/pe/file_bytes.h"

namespace sim::pe {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

namespace {

// Clearing the lowest set bit leaves zero only when there was a single one: 0x1000 & 0xFFF is 0,
// but 0x1800 & 0x17FF is 0x1000. Zero would pass that test too, so it is excluded first.
constexpr bool PowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }
// The alignment must be a power of two, or the mask is meaningless. AlignUp(0x1001, 0x1000) is
// 0x2000, while 0x1000 stays as it is. Working in 64 bits keeps a sum of 32-bit file values from
// wrapping.
constexpr uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Where the headers after the MS-DOS stub lie in the file.
struct HeaderPlacement {
  // Offsets are 64 bits wide because they grow from a 32-bit value in the file, which could wrap
  // when header sizes are added to it.
  uint64_t coff = 0;
  uint16_t sectionCount = 0;
  uint16_t optionalBytes = 0;
  uint64_t optional = 0;
  uint64_t sectionTable = 0;
};

// Text for the refusal message; a value without a name here is shown as its bare number.
std::string SubsystemText(uint16_t value) {
  switch (static_cast<Subsystem>(value)) {
    case Subsystem::EfiApplication: return "10 (EFI application)";
    case Subsystem::EfiBootServiceDriver: return "11 (EFI boot-service driver)";
    case Subsystem::EfiRuntimeDriver: return "12 (EFI runtime driver)";
  }
  return std::to_string(value);
}

// Checks everything up to the optional header. The two length tests come first so that a short
// file gets its own message rather than one about a missing signature.
HeaderPlacement ReadFileHeaders(const FileBytes& file) {
  if (file.size() == 0) {
    throw Refusal("the file is empty");
  }
  if (file.size() < dos::kHeaderBytes) {
    throw Refusal("the file is " + std::to_string(file.size()) + " bytes, too short for an MS-DOS header");
  }
  if (file.U16(dos::kMagicOffset, "MZ signature") != dos::kMagic) {
    throw Refusal("no MZ signature at the start of the file");
  }
  uint64_t signature = file.U32(dos::kNewHeaderOffset, "PE header offset");
  // Covers the signature and the whole COFF header at once, 24 bytes, so the reads below stay
  // inside the file.
  if (!file.Holds(signature, kSignatureBytes + coff::kHeaderBytes)) {
    throw Refusal("the PE header offset " + Hex(signature) + " lies outside the file");
  }
  if (file.U32(signature, "PE signature") != kPeSignature) {
    throw Refusal("no PE signature at offset " + Hex(signature));
  }
  HeaderPlacement at;
  at.coff = signature + kSignatureBytes;
  uint16_t machine = file.U16(at.coff + coff::kMachine, "machine type");
  if (machine != static_cast<uint16_t>(Machine::X64)) {
    throw Refusal("machine type " + Hex(machine) + " is not x64 (0x8664)");
  }
  uint16_t flags = file.U16(at.coff + coff::kCharacteristics, "file characteristics");
  if (!Has(flags, FileFlag::ExecutableImage)) {
    throw Refusal("the file is not marked as an executable image");
  }
  // The image is mapped wherever the host has room, so one without relocations could not be
  // adjusted to its new address.
  if (Has(flags, FileFlag::RelocsStripped)) {
    throw Refusal("its relocations were stripped, so it can only run at its link address");
  }
  at.sectionCount = file.U16(at.coff + coff::kNumberOfSections, "section count");
  at.optionalBytes = file.U16(at.coff + coff::kSizeOfOptionalHeader, "optional header size");
  at.optional = at.coff + coff::kHeaderBytes;
  // The section table follows the optional header's declared size, not a fixed one. With the
  // signature at 0x80, the COFF header is at 0x84, the optional header at 0x98 and, for 0xF0
  // optional bytes, the table at 0x188.
  at.sectionTable = at.optional + at.optionalBytes;
  return at;
}

// Fills the first `count` entries of the array. The rest keep their zeros and so count as not
// present, which lets later checks look up any directory without knowing the count.
void ReadDirectories(const FileBytes& file, const HeaderPlacement& at, ImageLayout& layout) {
  uint32_t count = file.U32(at.optional + optional::kNumberOfRvaAndSizes, "data directory count");
  if (count > optional::kMaxDirectories) {
    throw Refusal(std::to_string(count) + " data directories are more than " +
                  std::to_string(optional::kMaxDirectories));
  }
  // Sixteen directories need 112 + 16 * 8 = 240 bytes of optional header. The caller has checked
  // that the header lies in the file, so passing this test puts the entries there too.
  if (optional::kDataDirectories + uint64_t{count} * optional::kDirectoryBytes > at.optionalBytes) {
    throw Refusal("the data directories run past the end of the optional header");
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t entry = at.optional + optional::kDataDirectories + uint64_t{i} * optional::kDirectoryBytes;
    layout.directories[i] = {file.U32(entry, "data directories"), file.U32(entry + 4, "data directories")};
  }
}

void ReadOptionalHeader(const FileBytes& file, const HeaderPlacement& at, const LayoutOptions& options,
                        ImageLayout& layout) {
  // The fixed part must be complete before any field is read from it. The magic is tested next,
  // because the offsets used below hold for PE32+ only.
  if (at.optionalBytes < optional::kDataDirectories || !file.Holds(at.optional, at.optionalBytes)) {
    throw Refusal("the optional header (" + std::to_string(at.optionalBytes) +
                  " bytes) is shorter than a PE32+ optional header or runs past the end of the file");
  }
  uint16_t magic = file.U16(at.optional + optional::kMagic, "optional header magic");
  if (magic != static_cast<uint16_t>(OptionalMagic::Pe32Plus)) {
    throw Refusal("optional header magic " + Hex(magic) + " is not PE32+ (0x20B)");
  }
  uint16_t subsystem = file.U16(at.optional + optional::kSubsystem, "subsystem");
  bool driver = subsystem == static_cast<uint16_t>(Subsystem::EfiBootServiceDriver);
  bool application = subsystem == static_cast<uint16_t>(Subsystem::EfiApplication);
  // An application passes only when the caller asked for it; a runtime driver is refused either
  // way.
  if (!driver && !(application && options.allowApplication)) {
    throw Refusal("subsystem " + SubsystemText(subsystem) + " is not an EFI boot-service driver (11)");
  }
  layout.subsystem = static_cast<Subsystem>(subsystem);
  layout.entryRva = file.U32(at.optional + optional::kAddressOfEntryPoint, "entry point");
  layout.imageBase = file.U64(at.optional + optional::kImageBase, "image base");
  layout.sectionAlignment = file.U32(at.optional + optional::kSectionAlignment, "section alignment");
  layout.fileAlignment = file.U32(at.optional + optional::kFileAlignment, "file alignment");
  layout.sizeOfImage = file.U32(at.optional + optional::kSizeOfImage, "size of image");
  layout.sizeOfHeaders = file.U32(at.optional + optional::kSizeOfHeaders, "size of headers");
  ReadDirectories(file, at, layout);
}

// Must run before CheckSizes and ReadSections: both take remainders by these values, and AlignUp
// needs powers of two. The tests for zero are part of PowerOfTwo.
void CheckAlignments(const ImageLayout& layout) {
  uint32_t section = layout.sectionAlignment;
  uint32_t file = layout.fileAlignment;
  if (!PowerOfTwo(section)) {
    throw Refusal("section alignment " + Hex(section) + " is not a power of two");
  }
  if (!PowerOfTwo(file)) {
    throw Refusal("file alignment " + Hex(file) + " is not a power of two");
  }
  if (section < file) {
    throw Refusal("section alignment " + Hex(section) + " is smaller than the file alignment " + Hex(file));
  }
  // The range applies only when the two alignments differ. Equal ones, say 0x20000 each, are
  // accepted above the range; equal ones below a page fall to the next test.
  if (file != section && (file < kMinFileAlignment || file > kMaxFileAlignment)) {
    throw Refusal("file alignment " + Hex(file) + " lies outside 0x200..0x10000");
  }
  // Each section gets the protection its flags ask for, which takes pages
  // of its own.
  if (section < kPageBytes) {
    throw Refusal("section alignment " + Hex(section) +
                  " is smaller than a page, so sections cannot be protected apart");
  }
}

void CheckSizes(const FileBytes& file, const HeaderPlacement& at, const ImageLayout& layout) {
  // A whole number of alignment units is also a whole number of pages, which PeImage::Protect
  // needs to protect the entire region.
  if (layout.sizeOfImage == 0 || layout.sizeOfImage % layout.sectionAlignment != 0) {
    throw Refusal("size of image " + Hex(layout.sizeOfImage) + " is not a whole number of sections");
  }
  if (layout.sizeOfImage > kMaxImageBytes) {
    throw Refusal("size of image " + Hex(layout.sizeOfImage) + " is more than the loader maps (" + Hex(kMaxImageBytes) +
                  ")");
  }
  // A table at 0x188 with 5 sections ends at 0x188 + 5 * 40 = 0x250, which fits headers of 0x400
  // bytes.
  uint64_t tableEnd = at.sectionTable + uint64_t{at.sectionCount} * section::kEntryBytes;
  if (layout.sizeOfHeaders % layout.fileAlignment != 0) {
    throw Refusal("size of headers " + Hex(layout.sizeOfHeaders) + " is not a multiple of the file alignment");
  }
  if (layout.sizeOfHeaders > file.size() || layout.sizeOfHeaders > layout.sizeOfImage) {
    throw Refusal("the headers (" + Hex(layout.sizeOfHeaders) + " bytes) run past the end of the file or image");
  }
  // Together with the test above, this puts the section table inside the file, so ReadSections can
  // read each entry without a bounds check of its own.
  if (tableEnd > layout.sizeOfHeaders) {
    throw Refusal("the section table ends at " + Hex(tableEnd) + ", past the headers (" + Hex(layout.sizeOfHeaders) +
                  " bytes)");
  }
}

std::string SectionName(const FileBytes& file, uint64_t entry) {
  std::string name;
  // A name that uses all 8 bytes has no terminating zero, so the loop is bounded by the field as
  // well. Unprintable bytes become '?' because the name ends up in messages.
  for (size_t i = 0; i < section::kNameBytes; ++i) {
    uint8_t c = file.U8(entry + i, "section table");
    if (c == 0) {
      break;
    }
    name += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return name.empty() ? "(unnamed)" : name;
}

void CheckSection(const FileBytes& file, const ImageLayout& layout, const SectionLayout& s) {
  if (s.rva % layout.sectionAlignment != 0) {
    throw Refusal("section " + s.name + " starts at RVA " + Hex(s.rva) + ", not on the section alignment");
  }
  // Headers of 0x400 bytes with an alignment of 0x1000 take up the whole first unit, so the lowest
  // RVA allowed is 0x1000.
  if (s.rva < AlignUp(layout.sizeOfHeaders, layout.sectionAlignment)) {
    throw Refusal("section " + s.name + " at RVA " + Hex(s.rva) + " overlaps the headers");
  }
  if (!Within(s.rva, s.virtualBytes, layout.sizeOfImage)) {
    throw Refusal("section " + s.name + " ends past the size of image " + Hex(layout.sizeOfImage));
  }
  // Without raw data the file offset has no meaning, so it is not checked.
  if (s.fileBytes != 0) {
    if (s.fileOffset % layout.fileAlignment != 0) {
      throw Refusal("section " + s.name + "'s data at offset " + Hex(s.fileOffset) + " is not on the file alignment");
    }
    if (!file.Holds(s.fileOffset, s.fileBytes)) {
      throw Refusal("section " + s.name + "'s data (" + Hex(s.fileBytes) + " bytes at offset " + Hex(s.fileOffset) +
                    ") runs past the end of the file (" + Hex(file.size()) + " bytes)");
    }
  }
  // The loader gives a section one protection, and none of those it has is both writable and
  // executable.
  if (s.Writable() && s.Executable()) {
    throw Refusal("section " + s.name + " is both writable and executable");
  }
}

void ReadSections(const FileBytes& file, const HeaderPlacement& at, ImageLayout& layout) {
  if (at.sectionCount == 0 || at.sectionCount > kMaxSections) {
    throw Refusal(std::to_string(at.sectionCount) + " sections: an image has 1 to " + std::to_string(kMaxSections));
  }
  // End of the last section, rounded up to the alignment. Requiring each section to start at or
  // after it rules out overlaps and also forces ascending RVA order.
  uint64_t previousEnd = 0;
  std::string previousName;
  for (uint16_t i = 0; i < at.sectionCount; ++i) {
    uint64_t entry = at.sectionTable + uint64_t{i} * section::kEntryBytes;
    SectionLayout s;
    s.name = SectionName(file, entry);
    s.virtualBytes = file.U32(entry + section::kVirtualSize, "section table");
    s.rva = file.U32(entry + section::kVirtualAddress, "section table");
    s.fileBytes = file.U32(entry + section::kSizeOfRawData, "section table");
    s.fileOffset = file.U32(entry + section::kPointerToRawData, "section table");
    s.characteristics = file.U32(entry + section::kCharacteristics, "section table");
    // Has to happen before CheckSection, so that the size taken over from the file is checked
    // against the image as well. Left at zero, it would also make CopiedBytes zero and drop the
    // data.
    if (s.virtualBytes == 0) {
      s.virtualBytes = s.fileBytes;  // older linkers leave the virtual size out
    }
    CheckSection(file, layout, s);
    if (s.rva < previousEnd) {
      throw Refusal("sections " + previousName + " and " + s.name + " overlap");
    }
    // A section at 0x1000 with 0x1234 bytes ends at 0x2234, rounded to 0x3000, so a next section
    // at 0x2000 is refused.
    previousEnd = AlignUp(uint64_t{s.rva} + s.virtualBytes, layout.sectionAlignment);
    previousName = s.name;
    layout.sections.push_back(std::move(s));
  }
}

// The section whose file-backed bytes hold [rva, rva + bytes), or null.
const SectionLayout* BackingSection(const ImageLayout& layout, uint64_t rva, uint64_t bytes) {
  for (const SectionLayout& s : layout.sections) {
    // The first comparison keeps the subtraction from wrapping. CopiedBytes leaves out the
    // zero-filled tail: with RVA 0x1000, 0x3000 bytes in memory and 0x200 in the file, RVA 0x1300
    // is mapped but has no file data.
    if (rva >= s.rva && Within(rva - s.rva, bytes, s.CopiedBytes())) {
      return &s;
    }
  }
  return nullptr;
}

std::string DirectoryText(const char* name, const DirectoryLayout& dir) {
  return std::string("the ") + name + " directory (" + Hex(dir.bytes) + " bytes at RVA " + Hex(dir.rva) + ")";
}

// Call only after CheckDirectoryBounds, which guarantees that BackingSection finds a section; the
// result is used without a null test.
void CheckDebugEntries(const FileBytes& file, const ImageLayout& layout) {
  const DirectoryLayout& dir = layout.Dir(Directory::Debug);
  if (dir.bytes % debug::kEntryBytes != 0) {
    throw Refusal(DirectoryText("debug", dir) + " is not a whole number of entries");
  }
  const SectionLayout* s = BackingSection(layout, dir.rva, dir.bytes);
  for (uint64_t at = 0; at < dir.bytes; at += debug::kEntryBytes) {
    // Converts the RVA to a file offset: with the section at RVA 0x3000 and its data at 0x1400, a
    // directory at 0x3010 starts at 0x1410.
    uint64_t entry = s->fileOffset + (dir.rva - s->rva) + at;
    uint32_t bytes = file.U32(entry + debug::kSizeOfData, "debug directory");
    uint32_t offset = file.U32(entry + debug::kPointerToRawData, "debug directory");
    // An entry without data may carry any offset.
    if (bytes != 0 && !file.Holds(offset, bytes)) {
      throw Refusal("debug data (" + Hex(bytes) + " bytes at offset " + Hex(offset) +
                    ") runs past the end of the file");
    }
  }
}

// Directories that ask for what a boot-time loader does not provide.
void CheckUnhonoured(const ImageLayout& layout) {
  struct Import {
    Directory which;
    const char* name;
  };
  for (const Import& each : {Import{Directory::Import, "import"},
                             {Directory::BoundImport, "bound import"},
                             {Directory::ImportAddressTable, "import address table"},
                             {Directory::DelayImport, "delay import"}}) {
    // Being present is enough for refusal, whatever the directory contains.
    if (layout.Dir(each.which).Present()) {
      throw Refusal("it imports symbols (" + DirectoryText(each.name, layout.Dir(each.which)) +
                    "), and firmware has nothing to resolve them");
    }
  }
  if (layout.Dir(Directory::Tls).Present()) {
    throw Refusal("it asks for thread-local storage, which firmware does not set up");
  }
}

void CheckDirectoryBounds(const FileBytes& file, const ImageLayout& layout) {
  for (uint32_t i = 0; i < optional::kMaxDirectories; ++i) {
    const DirectoryLayout& dir = layout.directories[i];
    // The certificate entry holds a file offset, so comparing it with the image size would be
    // wrong; it is checked against the file after the loop.
    if (!dir.Present() || i == static_cast<uint32_t>(Directory::Certificate)) {
      continue;
    }
    if (!Within(dir.rva, dir.bytes, layout.sizeOfImage)) {
      throw Refusal("data directory " + std::to_string(i) + " (" + Hex(dir.bytes) + " bytes at RVA " + Hex(dir.rva) +
                    ") lies outside the image");
    }
  }
  const DirectoryLayout& certificates = layout.Dir(Directory::Certificate);
  if (certificates.Present() && !file.Holds(certificates.rva, certificates.bytes)) {
    throw Refusal("the certificate table runs past the end of the file");
  }
  // What the loader itself reads must come from the file's data.
  struct Read {
    Directory which;
    const char* name;
  };
  for (const Read& each : {Read{Directory::Export, "export"},
                           {Directory::BaseRelocation, "base relocation"},
                           {Directory::Debug, "debug"}}) {
    const DirectoryLayout& dir = layout.Dir(each.which);
    // Lying inside the image is not enough here, as the range could fall in a gap between sections
    // or in a zero-filled tail, where the file has no bytes to read.
    if (dir.Present() && BackingSection(layout, dir.rva, dir.bytes) == nullptr) {
      throw Refusal(DirectoryText(each.name, dir) + " does not lie in the data of one section");
    }
  }
}

// Imports and thread-local storage come first, so such an image is refused for that reason even if
// its directories are also out of bounds.
void CheckDirectories(const FileBytes& file, const ImageLayout& layout) {
  CheckUnhonoured(layout);
  CheckDirectoryBounds(file, layout);
  if (layout.Dir(Directory::Debug).Present()) {
    CheckDebugEntries(file, layout);
  }
}

void CheckEntryPoint(const ImageLayout& layout) {
  for (const SectionLayout& s : layout.sections) {
    // Memory size counts here, not file size. An entry RVA of zero is refused too, since no
    // section can start inside the headers.
    if (s.Executable() && layout.entryRva >= s.rva && layout.entryRva - s.rva < s.virtualBytes) {
      return;
    }
  }
  throw Refusal("the entry point at RVA " + Hex(layout.entryRva) + " lies outside the executable sections");
}

}  // namespace

ImageLayout ReadLayout(std::span<const uint8_t> bytes, const LayoutOptions& options) {
  FileBytes file(bytes);
  // Everything after this line uses offsets from `at`; the vector and strings in the layout own
  // their data, so the result does not depend on `bytes` staying alive.
  HeaderPlacement at = ReadFileHeaders(file);
  ImageLayout layout;
  ReadOptionalHeader(file, at, options, layout);
  CheckAlignments(layout);
  CheckSizes(file, at, layout);
  ReadSections(file, at, layout);
  CheckDirectories(file, layout);
  CheckEntryPoint(layout);
  return layout;
}

}  // namespace sim::pe
