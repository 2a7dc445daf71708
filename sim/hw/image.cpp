// RGB images and their PNG files, through libpng's simplified API.
#include "sim/hw/image.h"

#include <png.h>

#include <limits>
#include <stdexcept>
#include <system_error>

namespace sim {

namespace {

// Runs before the buffer is allocated, so an oversized picture throws instead of getting a buffer
// too small for its dimensions. A zero width or height gives 0 bytes.
size_t ImageBytes(uint32_t width, uint32_t height) {
  const size_t pixels = static_cast<size_t>(width) * height;  // 32 x 32 bits fits in 64
  if (pixels > std::numeric_limits<size_t>::max() / 3) throw std::length_error("Image: too large");
  return pixels * 3;
}

// Callers that don't want the reason may pass null.
void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

Image::Image(uint32_t width, uint32_t height, Rgb fill)
    : width_(width), height_(height), rgb_(ImageBytes(width, height)) {
  for (size_t i = 0; i < rgb_.size(); i += 3) {
    rgb_[i] = fill.r;
    rgb_[i + 1] = fill.g;
    rgb_[i + 2] = fill.b;
  }
}

// Checks each axis by itself: an x equal to the width would otherwise land on the next row. In a
// 640-wide image, pixel (2, 1) starts at byte 642 * 3 = 1926.
size_t Image::IndexOf(uint32_t x, uint32_t y) const {
  if (x >= width_ || y >= height_) throw std::out_of_range("Image: pixel outside the picture");
  return (static_cast<size_t>(y) * width_ + x) * 3;
}

Rgb Image::Pixel(uint32_t x, uint32_t y) const {
  const size_t i = IndexOf(x, y);
  return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

void Image::SetPixel(uint32_t x, uint32_t y, Rgb colour) {
  const size_t i = IndexOf(x, y);
  rgb_[i] = colour.r;
  rgb_[i + 1] = colour.g;
  rgb_[i + 2] = colour.b;
}

bool WritePng(const Image& image, const std::filesystem::path& path, std::string* error) {
  if (image.Empty()) {
    SetError(error, "WritePng: empty image");
    return false;
  }
  // libpng takes the row stride as a signed 32-bit number, so width * 3 has to fit in one: at most
  // 715827882 pixels.
  if (image.Width() > static_cast<uint32_t>(std::numeric_limits<png_int_32>::max() / 3)) {
    SetError(error, "WritePng: image too wide");
    return false;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.Width();
  png.height = image.Height();
  png.format = PNG_FORMAT_RGB;
  const bool ok = png_image_write_to_file(&png, path.c_str(), 0, image.Bytes().data(),
                                          static_cast<png_int_32>(image.Width()) * 3, nullptr) != 0;
  if (!ok) {
    SetError(error, std::string("WritePng: ") + png.message);
    // Removes a partly written file. A failure to remove it is ignored, so the caller gets the
    // reason for the failed write.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  png_image_free(&png);
  return ok;
}

std::optional<std::vector<uint8_t>> EncodePng(const Image& image, std::string* error) {
  if (image.Empty()) {
    SetError(error, "EncodePng: empty image");
    return std::nullopt;
  }
  if (image.Width() > static_cast<uint32_t>(std::numeric_limits<png_int_32>::max() / 3)) {
    SetError(error, "EncodePng: image too wide");
    return std::nullopt;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.Width();
  png.height = image.Height();
  png.format = PNG_FORMAT_RGB;
  const auto stride = static_cast<png_int_32>(image.Width()) * 3;
  // The first call measures, the second writes.
  png_alloc_size_t bytes = 0;
  // Stays empty until encoding succeeds, so both failing calls end in the single error branch
  // below.
  std::optional<std::vector<uint8_t>> encoded;
  if (png_image_write_to_memory(&png, nullptr, &bytes, 0, image.Bytes().data(), stride, nullptr) != 0) {
    encoded.emplace(bytes);
    if (png_image_write_to_memory(&png, encoded->data(), &bytes, 0, image.Bytes().data(), stride, nullptr) == 0) {
      encoded.reset();
    } else {
      // The second call stores the number of bytes it really wrote, and the vector is cut to that.
      encoded->resize(bytes);
    }
  }
  if (!encoded) {
    SetError(error, std::string("EncodePng: ") + png.message);
  }
  png_image_free(&png);
  return encoded;
}

std::optional<Image> ReadPng(const std::filesystem::path& path, std::string* error) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  // Reads only the header, which gives the dimensions needed to size the image before the pixels
  // are decoded.
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    SetError(error, std::string("ReadPng: ") + png.message);
    png_image_free(&png);
    return std::nullopt;
  }
  // Set between the two read steps, so that libpng converts whatever the file holds to 8-bit RGB.
  png.format = PNG_FORMAT_RGB;
  if (png.width > static_cast<uint32_t>(std::numeric_limits<png_int_32>::max() / 3)) {
    SetError(error, "ReadPng: image too wide");
    png_image_free(&png);
    return std::nullopt;
  }
  std::optional<Image> image;
  // Both an excessive size and a failed allocation throw here. They are caught so that libpng's
  // read state is released and the caller gets an error text.
  try {
    image.emplace(png.width, png.height);
  } catch (const std::exception& e) {
    SetError(error, std::string("ReadPng: ") + e.what());
    png_image_free(&png);
    return std::nullopt;
  }
  // With no background given, libpng blends transparent pixels onto what the buffer already holds,
  // which is the image's default fill.
  if (!png_image_finish_read(&png, nullptr, image->MutableBytes().data(), static_cast<png_int_32>(png.width) * 3,
                             nullptr)) {
    SetError(error, std::string("ReadPng: ") + png.message);
    png_image_free(&png);
    return std::nullopt;
  }
  png_image_free(&png);
  return image;
}

}  // namespace sim
