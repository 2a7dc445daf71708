// The parts of the PE32+ file format that a UEFI image loader reads: where
// each field lies and what its values mean. Files are read field by field
// from these offsets (never by casting the file to a structure), so a short
// or hostile file cannot make the loader read past its end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::pe {

// The MS-DOS stub header at the start of the file.
namespace dos {
inline constexpr size_t kHeaderBytes = 64;
inline constexpr size_t kMagicOffset = 0;
inline constexpr uint16_t kMagic = 0x5A4D;        // "MZ"
inline constexpr size_t kNewHeaderOffset = 0x3C;  // e_lfanew: file offset of the PE signature
}  // namespace dos

inline constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
inline constexpr size_t kSignatureBytes = 4;

// The COFF file header that follows the signature.
namespace coff {
inline constexpr size_t kHeaderBytes = 20;
inline constexpr size_t kMachine = 0;
inline constexpr size_t kNumberOfSections = 2;
inline constexpr size_t kSizeOfOptionalHeader = 16;
inline constexpr size_t kCharacteristics = 18;
}  // namespace coff

enum class Machine : uint16_t { X64 = 0x8664, I386 = 0x014C, Aarch64 = 0xAA64 };

enum class FileFlag : uint16_t {
  RelocsStripped = 0x0001,
  ExecutableImage = 0x0002,
};

// The PE32+ optional header: offsets from its start.
namespace optional {
inline constexpr size_t kMagic = 0;
inline constexpr size_t kAddressOfEntryPoint = 16;
inline constexpr size_t kImageBase = 24;
inline constexpr size_t kSectionAlignment = 32;
inline constexpr size_t kFileAlignment = 36;
inline constexpr size_t kSizeOfImage = 56;
inline constexpr size_t kSizeOfHeaders = 60;
inline constexpr size_t kSubsystem = 68;
inline constexpr size_t kNumberOfRvaAndSizes = 108;
inline constexpr size_t kDataDirectories = 112;  // the fixed part ends here
inline constexpr size_t kDirectoryBytes = 8;     // RVA and size
inline constexpr uint32_t kMaxDirectories = 16;
}  // namespace optional

enum class OptionalMagic : uint16_t { Pe32 = 0x10B, Pe32Plus = 0x20B };

enum class Subsystem : uint16_t {
  EfiApplication = 10,
  EfiBootServiceDriver = 11,
  EfiRuntimeDriver = 12,
};

// Indexes into the data directory array.
enum class Directory : uint32_t {
  Export = 0,
  Import = 1,
  Resource = 2,
  Exception = 3,
  Certificate = 4,  // the one directory given as a file offset, not an RVA
  BaseRelocation = 5,
  Debug = 6,
  Tls = 9,
  BoundImport = 11,
  ImportAddressTable = 12,
  DelayImport = 13,
};

// One entry of the section table.
namespace section {
inline constexpr size_t kEntryBytes = 40;
inline constexpr size_t kNameBytes = 8;
inline constexpr size_t kVirtualSize = 8;
inline constexpr size_t kVirtualAddress = 12;
inline constexpr size_t kSizeOfRawData = 16;
inline constexpr size_t kPointerToRawData = 20;
inline constexpr size_t kCharacteristics = 36;
}  // namespace section

enum class SectionFlag : uint32_t {
  Code = 0x00000020,
  InitializedData = 0x00000040,
  UninitializedData = 0x00000080,
  Discardable = 0x02000000,
  Execute = 0x20000000,
  Read = 0x40000000,
  Write = 0x80000000,
};

// A debug directory entry: the file offset and size of its data.
namespace debug {
inline constexpr size_t kEntryBytes = 28;
inline constexpr size_t kSizeOfData = 16;
inline constexpr size_t kPointerToRawData = 24;
}  // namespace debug

// Base relocation blocks: a page RVA, the block size, then 16-bit entries
// of type (top 4 bits) and offset into the page (low 12 bits).
namespace reloc {
inline constexpr size_t kBlockHeaderBytes = 8;
inline constexpr size_t kEntryBytes = 2;
inline constexpr unsigned kTypeShift = 12;
inline constexpr uint16_t kOffsetMask = 0x0FFF;
}  // namespace reloc

enum class RelocationType : uint8_t {
  Absolute = 0,  // padding: no fix-up
  HighLow = 3,   // 32-bit address: not used by x64 images
  Dir64 = 10,    // 64-bit address
};

template <typename Flag>
constexpr bool Has(auto value, Flag flag) {
  return (value & static_cast<decltype(value)>(flag)) != 0;
}

}  // namespace sim::pe
