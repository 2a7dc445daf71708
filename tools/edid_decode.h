// The facts of an EDID base block that a firmware or boot-loader developer
// asks about first: who made the monitor, which one it is, when, its
// screen size, its preferred timing, the established and standard timings
// it lists, its range limits and its name. Numbers are given as EDID tools
// print them (the product code in decimal, as edid-decode's "Model").
//
// The block is outside input: every field is read inside the 128 bytes,
// and only a block with the base block's header is decoded at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lvtool {

inline constexpr size_t kEdidBlock = 128;

struct DetailedTimingSummary {
  uint32_t width = 0;
  uint32_t height = 0;  // of the frame: both fields of an interlaced timing
  uint32_t pixelClockKHz = 0;
  double refreshHz = 0;  // 0 when the totals are zero; the field rate when interlaced
  bool interlaced = false;
};

struct StandardTiming {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t refreshHz = 0;
};

struct RangeLimits {
  uint32_t minVerticalHz = 0;
  uint32_t maxVerticalHz = 0;
  uint32_t minHorizontalKHz = 0;
  uint32_t maxHorizontalKHz = 0;
  uint32_t maxPixelClockMHz = 0;
};

struct EdidSummary {
  uint8_t version = 0;
  uint8_t revision = 0;
  std::string manufacturer;  // three letters of the PNP id
  uint16_t productCode = 0;
  uint32_t serial = 0;
  uint8_t week = 0;
  uint16_t year = 0;  // year of manufacture (or model year when week is FFh)
  bool modelYear = false;
  bool digital = false;
  uint8_t screenWidthCm = 0;  // 0: not given (a projector, or an aspect ratio)
  uint8_t screenHeightCm = 0;
  uint8_t extensions = 0;
  std::optional<DetailedTimingSummary> preferred;  // the first detailed timing
  std::vector<std::string> establishedTimings;     // "640x480@60", in the block's bit order
  std::vector<StandardTiming> standardTimings;
  std::optional<RangeLimits> rangeLimits;  // descriptor FDh
  std::string monitorName;                 // descriptor FCh
  std::string serialText;                  // descriptor FFh
};

struct EdidBlockCheck {
  bool complete = false;    // 128 bytes or more
  bool headerOk = false;    // 00 FF FF FF FF FF FF 00
  bool checksumOk = false;  // the first 128 bytes sum to 0 mod 256
};

EdidBlockCheck CheckEdid(std::span<const uint8_t> edid);

// The base block decoded; nothing for fewer than 128 bytes or a block
// without the header, whose bytes mean nothing as an EDID.
std::optional<EdidSummary> DecodeEdid(std::span<const uint8_t> edid);

// One line: "SIM model 9216 serial 1001, week 12 of 2021, 51 cm x 29 cm,
// preferred 1920x1080 at 60.00 Hz (138.65 MHz), name "SIM FHD 24"".
std::string DescribeEdid(const EdidSummary& edid);
// One line for what the block is, decoded or not: the line above, or
// "no EDID header (00 FF FF FF FF FF FF 00): not an EDID", with ", checksum
// wrong" when it is.
std::string EdidLine(std::span<const uint8_t> edid);
// The decoded block, one kind of fact per line.
std::vector<std::string> EdidDetails(const EdidSummary& edid);
// "640x480@60"-style text of a standard timing.
std::string StandardTimingText(const StandardTiming& timing);
// "50-75 Hz V, 30-67 kHz H, max dotclock 140 MHz", as edid-decode words it.
std::string RangeLimitsText(const RangeLimits& limits);

}  // namespace lvtool
