// Files that are not loadable driver images: each is refused with one line
// that names the file and what is wrong, and nothing of it runs.
#include <gmock/gmock.h>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/firmware/test_support.h"
#include "sim/pe/loaded_image.h"
#include "tests/pe/image_file.h"

namespace pe_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Offsets into the MS-DOS and COFF headers, the optional header, a section
// table entry, a debug directory entry and the relocation data.
constexpr size_t kNewHeaderOffset = 0x3C;
constexpr size_t kFileCharacteristics = 18;
// Bit 0 of the 16-bit characteristics, so it sits in the field's first byte and a one-byte OR is
// enough.
constexpr uint8_t kRelocsStripped = 0x01;
constexpr size_t kEntryPoint = 16;
constexpr size_t kSectionAlignment = 32;
constexpr size_t kFileAlignment = 36;
constexpr size_t kSizeOfImage = 56;
constexpr size_t kSubsystem = 68;
constexpr size_t kVirtualAddress = 12;
constexpr size_t kPointerToRawData = 20;
constexpr size_t kCharacteristics = 36;
constexpr unsigned kImportDirectory = 1;
constexpr unsigned kBaseRelocationDirectory = 5;
constexpr unsigned kDebugDirectory = 6;
// Two fields of a debug directory entry: the size of the data and its offset in the file.
constexpr size_t kDebugDataBytes = 16;
constexpr size_t kDebugDataOffset = 24;
constexpr size_t kBlockBytes = 4;          // after the block's page RVA
// A block opens with a 4-byte page RVA and a 4-byte size, so its first 16-bit entry fills bytes 8
// and 9. Little-endian order puts the type in byte 9.
constexpr size_t kFirstEntryHighByte = 9;  // its top 4 bits are the type
// The flags are a little-endian 32-bit field, so the write flag 0x80000000 is bit 0x80 of the byte
// at kCharacteristics + 3.
constexpr uint8_t kWritable = 0x80;        // in the top byte of the section flags

