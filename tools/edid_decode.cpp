/*
 * Turns the first 128-byte block of an EDID into an EdidSummary and renders that summary as text,
 * either one line or a list of detail lines. CheckEdid comes first and guards the length, so the
 * helpers below index a full block without bounds checks of their own. DecodeEdid then fills the
 * summary in order, with the version and revision set before the timings, whose meaning depends on
 * them. A wrong checksum does not stop decoding; EdidLine adds it to the text. Extension blocks
 * are counted from the base block's byte, not decoded.
 */
#include "tools/edid_decode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <numeric>

#include "hw/video_bios.h"

namespace lvtool {

namespace {

constexpr size_t kManufacturer = 8;  // big-endian, three 5-bit letters
constexpr size_t kProduct = 10;
constexpr size_t kSerial = 12;
constexpr size_t kWeek = 16;
constexpr size_t kYear = 17;  // years since 1990
constexpr uint16_t kYearBase = 1990;
// In the week byte this value is no week: it marks the year byte as a model year instead of a year
// of manufacture.
constexpr uint8_t kModelYearWeek = 0xFF;
constexpr size_t kVersion = 18;
constexpr size_t kRevision = 19;
constexpr size_t kInput = 20;
constexpr uint8_t kDigitalInput = 0x80;
constexpr size_t kWidthCm = 21;
constexpr size_t kHeightCm = 22;
constexpr size_t kEstablished = 35;  // three bytes of flags
constexpr size_t kStandard = 38;     // eight two-byte entries
constexpr size_t kStandardCount = 8;
// An unused standard timing entry holds this value in both of its bytes, so one matching byte
// alone does not make it unused.
constexpr uint8_t kUnusedStandard = 0x01;
constexpr uint32_t kStandardWidthBase = 31;
constexpr uint32_t kStandardWidthUnit = 8;
constexpr uint32_t kStandardRefreshBase = 60;
// 54 + 4 * 18 = 126, so the last descriptor ends right before the extension count.
constexpr size_t kDescriptors = 54;  // four 18-byte descriptors
constexpr size_t kDescriptorBytes = 18;
constexpr size_t kDescriptorCount = 4;
constexpr size_t kTimingFlags = 17;  // of a detailed timing
constexpr uint8_t kInterlaced = 0x80;
constexpr size_t kExtensions = 126;
constexpr uint8_t kMonitorName = 0xFC;
constexpr uint8_t kRangeLimits = 0xFD;
constexpr uint8_t kSerialText = 0xFF;
// Counted from the descriptor's start: 5 + 13 = 18, so the text runs to the descriptor's last
// byte.
constexpr size_t kDescriptorText = 5;
constexpr size_t kDescriptorTextBytes = 13;
constexpr uint32_t kRangeOffset = 255;  // EDID 1.4: a flag adds 255 to a rate
constexpr uint32_t kRangeClockUnitMHz = 10;

// Established Timings I and II and the manufacturer's byte, most
// significant bit first; the low seven bits of the last byte are the
// manufacturer's own.
constexpr std::array<const char*, 17> kEstablishedNames = {
    "720x400@70",  "720x400@88",  "640x480@60",  "640x480@67",   "640x480@72",  "640x480@75",
    "800x600@56",  "800x600@60",  "800x600@72",  "800x600@75",   "832x624@75",  "1024x768i@87",
    "1024x768@60", "1024x768@70", "1024x768@75", "1280x1024@75", "1152x870@75",
};

// The result is cut at 255 characters by the buffer. The values go through C varargs, so each must
// match its conversion in the format, and a std::string has to be passed as c_str().
std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Little-endian: bytes 34h 12h give 1234h. The caller must keep at + 1 inside the span, because
// the indexing is unchecked.
uint16_t Le16(std::span<const uint8_t> bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

// Unpacks three 5-bit letters, where 1 is A and 26 is Z, from the top down; bit 15 is ignored.
// Bytes 04h 43h make 0443h, which splits into 1, 2, 3 and gives "ABC". Codes 0 and 27 to 31 have
// no letter and show as '?', so the result is three characters long whatever the input.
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
  // Spaces that pad the field are dropped from the end only; leading and inner ones stay. A text
  // of nothing but spaces becomes empty, which the callers treat as no name.
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

// Decodes an 18-byte detailed timing. Each size is 12 bits: a low byte plus one nibble of a shared
// byte, the upper nibble for active and the lower for blanking. With d[2] = 80h, d[3] = 18h and
// d[4] = 71h, active is 780h = 1920 and blanking 118h = 280. The clock is stored in 10 kHz units,
// so 14850 means 148500 kHz.
DetailedTimingSummary Timing(std::span<const uint8_t> d) {
  DetailedTimingSummary timing;
  timing.pixelClockKHz = uint32_t(Le16(d, 0)) * 10;
  uint32_t hActive = d[2] | uint32_t(d[4] >> 4) << 8;
  uint32_t hBlank = d[3] | uint32_t(d[4] & 0x0F) << 8;
  uint32_t vActive = d[5] | uint32_t(d[7] >> 4) << 8;
  uint32_t vBlank = d[6] | uint32_t(d[7] & 0x0F) << 8;
  timing.width = hActive;
  timing.interlaced = (d[kTimingFlags] & kInterlaced) != 0;
  // An interlaced timing gives one field's lines; its fields are half a
  // line longer than their lines, as edid-decode counts them.
  timing.height = timing.interlaced ? vActive * 2 : vActive;
  // Progressive 1080 + 45 lines of 2200 pixels at 148500 kHz give 60 Hz. Interlaced, 540 + 22 +
  // 0.5 = 562.5 lines at 74250 kHz also give 60 Hz, which is the field rate, while the height is
  // reported as 1080.
  const double lines = vActive + vBlank + (timing.interlaced ? 0.5 : 0.0);
  const double total = double(hActive + hBlank) * lines;
  // The integer sums are tested rather than total, since the extra half line makes total nonzero
  // even for an interlaced timing without lines. When either sum is zero, refreshHz keeps its
  // initial value.
  if (hActive + hBlank != 0 && vActive + vBlank != 0) {
    timing.refreshHz = double(timing.pixelClockKHz) * 1000.0 / total;
  }
  return timing;
}

RangeLimits Limits(std::span<const uint8_t> d) {
  // Byte 4's flags (EDID 1.4) add 255 to a maximum, or to a minimum along
  // with its maximum.
  const uint8_t offsets = d[4];
  RangeLimits limits;
  limits.maxVerticalHz = d[6] + ((offsets & 0x01) ? kRangeOffset : 0);
  limits.minVerticalHz = d[5] + ((offsets & 0x03) == 0x03 ? kRangeOffset : 0);
  limits.maxHorizontalKHz = d[8] + ((offsets & 0x04) ? kRangeOffset : 0);
  limits.minHorizontalKHz = d[7] + ((offsets & 0x0C) == 0x0C ? kRangeOffset : 0);
  // The byte counts steps of 10 MHz: 17 means 170 MHz.
  limits.maxPixelClockMHz = d[9] * kRangeClockUnitMHz;
  return limits;
}

void ReadDescriptors(std::span<const uint8_t> block, EdidSummary& summary) {
  for (size_t i = 0; i < kDescriptorCount; ++i) {
    auto d = block.subspan(kDescriptors + i * kDescriptorBytes, kDescriptorBytes);
    // The first two bytes are a detailed timing's pixel clock. Zero there marks a display
    // descriptor, whose kind is in byte 3.
    if (Le16(d, 0) != 0) {
      // The first detailed timing in block order is taken as the preferred one. Later ones are
      // passed over, and the continue keeps their bytes from being read as a descriptor tag.
      if (!summary.preferred) {
        summary.preferred = Timing(d);
      }
      continue;
    }
    // Tags not listed here are ignored, and when a tag occurs twice the later descriptor replaces
    // the earlier.
    if (d[3] == kMonitorName) {
      summary.monitorName = DescriptorText(d);
    } else if (d[3] == kSerialText) {
      summary.serialText = DescriptorText(d);
    } else if (d[3] == kRangeLimits) {
      summary.rangeLimits = Limits(d);
    }
  }
}

// Needs summary.version and summary.revision already set, for the aspect ratio of standard
// timings.
void ReadTimings(std::span<const uint8_t> block, EdidSummary& summary) {
  for (size_t bit = 0; bit < kEstablishedNames.size(); ++bit) {
    // Bit 10, for example, is byte 36 with mask 20h, and names 832x624@75. The order of
    // kEstablishedNames therefore has to follow the bits exactly.
    if (block[kEstablished + bit / 8] & (0x80 >> (bit % 8))) {
      summary.establishedTimings.push_back(kEstablishedNames[bit]);
    }
  }
  for (size_t i = 0; i < kStandardCount; ++i) {
    uint8_t first = block[kStandard + 2 * i];
    uint8_t second = block[kStandard + 2 * i + 1];
    // A zero first byte is skipped too; it would otherwise decode as a width of (0 + 31) * 8 =
    // 248.
    if (first == 0 || (first == kUnusedStandard && second == kUnusedStandard)) {
      continue;
    }
    StandardTiming timing;
    // Bytes D1h C0h give (209 + 31) * 8 = 1920 wide; the top two bits of C0h are 3, so 16:9 and
    // 1080 high, and the low six are 0, so 60 Hz. Heights are divided as integers, so a fraction
    // is dropped.
    timing.width = (first + kStandardWidthBase) * kStandardWidthUnit;
    timing.refreshHz = (second & 0x3F) + kStandardRefreshBase;
    switch (second >> 6) {
      case 0:  // 16:10 from EDID 1.3 on, 1:1 before
        timing.height = summary.version == 1 && summary.revision < 3 ? timing.width : timing.width * 10 / 16;
        break;
      case 1: timing.height = timing.width * 3 / 4; break;
      case 2: timing.height = timing.width * 4 / 5; break;
      default: timing.height = timing.width * 9 / 16; break;
    }
    summary.standardTimings.push_back(timing);
  }
}

// modelYear is tested first because the week is then FFh, which would otherwise print as week 255.
std::string DateText(const EdidSummary& edid) {
  return edid.modelYear   ? "model year " + std::to_string(edid.year)
         : edid.week == 0 ? "made in " + std::to_string(edid.year)
                          : "made in week " + std::to_string(edid.week) + " of " + std::to_string(edid.year);
}

// One zero dimension is enough to leave the size out, since the two bytes are then not a width and
// height in centimetres.
std::string ScreenText(const EdidSummary& edid) {
  if (edid.screenWidthCm == 0 || edid.screenHeightCm == 0) {
    return "screen size not given";
  }
  return Format("%u cm x %u cm", edid.screenWidthCm, edid.screenHeightCm);
}

std::string PreferredText(const DetailedTimingSummary& timing) {
  return Format("%ux%u%s at %.2f Hz (%.2f MHz)", timing.width, timing.height, timing.interlaced ? "i" : "",
                timing.refreshHz, timing.pixelClockKHz / 1000.0) +
         (timing.interlaced ? ", interlaced (field rate)" : "");
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    text += (text.empty() ? "" : ", ") + item;
  }
  return text.empty() ? "none" : text;
}

}  // namespace

// Input shorter than a block returns the default check. DecodeEdid has no other length guard, so
// headerOk must be false by default. Bytes after the first block are not examined.
EdidBlockCheck CheckEdid(std::span<const uint8_t> edid) {
  EdidBlockCheck check;
  if (edid.size() < kEdidBlock) {
    return check;
  }
  auto block = edid.first(kEdidBlock);
  check.complete = true;
  check.headerOk = std::equal(std::begin(EDID_HEADER), std::end(EDID_HEADER), block.begin());
  // The block's last byte is chosen so that all 128 sum to a multiple of 256.
  check.checksumOk = std::accumulate(block.begin(), block.end(), 0u) % 256 == 0;
  return check;
}

// Returns nullopt for short input or a wrong header, but decodes a block whose checksum fails;
// callers who care must ask CheckEdid as well.
std::optional<EdidSummary> DecodeEdid(std::span<const uint8_t> edid) {
  if (!CheckEdid(edid).headerOk) {
    return std::nullopt;
  }
  auto block = edid.first(kEdidBlock);
  EdidSummary summary;
  summary.manufacturer = ManufacturerId(block[kManufacturer], block[kManufacturer + 1]);
  summary.productCode = Le16(block, kProduct);
  // Two little-endian halves, low one first: 78h 56h 34h 12h give 12345678h.
  summary.serial = uint32_t(Le16(block, kSerial)) | uint32_t(Le16(block, kSerial + 2)) << 16;
  summary.week = block[kWeek];
  summary.modelYear = summary.week == kModelYearWeek;
  summary.year = uint16_t(kYearBase + block[kYear]);
  summary.version = block[kVersion];
  summary.revision = block[kRevision];
  summary.digital = (block[kInput] & kDigitalInput) != 0;
  summary.screenWidthCm = block[kWidthCm];
  summary.screenHeightCm = block[kHeightCm];
  summary.extensions = block[kExtensions];
  ReadTimings(block, summary);
  ReadDescriptors(block, summary);
  return summary;
}

std::string DescribeEdid(const EdidSummary& edid) {
  std::string line = Format("EDID %u.%u, %s model %u serial %u, ", edid.version, edid.revision,
                            edid.manufacturer.c_str(), edid.productCode, edid.serial) +
                     DateText(edid) + ", " + ScreenText(edid);
  if (edid.preferred) {
    line += ", preferred " + PreferredText(*edid.preferred);
  }
  if (!edid.monitorName.empty()) {
    line += ", name \"" + edid.monitorName + "\"";
  }
  return line;
}

// The checksum note is added whether or not the header was found, so a full block without a header
// can report both problems.
std::string EdidLine(std::span<const uint8_t> edid) {
  EdidBlockCheck check = CheckEdid(edid);
  if (!check.complete) {
    return "less than a block: not an EDID";
  }
  std::optional<EdidSummary> summary = DecodeEdid(edid);
  std::string line = summary ? DescribeEdid(*summary) : "no EDID header (00 FF FF FF FF FF FF 00): not an EDID";
  return line + (check.checksumOk ? "" : ", checksum wrong");
}

// Absent items print as "none" so that their lines keep their places; the serial text comes last
// and is left out when empty.
std::vector<std::string> EdidDetails(const EdidSummary& edid) {
  std::vector<std::string> lines;
  lines.push_back(Format("EDID %u.%u, manufacturer %s, model %u, serial number %u, ", edid.version, edid.revision,
                         edid.manufacturer.c_str(), edid.productCode, edid.serial) +
                  DateText(edid));
  lines.push_back(std::string(edid.digital ? "digital" : "analog") + " input, " + ScreenText(edid) + ", " +
                  std::to_string(edid.extensions) + " extension blocks");
  lines.push_back("preferred timing: " + (edid.preferred ? PreferredText(*edid.preferred) : std::string("none")));
  lines.push_back("established timings: " + Joined(edid.establishedTimings));
  std::vector<std::string> standard;
  for (const StandardTiming& timing : edid.standardTimings) {
    standard.push_back(StandardTimingText(timing));
  }
  lines.push_back("standard timings: " + Joined(standard));
  lines.push_back("range limits: " + (edid.rangeLimits ? RangeLimitsText(*edid.rangeLimits) : std::string("none")));
  lines.push_back("monitor name: " + (edid.monitorName.empty() ? std::string("none") : "\"" + edid.monitorName + "\""));
  if (!edid.serialText.empty()) {
    lines.push_back("serial text: \"" + edid.serialText + "\"");
  }
  return lines;
}

std::string StandardTimingText(const StandardTiming& timing) {
  return Format("%ux%u@%u", timing.width, timing.height, timing.refreshHz);
}

std::string RangeLimitsText(const RangeLimits& limits) {
  return Format("%u-%u Hz V, %u-%u kHz H, max dotclock %u MHz", limits.minVerticalHz, limits.maxVerticalHz,
                limits.minHorizontalKHz, limits.maxHorizontalKHz, limits.maxPixelClockMHz);
}

}  // namespace lvtool
