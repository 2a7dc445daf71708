// An RGB picture: what the simulated monitor shows, and PNG files of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

class Image {
 public:
  Image() = default;
  // Throws std::length_error when width x height x 3 does not fit in memory
  // sizes.
  Image(uint32_t width, uint32_t height, Rgb fill = {});

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  // Throws std::out_of_range outside the picture.
  Rgb Pixel(uint32_t x, uint32_t y) const;
  void SetPixel(uint32_t x, uint32_t y, Rgb colour);
  // Rows top to bottom, three bytes (R, G, B) per pixel, no padding.
  std::span<const uint8_t> Bytes() const { return rgb_; }
  std::span<uint8_t> MutableBytes() { return rgb_; }

  friend bool operator==(const Image&, const Image&) = default;

 private:
  size_t IndexOf(uint32_t x, uint32_t y) const;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<uint8_t> rgb_;
};

// 8-bit RGB PNG through libpng. On failure returns false and says why in
// *error (when given); a partly written file is removed.
bool WritePng(const Image& image, const std::filesystem::path& path, std::string* error = nullptr);
// The PNG file's bytes, for a caller that writes the file itself (and so
// can tell a full disk from other failures); nothing on failure, with why
// in *error.
std::optional<std::vector<uint8_t>> EncodePng(const Image& image, std::string* error = nullptr);
// Reads any PNG libpng understands, converted to 8-bit RGB.
std::optional<Image> ReadPng(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace sim
