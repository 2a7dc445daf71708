/*
 * Prints the list of ROM calls: a heading with their count and the virtual clock's instruction
 * rate, then one line per record in the order of the vector. The helpers turn each record's
 * numbers into text, and the optional parts are appended after semicolons only when there is
 * something to say.
 */
#include "tools/rom_calls_report.h"

#include <cstdio>
#include <string>

#include "emu/clock.h"
#include "hw/video_bios.h"

namespace lvtool {
namespace {

constexpr double kNanosecondsPerMillisecond = 1e6;

std::string Milliseconds(uint64_t nanoseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(nanoseconds) / kNanosecondsPerMillisecond);
  return text;
}

// Puts a comma wherever the number of digits still to come is a multiple of three, except at the
// front: 1234567 has 6 left at index 1 and 3 at index 4, giving 1,234,567.
std::string Thousands(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// BX is shown only for the VBE set-mode call, where it carries the requested mode.
std::string CallName(const sim::RomCallRecord& call) {
  char text[48];
  if (call.initialisation) {
    std::snprintf(text, sizeof text, "initialisation");
  } else if (call.ax == VBE_SET_MODE) {
    std::snprintf(text, sizeof text, "INT 10h AX=%04Xh BX=%04Xh", call.ax, call.bx);
  } else {
    std::snprintf(text, sizeof text, "INT 10h AX=%04Xh", call.ax);
  }
  return text;
}

}  // namespace

void PrintRomCalls(std::ostream& out, const std::vector<sim::RomCallRecord>& calls) {
  out << "ROM calls: " << calls.size() << (calls.size() == 1 ? " call" : " calls")
      << " (emulated time on the virtual clock, " << Thousands(emu::VirtualClock::kInstructionsPerSecond)
      << " instructions a second, waits included; real time on this machine)\n";
  for (const sim::RomCallRecord& call : calls) {
    out << "  " << CallName(call) << ": " << Thousands(call.instructions) << " instructions, "
        << Milliseconds(call.emulatedNanoseconds) << " emulated, " << Milliseconds(call.realNanoseconds) << " real";
    char services[256];
    emu::DescribeServices(call.services, services, sizeof services);
    // Empty text leaves out the separator too.
    if (services[0] != '\0') out << "; " << services;
    if (!call.barsPutBack.empty()) out << "; " << call.barsPutBack;
    if (!call.ok) out << "; stopped: " << call.stop;
    out << "\n";
  }
}

}  // namespace lvtool
