// The built driver image as bytes that a test can patch field by field, and
// a temporary file to hand the result to the loader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pe_test {

inline const std::filesystem::path kDriverImage = LEGACY_VIDEO_EFI;

class ImageBytes {
 public:
  static ImageBytes Driver();  // the bytes of kDriverImage

  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint32_t U32(size_t at) const;
  void Put16(size_t at, uint16_t value);
  void Put32(size_t at, uint32_t value);

  // Where the headers lie in this image.
  size_t Coff() const { return U32(0x3C) + 4; }
  size_t Optional() const { return Coff() + 20; }
  size_t Directory(unsigned index) const { return Optional() + 112 + 8 * index; }
  // The section table entry of the section called `name`.
  size_t Section(std::string_view name) const;
  // The file offset of the base relocation data.
  size_t Relocations() const;

 private:
  std::vector<uint8_t> bytes_;
};

// A file in the test's temporary directory, removed with the object.
class TempFile {
 public:
  TempFile(const std::string& name, const std::vector<uint8_t>& bytes);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pe_test
