/*
 * Builds a 128-byte EDID 1.3 block for a simulated monitor from a few fields.
 * ReducedBlankingTiming turns size and refresh rate into a full timing, or nothing if it cannot be
 * expressed. BuildEdid rejects bad fields by throwing, writes the fixed header and fills the four
 * descriptors from that timing and the name. The checksum comes last because it covers all the
 * bytes before it.
 */
#include "sim/bios/edid_builder.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>
#include <stdexcept>

#include "hw/video_bios.h"

namespace sim {
namespace {

constexpr uint16_t kFirstYear = 1990;
constexpr uint8_t kDigitalInput = 0x80;
constexpr uint8_t kGamma22 = 120;  // (gamma x 100) - 100
// RGB colour, sRGB its default colour space (the chromaticities below are
// sRGB's), preferred timing in DTD 1.
constexpr uint8_t kFeatureSrgbRgbPreferred = 0x0E;
// sRGB primaries and D65 white point, packed as EDID stores chromaticity.
constexpr std::array<uint8_t, 10> kSrgbChromaticity{0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
// 640x480@60, 800x600@60, 1024x768@60.
constexpr std::array<uint8_t, 3> kEstablishedTimings{0x21, 0x08, 0x00};
// Their VESA DMT line rates and pixel clocks, which the range limits must
// cover as well as the preferred timing's.
struct TimingRates {
  double lineKhz;
  double clockMhz;
};
constexpr std::array<TimingRates, 3> kEstablishedRates{{{31.469, 25.175}, {37.879, 40.0}, {48.363, 65.0}}};
constexpr uint8_t kUnusedStandardTiming = 0x01;
constexpr uint8_t kSyncDigitalSeparateHPlus = 0x1A;  // reduced blanking: +hsync -vsync
constexpr uint8_t kTagMonitorName = 0xFC;
constexpr uint8_t kTagRangeLimits = 0xFD;
constexpr uint8_t kTagDummy = 0x10;
constexpr size_t kDescriptorBytes = 18;
// Four slots of 18 bytes fill offsets 54 to 125, just before the extension count and the checksum.
constexpr std::array<size_t, 4> kDescriptorOffsets{54, 72, 90, 108};
constexpr size_t kChecksumOffset = 127;

// CVT reduced blanking (version 1) constants.
constexpr uint16_t kRbHBlank = 160, kRbHFront = 48, kRbHSync = 32;
constexpr uint16_t kRbVFront = 3, kRbVSync = 6, kRbMinVBack = 6;
constexpr double kRbMinVBlankMicroseconds = 460.0;
// The pixel clock field of a detailed timing has 16 bits, so 655.35 MHz is the most it can hold.
constexpr uint32_t kMaxPixelClock10kHz = 0xFFFF;
constexpr double kPixelsPerMillimetre = 96.0 / 25.4;  // a 96 dpi panel

// The zeros at the start, where a timing has its pixel clock, are what mark the slot as a tagged
// descriptor. It clears the whole slot, so it has to run before the slot's contents are written.
void PutDescriptorHeader(uint8_t* d, uint8_t tag) {
  std::fill(d, d + kDescriptorBytes, 0);
  d[3] = tag;
}

// The text must already be known to fit, as BuildEdid checks, or the copy would run past the slot.
// A name of full length gets no line feed.
void PutText(uint8_t* d, const std::string& text) {
  // 13 bytes of text, ended by a line feed and padded with spaces.
  uint8_t* field = d + 5;
  std::fill(field, field + kEdidMaxNameLength, 0x20);
  std::copy(text.begin(), text.end(), field);
  if (text.size() < kEdidMaxNameLength) {
    field[text.size()] = 0x0A;
  }
}

// Low bytes stand alone and the upper bits share packed bytes. Example: 1920 active (780h) and 160
// blank (A0h) give 80h, A0h and 70h in bytes 2 to 4. Bytes 15 and 16 are not written, so the slot
// must be zeroed beforehand.
void PutTiming(uint8_t* d, const DetailedTiming& t, uint16_t widthMm, uint16_t heightMm) {
  d[0] = uint8_t(t.pixelClock10kHz);
  d[1] = uint8_t(t.pixelClock10kHz >> 8);
  d[2] = uint8_t(t.hActive);
  d[3] = uint8_t(t.hBlank);
  d[4] = uint8_t((t.hActive >> 8) << 4 | (t.hBlank >> 8));
  d[5] = uint8_t(t.vActive);
  d[6] = uint8_t(t.vBlank);
  d[7] = uint8_t((t.vActive >> 8) << 4 | (t.vBlank >> 8));
  d[8] = uint8_t(t.hFront);
  d[9] = uint8_t(t.hSync);
  d[10] = uint8_t((t.vFront & 0x0F) << 4 | (t.vSync & 0x0F));
  d[11] = uint8_t((t.hFront >> 8) << 6 | (t.hSync >> 8) << 4 | (t.vFront >> 4) << 2 | (t.vSync >> 4));
  d[12] = uint8_t(widthMm);
  d[13] = uint8_t(heightMm);
  d[14] = uint8_t((widthMm >> 8) << 4 | (heightMm >> 8));
  d[17] = kSyncDigitalSeparateHPlus;
}

// Range limits that take in every timing the block lists: the preferred
// one and the established ones (all at 60 Hz).
void PutRangeLimits(uint8_t* d, const DetailedTiming& t, uint8_t refresh) {
  uint32_t hTotal = uint32_t(t.hActive) + t.hBlank;
  double minLineKhz = t.pixelClock10kHz * 10.0 / hTotal;
  double maxLineKhz = minLineKhz;
  double maxClockMhz = t.pixelClock10kHz / 100.0;
  for (const TimingRates& rates : kEstablishedRates) {
    minLineKhz = std::min(minLineKhz, rates.lineKhz);
    maxLineKhz = std::max(maxLineKhz, rates.lineKhz);
    maxClockMhz = std::max(maxClockMhz, rates.clockMhz);
  }
  // For 1920x1080 at 60 Hz the line rate is 138650 / 2080 = 66.7 kHz. The limits become 50 to 75
  // Hz, 30 to 67 kHz and 14 units, which is 140 MHz. Lower limits round down and upper ones up, so
  // no listed timing falls outside.
  d[5] = std::min<uint8_t>(50, refresh);
  d[6] = std::max<uint8_t>(75, refresh);
  d[7] = uint8_t(std::clamp(std::floor(minLineKhz), 1.0, 30.0));
  d[8] = uint8_t(std::clamp(std::ceil(maxLineKhz), 31.0, 255.0));
  d[9] = uint8_t(std::clamp(std::ceil(maxClockMhz / 10.0), 1.0, 255.0));  // 10 MHz units
  d[11] = 0x0A;
  std::fill(d + 12, d + kDescriptorBytes, 0x20);
}

uint16_t ManufacturerCode(const std::string& letters) {
  if (letters.size() != 3 ||
      !std::all_of(letters.begin(), letters.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    throw std::invalid_argument("EDID manufacturer must be three letters A-Z");
  }
  // '@' comes just before 'A', so the letters become 1 to 26 in five bits each. "ABC" gives 0443h.
  return uint16_t((letters[0] - '@') << 10 | (letters[1] - '@') << 5 | (letters[2] - '@'));
}

}  // namespace

// Example: 1920x1080 at 60 Hz leaves about 15.006 us per line, so 460 us of blanking takes 31
// lines. 2080 x 1111 pixels, 60 times a second, round to 13865, or 138.65 MHz.
std::optional<DetailedTiming> ReducedBlankingTiming(uint16_t width, uint16_t height, uint8_t refresh) {
  if (width == 0 || height == 0 || refresh == 0 || width > kEdidMaxActive || height > kEdidMaxActive) {
    return std::nullopt;
  }
  DetailedTiming t;
  t.hActive = width;
  t.hBlank = kRbHBlank;
  t.hFront = kRbHFront;
  t.hSync = kRbHSync;
  t.vActive = height;
  t.vFront = kRbVFront;
  t.vSync = kRbVSync;
  double linePeriodUs = (1e6 / refresh - kRbMinVBlankMicroseconds) / height;
  uint32_t vBlank = uint32_t(std::ceil(kRbMinVBlankMicroseconds / linePeriodUs));
  // Low modes have long lines, so few of them make up 460 us. At least 3 + 6 + 6 = 15 are needed
  // to hold the front porch, sync and back porch.
  vBlank = std::max<uint32_t>(vBlank, kRbVFront + kRbVSync + kRbMinVBack);
  if (linePeriodUs <= 0 || vBlank > kEdidMaxActive) {
    return std::nullopt;
  }
  t.vBlank = uint16_t(vBlank);
  uint64_t pixelsPerFrame = uint64_t(width + kRbHBlank) * (height + vBlank);
  uint64_t clock10kHz = (pixelsPerFrame * refresh + 5000) / 10000;
  // 3840x2160 at 120 Hz would need 109776 units and ends here, while at 60 Hz it needs 53328 and
  // passes.
  if (clock10kHz == 0 || clock10kHz > kMaxPixelClock10kHz) {
    return std::nullopt;
  }
  t.pixelClock10kHz = uint32_t(clock10kHz);
  return t;
}

EdidBlock BuildEdid(const EdidFields& f) {
  std::optional<DetailedTiming> timing = ReducedBlankingTiming(f.width, f.height, f.refresh);
  // The year is stored as one byte counted from 1990, which allows 1990 to 2245.
  if (!timing || f.monitorName.size() > kEdidMaxNameLength || f.year < kFirstYear || f.year > kFirstYear + 255) {
    throw std::invalid_argument("EDID fields out of range");
  }
  EdidBlock e{};
  std::copy(std::begin(EDID_HEADER), std::end(EDID_HEADER), e.begin());
  uint16_t vendor = ManufacturerCode(f.manufacturer);
  e[8] = uint8_t(vendor >> 8);  // big-endian, unlike every other field
  e[9] = uint8_t(vendor);
  e[10] = uint8_t(f.productCode);
  e[11] = uint8_t(f.productCode >> 8);
  for (int i = 0; i < 4; ++i) {
    e[12 + i] = uint8_t(f.serial >> (8 * i));
  }
  e[16] = f.week;
  e[17] = uint8_t(f.year - kFirstYear);
  e[18] = 1;  // EDID 1.3
  e[19] = 3;
  uint16_t widthMm = uint16_t(std::lround(f.width / kPixelsPerMillimetre));
  uint16_t heightMm = uint16_t(std::lround(f.height / kPixelsPerMillimetre));
  e[20] = kDigitalInput;
  e[21] = uint8_t(std::max(1, (widthMm + 5) / 10));  // centimetres
  e[22] = uint8_t(std::max(1, (heightMm + 5) / 10));
  // Rounded to the nearest centimetre but kept at 1 or more, because 0 would say that the size is
  // unknown. 1920 pixels are 508 mm, stored as 51.
  e[23] = kGamma22;
  e[24] = kFeatureSrgbRgbPreferred;
  std::copy(kSrgbChromaticity.begin(), kSrgbChromaticity.end(), e.begin() + 25);
  std::copy(kEstablishedTimings.begin(), kEstablishedTimings.end(), e.begin() + 35);
  std::fill(e.begin() + 38, e.begin() + 54, kUnusedStandardTiming);
  PutTiming(&e[kDescriptorOffsets[0]], *timing, widthMm, heightMm);
  PutDescriptorHeader(&e[kDescriptorOffsets[1]], kTagMonitorName);
  PutText(&e[kDescriptorOffsets[1]], f.monitorName);
  PutDescriptorHeader(&e[kDescriptorOffsets[2]], kTagRangeLimits);
  PutRangeLimits(&e[kDescriptorOffsets[2]], *timing, f.refresh);
  PutDescriptorHeader(&e[kDescriptorOffsets[3]], kTagDummy);
  e[126] = 0;  // no extension blocks
  // The 8-bit sum wraps, and the last byte brings the total to 0 modulo 256: a sum of 30h gives
  // D0h. badChecksum makes the total 1 instead.
  uint8_t sum = std::accumulate(e.begin(), e.begin() + kChecksumOffset, uint8_t{0});
  e[kChecksumOffset] = uint8_t(0x100 - sum) + (f.badChecksum ? 1 : 0);
  return e;
}

// Gives 0 for a block whose checksum holds. The caller must pass a whole block.
uint8_t EdidChecksumResidue(const uint8_t* block) {
  return std::accumulate(block, block + kEdidBlockBytes, uint8_t{0});
}

}  // namespace sim
