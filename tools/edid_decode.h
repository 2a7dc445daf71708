// The facts of an EDID base block that a firmware or boot-loader developer
// asks about first: who made the monitor, which one it is, when, its
// preferred timing and its name. The block is outside input: every field
// is read inside the 128 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lvtool {

struct DetailedTimingSummary {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixelClockKHz = 0;
  double refreshHz = 0;  // 0 when the totals are zero
};

struct EdidSummary {
  bool headerOk = false;
  bool checksumOk = false;
  uint8_t version = 0;
  uint8_t revision = 0;
  std::string manufacturer;  // three letters of the PNP id
  uint16_t productCode = 0;
  uint32_t serial = 0;
  uint8_t week = 0;
  uint16_t year = 0;        // year of manufacture (or model year when week is FFh)
  bool modelYear = false;
  uint8_t extensions = 0;
  std::optional<DetailedTimingSummary> preferred;  // the first detailed timing
  std::string monitorName;                         // descriptor FCh
  std::string serialText;                          // descriptor FFh
};

// Nothing for fewer than 128 bytes.
std::optional<EdidSummary> DecodeEdid(std::span<const uint8_t> edid);

// One line: "SIM 1234h serial 305419896, week 10 of 2020, preferred 1920x1080 at 60.00 Hz (138.50 MHz), 'SIM MONITOR'".
std::string DescribeEdid(const EdidSummary& edid);

}  // namespace lvtool
