/*
 * Reads the built driver into a byte vector, finds places in it by walking the PE headers, and
 * writes edited bytes out to a file of their own. A test starts from a fresh copy, asks for an
 * offset, patches there, and hands the vector to TempFile for a loader that wants a path. Offsets
 * are worked out from the current bytes at each call, so a patch to a header changes what later
 * lookups return.
 */
#include "tests/pe/image_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pe_test {

namespace {
constexpr size_t kSectionEntryBytes = 40;
constexpr size_t kRawDataField = 20;
constexpr unsigned kBaseRelocationDirectory = 5;
}  // namespace

ImageBytes ImageBytes::Driver() {
  std::ifstream in(kDriverImage, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + kDriverImage.string());
  }
  ImageBytes image;
  image.bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return image;
}

// Copies through memcpy because header fields need not be aligned in the vector. The caller keeps
// all four bytes from `at` inside the image.
uint32_t ImageBytes::U32(size_t at) const {
  uint32_t value = 0;
  std::memcpy(&value, bytes_.data() + at, sizeof value);
  return value;
}

void ImageBytes::Put16(size_t at, uint16_t value) { std::memcpy(bytes_.data() + at, &value, sizeof value); }
void ImageBytes::Put32(size_t at, uint32_t value) { std::memcpy(bytes_.data() + at, &value, sizeof value); }

size_t ImageBytes::Section(std::string_view name) const {
  uint16_t count = 0;
  uint16_t optionalBytes = 0;
  std::memcpy(&count, bytes_.data() + Coff() + 2, sizeof count);
  std::memcpy(&optionalBytes, bytes_.data() + Coff() + 16, sizeof optionalBytes);
  // The optional header's size comes from the COFF header, so the section table is found whatever
  // number of data directories the image carries.
  size_t table = Optional() + optionalBytes;
  for (size_t i = 0; i < count; ++i) {
    size_t entry = table + i * kSectionEntryBytes;
    // A section name fills eight bytes and has no terminating zero when it is exactly eight long,
    // hence the bounded compare.
    if (std::strncmp(reinterpret_cast<const char*>(bytes_.data() + entry), std::string(name).c_str(), 8) == 0) {
      return entry;
    }
  }
  throw std::runtime_error("the image has no section " + std::string(name));
}

size_t ImageBytes::Relocations() const {
  uint32_t rva = U32(Directory(kBaseRelocationDirectory));
  size_t reloc = Section(".reloc");
  // Turns an RVA into a file offset, taking the directory to lie in .reloc. With the section at
  // RVA 0x9000, its data at file offset 0x7000 and the directory at 0x9010, the result is 0x7010.
  return U32(reloc + kRawDataField) + (rva - U32(reloc + 12));
}

// ctest runs every test in a process of its own, many at once, all sharing
// one temporary folder: the file name carries the process and a count.
static std::filesystem::path UniqueTempPath(const std::string& name) {
  static unsigned count = 0;
  std::filesystem::path base(name);
  // The first "refused.efi" in process 4242 becomes "refused-4242-1.efi", the next one
  // "refused-4242-2.efi".
  std::string unique = base.stem().string() + "-" + std::to_string(::getpid()) + "-" + std::to_string(++count) +
                       base.extension().string();
  return std::filesystem::path(::testing::TempDir()) / unique;
}

TempFile::TempFile(const std::string& name, const std::vector<uint8_t>& bytes) : path_(UniqueTempPath(name)) {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path_.string());
  }
}

TempFile::~TempFile() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace pe_test
