#include "tools/edid_decode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>

namespace lvtool {

namespace {

constexpr size_t kBlock = 128;
constexpr std::array<uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kManufacturer = 8;  // big-endian, three 5-bit letters
constexpr size_t kProduct = 10;
constexpr size_t kSerial = 12;
constexpr size_t kWeek = 16;
constexpr size_t kYear = 17;  // years since 1990
constexpr uint16_t kYearBase = 1990;
constexpr uint8_t kModelYearWeek = 0xFF;
constexpr size_t kVersion = 18;
constexpr size_t kRevision = 19;
constexpr size_t kDescriptors = 54;  // four 18-byte descriptors
constexpr size_t kDescriptorBytes = 18;
constexpr size_t kDescriptorCount = 4;
constexpr size_t kExtensions = 126;
constexpr uint8_t kMonitorName = 0xFC;
constexpr uint8_t kSerialText = 0xFF;
constexpr size_t kDescriptorText = 5;
constexpr size_t kDescriptorTextBytes = 13;

uint16_t Le16(std::span<const uint8_t> bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

std::string ManufacturerId(uint8_t high, uint8_t low) {
  uint16_t id = uint16_t(high << 8 | low);
  std::string letters;
  for (int shift : {10, 5, 0}) {
    unsigned code = (id >> shift) & 0x1F;
    letters.push_back(code >= 1 && code <= 26 ? static_cast<char>('A' + code - 1) : '?');
  }
  return letters;
}

// A descriptor's text ends at a line feed; what is not printable shows as '?'.
std::string DescriptorText(std::span<const uint8_t> descriptor) {
  std::string text;
  for (size_t i = kDescriptorText; i < kDescriptorText + kDescriptorTextBytes; ++i) {
    uint8_t c = descriptor[i];
    if (c == '\n') {
      break;
    }
    text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

DetailedTimingSummary Timing(std::span<const uint8_t> d) {
  DetailedTimingSummary timing;
  timing.pixelClockKHz = uint32_t(Le16(d, 0)) * 10;
  uint32_t hActive = d[2] | uint32_t(d[4] >> 4) << 8;
  uint32_t hBlank = d[3] | uint32_t(d[4] & 0x0F) << 8;
  uint32_t vActive = d[5] | uint32_t(d[7] >> 4) << 8;
  uint32_t vBlank = d[6] | uint32_t(d[7] & 0x0F) << 8;
  timing.width = hActive;
  timing.height = vActive;
  uint64_t total = uint64_t(hActive + hBlank) * (vActive + vBlank);
  if (total != 0) {
    timing.refreshHz = double(timing.pixelClockKHz) * 1000.0 / double(total);
  }
  return timing;
}

void ReadDescriptors(std::span<const uint8_t> block, EdidSummary& summary) {
  for (size_t i = 0; i < kDescriptorCount; ++i) {
    auto d = block.subspan(kDescriptors + i * kDescriptorBytes, kDescriptorBytes);
    if (Le16(d, 0) != 0) {
      if (!summary.preferred) {
        summary.preferred = Timing(d);
      }
      continue;
    }
    if (d[3] == kMonitorName) {
      summary.monitorName = DescriptorText(d);
    } else if (d[3] == kSerialText) {
      summary.serialText = DescriptorText(d);
    }
  }
}

}  // namespace

std::optional<EdidSummary> DecodeEdid(std::span<const uint8_t> edid) {
  if (edid.size() < kBlock) {
    return std::nullopt;
  }
  auto block = edid.first(kBlock);
  EdidSummary summary;
  summary.headerOk = std::equal(kHeader.begin(), kHeader.end(), block.begin());
  summary.checksumOk = std::accumulate(block.begin(), block.end(), 0u) % 256 == 0;
  summary.manufacturer = ManufacturerId(block[kManufacturer], block[kManufacturer + 1]);
  summary.productCode = Le16(block, kProduct);
  summary.serial = uint32_t(Le16(block, kSerial)) | uint32_t(Le16(block, kSerial + 2)) << 16;
  summary.week = block[kWeek];
  summary.modelYear = summary.week == kModelYearWeek;
  summary.year = uint16_t(kYearBase + block[kYear]);
  summary.version = block[kVersion];
  summary.revision = block[kRevision];
  summary.extensions = block[kExtensions];
  ReadDescriptors(block, summary);
  return summary;
}

std::string DescribeEdid(const EdidSummary& edid) {
  char text[256];
  std::string date = edid.modelYear  ? "model year " + std::to_string(edid.year)
                     : edid.week == 0 ? std::to_string(edid.year)
                                      : "week " + std::to_string(edid.week) + " of " + std::to_string(edid.year);
  std::snprintf(text, sizeof text, "EDID %u.%u, %s product %04Xh serial %u, %s", edid.version, edid.revision,
                edid.manufacturer.c_str(), edid.productCode, edid.serial, date.c_str());
  std::string line = text;
  if (edid.preferred) {
    std::snprintf(text, sizeof text, ", preferred %ux%u at %.2f Hz (%.2f MHz)", edid.preferred->width,
                  edid.preferred->height, edid.preferred->refreshHz, edid.preferred->pixelClockKHz / 1000.0);
    line += text;
  }
  if (!edid.monitorName.empty()) {
    line += ", name \"" + edid.monitorName + "\"";
  }
  if (!edid.headerOk) {
    line += ", no EDID header";
  }
  if (!edid.checksumOk) {
    line += ", checksum wrong";
  }
  return line;
}

}  // namespace lvtool
