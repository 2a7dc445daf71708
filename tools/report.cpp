#include "tools/report.h"

#include <cstdio>

#include "tools/edid_decode.h"
#include "tools/session.h"
#include "tools/status_code_text.h"

namespace lvtool {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kKiB = 1024;

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string PixelText(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  std::string text = PixelFormatName(info.PixelFormat);
  if (info.PixelFormat == PixelBitMask) {
    const EFI_PIXEL_BITMASK& m = info.PixelInformation;
    text += Format(" R %08X G %08X B %08X X %08X", m.RedMask, m.GreenMask, m.BlueMask, m.ReservedMask);
  }
  return text;
}

void PrintModes(std::ostream& out, const ModeTable& table) {
  out << "GOP modes (QueryMode on the child; BIOS mode and depth: see docs/usage.md)\n";
  out << "  mode  BIOS  resolution  bpp  px/line  frame buffer          pixel format\n";
  for (const ModeEntry& entry : table.modes) {
    std::string bios = entry.biosMode ? Format("%03Xh", *entry.biosMode) : "  ?  ";
    std::string frame = entry.frameBufferBase ? HexAddress(*entry.frameBufferBase) : "?";
    if (entry.frameBufferSize) {
      frame += ", " + ByteSize(*entry.frameBufferSize);
    }
    std::string resolution = Format("%ux%u", entry.info.HorizontalResolution, entry.info.VerticalResolution);
    out << Format("    %02u  %s  %-10s  %3u  %7u  %-20s  ", entry.index, bios.c_str(), resolution.c_str(),
                  entry.bitsPerPixel, entry.info.PixelsPerScanLine, frame.c_str())
        << PixelText(entry.info) << (EFI_ERROR(entry.queryStatus) ? "  QueryMode: " + StatusName(entry.queryStatus) : "")
        << "\n";
  }
}

void PrintEdid(std::ostream& out, const char* name, const std::optional<EdidCopy>& edid) {
  out << name << ": ";
  if (!edid) {
    out << "not on the child\n";
    return;
  }
  if (edid->size == 0) {
    out << "none (size 0)\n";
    return;
  }
  out << edid->size << " bytes";
  if (auto summary = DecodeEdid(edid->bytes)) {
    out << ", " << DescribeEdid(*summary);
  }
  out << "\n";
}

void PrintRecords(std::ostream& out, const Published& published) {
  PrintEdid(out, "EDID active    ", published.edidActive);
  PrintEdid(out, "EDID discovered", published.edidDiscovered);
  if (published.ddc) {
    const DdcRecord& ddc = *published.ddc;
    out << "DDC record: EDID read " << (ddc.edidReadOk ? "ok" : "failed") << ", "
        << (ddc.noDdc2Reported ? "no DDC2 reported" : "DDC2 reported") << ", " << ddc.size << " bytes\n";
  } else {
    out << "DDC record: not on the child\n";
  }
  if (published.rom) {
    out << "ROM record: image at " << HexAddress(published.rom->romImage) << ", " << published.rom->romSize
        << " bytes\n";
  } else {
    out << "ROM record: not on the child\n";
  }
}

void PrintStatusCodes(std::ostream& out, const std::vector<sim::StatusCodeReport>& codes) {
  out << "Status codes (in the order reported)\n";
  if (codes.empty()) {
    out << "  none\n";
  }
  for (const sim::StatusCodeReport& code : codes) {
    out << Format("  %-14s %-34s type %08Xh value %08Xh\n", StatusCodeTypeText(code.type).c_str(),
                  StatusCodeValueText(code.type, code.value).c_str(), code.type, code.value);
  }
}

std::string TrafficText(const Traffic& traffic) {
  std::string text = Format("%llu PCI I/O calls, %llu bytes", static_cast<unsigned long long>(traffic.calls),
                            static_cast<unsigned long long>(traffic.bytes));
  if (traffic.errors != 0) {
    text += Format(", %llu failed", static_cast<unsigned long long>(traffic.errors));
  }
  return text;
}

void PrintDrawn(std::ostream& out, const Findings& findings) {
  out << "Drawing through Blt (PCI I/O traffic per step)\n";
  for (const DrawnMode& drawn : findings.drawn) {
    out << Format("  mode %02u %s", drawn.index, drawn.label.c_str())
        << (drawn.picture.empty() ? "" : " -> " + drawn.picture) << "\n";
    out << Format("    %-12s %s, INT 10h calls: %llu, ", "set mode", StatusName(drawn.setModeStatus).c_str(),
                  static_cast<unsigned long long>(drawn.setModeBiosCalls))
        << TrafficText(drawn.setModeTraffic) << "\n";
    for (const DrawStep& step : drawn.steps) {
      out << Format("    %-12s %5llu Blt calls, ", step.name.c_str(), static_cast<unsigned long long>(step.blt.calls))
          << TrafficText(step.traffic);
      if (step.blt.failed != 0) {
        out << Format(", %llu Blt calls failed (first: ", static_cast<unsigned long long>(step.blt.failed))
            << StatusName(step.blt.firstFailure) << ")";
      }
      out << "\n";
    }
  }
  if (!findings.textScreenPicture.empty()) {
    out << "  text screen after disconnect -> " << findings.textScreenPicture << "\n";
  }
  if (!findings.outDir.empty()) {
    out << "Pictures in " << findings.outDir << "\n";
  }
}

}  // namespace

std::string HexAddress(uint64_t value) { return Format("%08llXh", static_cast<unsigned long long>(value)); }

std::string ByteSize(uint64_t bytes) {
  if (bytes != 0 && bytes % kMiB == 0) {
    return std::to_string(bytes / kMiB) + " MiB";
  }
  if (bytes != 0 && bytes % kKiB == 0) {
    return std::to_string(bytes / kKiB) + " KiB";
  }
  return std::to_string(bytes) + " bytes";
}

void PrintReport(std::ostream& out, const Findings& findings) {
  out << "legacy-video " << findings.command << ": " << findings.cardName << " (" << findings.cardSource << "), VBE "
      << (findings.vbeEnabled ? "enabled" : "disabled") << " in setup\n";
  out << "Back-end: " << BackendName(findings.table.backend) << ", " << findings.table.modes.size()
      << " GOP modes\n\n";
  PrintModes(out, findings.table);
  out << "\n";
  PrintRecords(out, findings.published);
  out << "\n";
  PrintStatusCodes(out, findings.statusCodes);
  if (findings.command == "run") {
    out << "\n";
    PrintDrawn(out, findings);
  }
  out << "\n";
  for (const std::string& note : findings.notes) {
    out << "Note: " << note << "\n";
  }
  if (findings.violations.empty()) {
    out << "Platform checks: no violations\n";
  } else {
    out << "Platform checks: " << findings.violations.size() << " violations\n";
    for (const std::string& violation : findings.violations) {
      out << "  " << violation << "\n";
    }
  }
}

}  // namespace lvtool
