// Builds the default monitor's EDID block.
#include "sim/hw/edid.h"

#include <array>
#include <iterator>
#include <numeric>

#include "hw/video_bios.h"

namespace sim {

namespace {

constexpr size_t kChecksum = 127;
constexpr size_t kDetailedTiming0 = 54;
constexpr size_t kDescriptorSize = 18;

// VESA DMT 1024x768@60: 65 MHz, 1344 x 806 total, sync 24/136, 3/6, both negative.
constexpr std::array<uint8_t, kDescriptorSize> k1024x768 = {
    0x64, 0x19,              // pixel clock 65.00 MHz in 10 kHz units
    0x00, 0x40, 0x41,        // 1024 active, 320 blank
    0x00, 0x26, 0x30,        // 768 active, 38 blank
    0x18, 0x88, 0x36, 0x00,  // sync offsets and widths
    0x54, 0x0E, 0x11, 0x00,  // image size 340 x 270 mm, no border
    0x00, 0x18,              // flags: digital separate sync, both negative
};

void PutDescriptor(std::vector<uint8_t>& edid, size_t at, uint8_t tag, const char* text) {
  edid[at + 3] = tag;
  size_t i = 0;
  for (; text[i] != '\0' && i < 13; ++i) edid[at + 5 + i] = static_cast<uint8_t>(text[i]);
  if (i < 13) edid[at + 5 + i++] = '\n';
  for (; i < 13; ++i) edid[at + 5 + i] = ' ';
}

}  // namespace

std::vector<uint8_t> DefaultEdid() {
  std::vector<uint8_t> edid(kEdidBlockSize, 0);
  std::copy(std::begin(EDID_HEADER), std::end(EDID_HEADER), edid.begin());
  edid[8] = 0x4D;  // manufacturer "SIM" packed as 5-bit letters
  edid[9] = 0x2D;
  edid[10] = 0x01;  // product code
  edid[16] = 1;     // week
  edid[17] = 33;    // year - 1990
  edid[18] = 1;     // EDID 1.4
  edid[19] = 4;
  edid[20] = 0xA5;  // digital, 8 bits per colour, DisplayPort
  edid[21] = 34;    // 34 x 27 cm
  edid[22] = 27;
  edid[23] = 120;   // gamma 2.2
  edid[24] = 0x06;  // RGB 4:4:4, preferred timing is native
  // Established timings: 640x480@60, 800x600@60, 1024x768@60.
  edid[35] = 0x21;
  edid[36] = 0x08;
  for (size_t i = 38; i < 54; ++i) edid[i] = 0x01;  // standard timings unused
  std::copy(k1024x768.begin(), k1024x768.end(), edid.begin() + kDetailedTiming0);
  PutDescriptor(edid, kDetailedTiming0 + kDescriptorSize, 0xFC, "SIM MONITOR");
  PutDescriptor(edid, kDetailedTiming0 + 2 * kDescriptorSize, 0xFF, "0001");
  edid[kDetailedTiming0 + 3 * kDescriptorSize + 3] = 0x10;  // dummy descriptor
  const unsigned sum = std::accumulate(edid.begin(), edid.begin() + kChecksum, 0u);
  edid[kChecksum] = static_cast<uint8_t>(256 - sum % 256);
  return edid;
}

bool EdidValid(std::span<const uint8_t> edid) {
  if (edid.empty() || edid.size() % kEdidBlockSize != 0) return false;
  if (!std::equal(std::begin(EDID_HEADER), std::end(EDID_HEADER), edid.begin())) return false;
  for (size_t block = 0; block < edid.size(); block += kEdidBlockSize) {
    const unsigned sum = std::accumulate(edid.begin() + block, edid.begin() + block + kEdidBlockSize, 0u);
    if (sum % 256 != 0) return false;
  }
  return true;
}

}  // namespace sim