// One way to spoil a good image. The patch gets a fresh copy of the driver, and `reason` needs to
// be just a part of the message, which leaves out figures that change with the build.
struct Refused {
  const char* name;
  std::function<void(ImageBytes&)> patch;
  const char* reason;  // what the one line says after "not a PE32+ image: "
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name. Without it,
// failures and test listings would show the structure's raw bytes.
void PrintTo(const Refused& refused, std::ostream* out) { *out << refused.name; }

// Meant for sizes below the current one; a larger size would append zero bytes instead of cutting.
void Truncate(ImageBytes& image, size_t bytes) { image.bytes().resize(bytes); }

// Each case breaks one thing and leaves the rest of the driver valid, so the refusal can be traced
// to that check. Offsets are looked up in the image being patched, so a rebuilt driver with
// another layout still works. A case that needs a header field has to read it before overwriting
// it.
const Refused kRefused[] = {
    {"empty file", [](ImageBytes& i) { Truncate(i, 0); }, "the file is empty"},
    {"text file",
     [](ImageBytes& i) {
       // At 80 bytes the text is longer than the 64-byte MS-DOS header, so the missing signature
       // is reported and not the length, as it is for the 40-byte case below.
       std::string text = "startup script\nfs0:\nload LegacyVideo.efi\nconnect -r\nthis is not an image at all\n";
       i.bytes().assign(text.begin(), text.end());
     },
     "no MZ signature at the start of the file"},
    {"shorter than the MS-DOS header", [](ImageBytes& i) { Truncate(i, 40); }, "40 bytes, too short"},
    {"cut inside the PE headers", [](ImageBytes& i) { Truncate(i, i.Coff() + 10); }, "lies outside the file"},
    {"cut inside the section table", [](ImageBytes& i) { Truncate(i, i.Section(".data")); },
     "the headers (0x400 bytes) run past the end of the file"},
    {"cut inside a section", [](ImageBytes& i) { Truncate(i, i.U32(i.Section(".data") + kPointerToRawData) + 16); },
     "runs past the end of the file"},
    {"bad MZ", [](ImageBytes& i) { i.bytes()[0] = 'X'; }, "no MZ signature"},
    {"PE header offset beyond the file", [](ImageBytes& i) { i.Put32(kNewHeaderOffset, 0x7FFFFFF0); },
     "lies outside the file"},
    // "PE\0\0" becomes "PX\0\0".
    {"bad PE signature", [](ImageBytes& i) { i.bytes()[i.Coff() - 3] = 'X'; }, "no PE signature at offset"},
    {"wrong machine", [](ImageBytes& i) { i.Put16(i.Coff(), 0x014C); }, "machine type 0x14C is not x64"},
    {"relocations stripped", [](ImageBytes& i) { i.bytes()[i.Coff() + kFileCharacteristics] |= kRelocsStripped; },
     "relocations were stripped"},
    {"PE32 optional header", [](ImageBytes& i) { i.Put16(i.Optional(), 0x10B); }, "magic 0x10B is not PE32+"},
    {"EFI application", [](ImageBytes& i) { i.Put16(i.Optional() + kSubsystem, 10); },
     "subsystem 10 (EFI application) is not an EFI boot-service driver"},
    {"Windows console program", [](ImageBytes& i) { i.Put16(i.Optional() + kSubsystem, 3); }, "subsystem 3 is not"},
    {"section alignment not a power of two", [](ImageBytes& i) { i.Put32(i.Optional() + kSectionAlignment, 0x3000); },
     "section alignment 0x3000 is not a power of two"},
    {"file alignment below 512", [](ImageBytes& i) { i.Put32(i.Optional() + kFileAlignment, 0x100); },
     "file alignment 0x100 lies outside"},
    {"sections sharing pages",
     [](ImageBytes& i) {
       // Both alignments become 512 bytes, because the file alignment may not exceed the section
       // alignment. That leaves the page size as the rule that is broken.
       i.Put32(i.Optional() + kSectionAlignment, 0x200);
       i.Put32(i.Optional() + kFileAlignment, 0x200);
     },
     "smaller than a page"},
    {"size of image past the sections", [](ImageBytes& i) { i.Put32(i.Optional() + kSizeOfImage, 0x20000000); },
     "is more than the loader maps"},
    // At the end of the file, whatever the image's size.
    {"section data beyond the file",
     [](ImageBytes& i) { i.Put32(i.Section(".reloc") + kPointerToRawData, static_cast<uint32_t>(i.bytes().size())); },
     "section .reloc's data (0x200 bytes at offset 0x"},
    {"overlapping sections", [](ImageBytes& i) { i.Put32(i.Section(".rdata") + kVirtualAddress, 0x6000); },
     "sections .text and .rdata overlap"},
    {"section beyond the image",
     [](ImageBytes& i) { i.Put32(i.Section(".reloc") + kVirtualAddress, i.U32(i.Optional() + kSizeOfImage)); },
     "section .reloc ends past the size of image"},
    {"writable code", [](ImageBytes& i) { i.bytes()[i.Section(".text") + kCharacteristics + 3] |= kWritable; },
     "section .text is both writable and executable"},
    {"entry point in data",
     [](ImageBytes& i) { i.Put32(i.Optional() + kEntryPoint, i.U32(i.Section(".data") + kVirtualAddress)); },
     "lies outside the executable sections"},
    {"relocation directory outside the image",
     [](ImageBytes& i) {
       // The message quotes both the RVA and the size, so both are set to known values.
       i.Put32(i.Directory(kBaseRelocationDirectory), 0x20000);
       i.Put32(i.Directory(kBaseRelocationDirectory) + 4, 0x10);  // whatever the driver's own size
     },
     "data directory 5 (0x10 bytes at RVA 0x20000) lies outside the image"},
    // Inside .reloc's pages, past its data.
    {"relocation directory past the section's data",
     [](ImageBytes& i) {
       i.Put32(i.Directory(kBaseRelocationDirectory), i.U32(i.Section(".reloc") + kVirtualAddress) + 0x100);
     },
     "does not lie in the data of one section"},
    {"unknown relocation type",
     [](ImageBytes& i) {
       // The byte holds the type in its top four bits and the upper part of the page offset in the
       // low four, which are kept. A byte of 0xA1 becomes 0x31: type 3, with the same offset.
       uint8_t& high = i.bytes()[i.Relocations() + kFirstEntryHighByte];
       high = static_cast<uint8_t>((high & 0x0F) | 0x30);
     },
     "relocation type 3 (32-bit HIGHLOW) at RVA 0x"},
    {"relocation into the headers", [](ImageBytes& i) { i.Put32(i.Relocations(), 0); },
     "a relocation at RVA 0x0 patches bytes outside the sections"},
    {"relocation block of a bad size", [](ImageBytes& i) { i.Put32(i.Relocations() + kBlockBytes, 6); },
     "has a size of 6 bytes"},
    {"imports present",
     [](ImageBytes& i) {
       // A nonzero RVA and size are enough to declare imports. No import table is written at that
       // place, and the expected text repeats the two numbers.
       i.Put32(i.Directory(kImportDirectory), 0x7000);
       i.Put32(i.Directory(kImportDirectory) + 4, 0x28);
     },
     "it imports symbols (the import directory (0x28 bytes at RVA 0x7000))"},
    {"debug data beyond the file",
     [](ImageBytes& i) {
       uint32_t rva = i.U32(i.Directory(kDebugDirectory));
       size_t rdata = i.Section(".rdata");
       // The directory holds an RVA, but the patch needs a file offset, so the distance into
       // .rdata is added to where its data starts. A directory at RVA 0x7010 in a section at
       // 0x7000 with data at offset 0x6400 gives 0x6410. This relies on the debug directory lying
       // in .rdata.
       size_t entry = i.U32(rdata + kPointerToRawData) + (rva - i.U32(rdata + kVirtualAddress));
       i.Put32(entry + kDebugDataBytes, 0x100);
       i.Put32(entry + kDebugDataOffset, 0x7FFF0000);
     },
     "debug data (0x100 bytes at offset 0x7FFF0000) runs past the end of the file"},
};

// Joins the simulated platform to the table of cases. GoogleTest builds a new fixture object for
// each case.
class PeRefusal : public sim::PlatformTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(PeRefusal, IsOneLineAndRunsNothing) {
  ImageBytes image = ImageBytes::Driver();
  GetParam().patch(image);
  TempFile file("refused.efi", image.bytes());
  // Counted before the load, so that a handle left behind by the refused image shows up as a
  // difference afterwards.
  size_t handles = platform().protocols().Handles().size();
  try {
    sim::ImageStart start = sim::StartImage(platform(), file.path());
    // FAIL returns from the test, so the checks after the try block run just for a refusal. An
    // exception of another type isn't caught here and fails the test as well.
    FAIL() << "loaded, entry point returned " << start.status;
  } catch (const sim::PeError& error) {
    std::string line = error.what();
    // Searching backwards from position 0 can match at the start and nowhere else, so this is a
    // test for a prefix.
    EXPECT_EQ(line.rfind(file.path().string() + ": not a PE32+ image: ", 0), 0u) << line;
    EXPECT_THAT(line, HasSubstr(GetParam().reason));
    EXPECT_THAT(line, Not(HasSubstr("\n")));
  }
  EXPECT_EQ(platform().protocols().Handles().size(), handles);
  // The handle count would miss a binding installed on a handle that already existed, so each
  // handle is asked for one.
  for (EFI_HANDLE handle : platform().protocols().Handles()) {
    EXPECT_EQ(platform().protocols().InterfaceOf(handle, gEfiDriverBindingProtocolGuid), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PeRefusal, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused>& info) {
                           // Test names may hold letters, digits and underscores, so "bad MZ"
                           // becomes "bad_MZ". Two case names that differ only in punctuation
                           // would collide and be rejected as duplicates.
                           std::string name;
                           for (const char* c = info.param.name; *c != 0; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(PeRefusalFile, AMissingFileCannotBeRead) {
  std::string missing = ::testing::TempDir() + "/no-such-image.efi";
  try {
    sim::PeImage::Load(missing);
    FAIL() << "loaded a missing file";
  } catch (const sim::PeError& error) {
    EXPECT_EQ(std::string(error.what()).rfind(missing + ": cannot be read: ", 0), 0u) << error.what();
  }
}

TEST(PeRefusalFile, AnApplicationLoadsOnlyWhenAskedFor) {
  ImageBytes image = ImageBytes::Driver();
  // Subsystem 10 is an EFI application. The same bytes are refused by default and load once the
  // option permits it, so the option alone makes the difference.
  image.Put16(image.Optional() + kSubsystem, 10);
  EXPECT_THROW(sim::PeImage::FromBytes(image.bytes(), "app.efi"), sim::PeError);
  sim::PeImage loaded = sim::PeImage::FromBytes(image.bytes(), "app.efi", {.allowApplication = true});
  EXPECT_EQ(loaded.Subsystem(), sim::pe::Subsystem::EfiApplication);
}

// Every byte of the headers and the relocation data, overwritten in turn:
// the loader either loads the result or refuses it with its one line, and
// never reads or writes outside the file or the mapping (which the
// sanitized build would catch).
TEST(PeRefusalFile, NoCorruptedHeaderOrRelocationByteIsMisread) {
  const ImageBytes original = ImageBytes::Driver();
  std::vector<size_t> offsets;
  // The headers take 0x400 bytes, and the first 0x10 bytes of relocation data follow. These 1040
  // offsets with three values each make 3120 loads.
  for (size_t at = 0; at < 0x400; ++at) {
    offsets.push_back(at);
  }
  for (size_t at = original.Relocations(); at < original.Relocations() + 0x10; ++at) {
    offsets.push_back(at);
  }
  size_t loaded = 0;
  size_t refused = 0;
  for (size_t at : offsets) {
    // All bits clear, all bits set, and the top bit flipped. The first two may equal the byte
    // already there, which leaves the driver intact, but the flip always changes it: 0x64 becomes
    // 0xE4.
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(original.bytes()[at] ^ 0x80)}) {
      // A new copy for each value keeps the damage to one byte at a time.
      ImageBytes image = original;
      image.bytes()[at] = value;
      try {
        // The mapped result is a temporary and is gone at the end of the statement, so the
        // mappings don't pile up over the loop.
        sim::PeImage::FromBytes(image.bytes(), "corrupt.efi");
        ++loaded;
      } catch (const sim::PeError& error) {
        ++refused;
        EXPECT_THAT(std::string(error.what()), Not(HasSubstr("\n"))) << "byte " << at;
      }
    }
  }
  // Both happen: padding and unchecked fields load, the rest is refused.
  EXPECT_GT(loaded, 0u);
  // Without a count on each side, a loader that refused everything or accepted everything could
  // pass the loop above.
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace pe_test
