#include "tools/probe_report.h"

#include <cstdio>

#include "tools/edid_decode.h"
#include "tools/json_report.h"
#include "tools/report.h"

namespace lvtool {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint8_t kDdc1 = 0x01;
constexpr uint8_t kDdc2 = 0x02;
constexpr uint8_t kScreenBlanked = 0x04;

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// BCD 0x0300 as "3.0".
std::string BcdVersion(uint16_t version) { return Format("%X.%X", version >> 8, version & 0xFF); }

std::string FarText(uint32_t pointer) { return Format("%04X:%04Xh", pointer >> 16, pointer & 0xFFFF); }

// The BIOS's strings may hold anything: what is not printable shows as \xNN.
std::string Quoted(const FarString& string) {
  if (string.pointer == 0) {
    return "(none)";
  }
  std::string text = "\"";
  for (char c : string.text) {
    auto byte = static_cast<uint8_t>(c);
    text += byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' ? std::string(1, c) : Format("\\x%02X", byte);
  }
  text += "\"";
  if (!string.readable) {
    text += " (runs out of real-mode memory)";
  }
  return text;
}

const char* MemoryModelName(uint8_t model) {
  static constexpr const char* kNames[] = {"text", "cga", "hercules", "planar", "packed", "nonChain4", "direct", "yuv"};
  return model < std::size(kNames) ? kNames[model] : "oem";
}

std::string Fields(uint8_t rs, uint8_t rp, uint8_t gs, uint8_t gp, uint8_t bs, uint8_t bp, uint8_t xs, uint8_t xp) {
  return Format("%u:%u %u:%u %u:%u %u:%u", rs, rp, gs, gp, bs, bp, xs, xp);
}

std::string VerdictText(const ProbedMode& mode) {
  if (mode.gopMode) {
    return Format("GOP mode %u", *mode.gopMode) + (mode.verdict.note.empty() ? "" : " (" + mode.verdict.note + ")");
  }
  if (mode.verdict.qualifies) {
    return "passes, but the driver takes no VBE mode from this BIOS";
  }
  return "skipped: " + mode.verdict.reason;
}

void PrintController(std::ostream& out, const ControllerInfo& c) {
  if (!c.ok) {
    out << Format("4F00h failed: AX = %04Xh\n", c.ax);
    return;
  }
  out << "VBE " << BcdVersion(c.version) << " (signature \"" << c.signature << "\"), "
      << ByteSize(uint64_t(c.totalMemory) * kTotalMemoryUnit) << Format(" (%u x 64 KiB), capabilities %08Xh", c.totalMemory, c.capabilities)
      << ", OEM software revision " << BcdVersion(c.oemSoftwareRev) << "\n";
  out << "  OEM string        " << Quoted(c.oemString) << "\n";
  out << "  vendor            " << Quoted(c.vendorName) << "\n";
  out << "  product           " << Quoted(c.productName) << "\n";
  out << "  product revision  " << Quoted(c.productRevision) << "\n";
  if (!c.usableByDriver) {
    out << "  The driver needs \"VESA\" and VBE 2.0 or later: it uses its VGA fallback on this BIOS.\n";
  }
}

void PrintMemoryBars(std::ostream& out, const std::vector<MemoryBar>& bars) {
  out << "Memory BARs (PCI I/O GetBarAttributes):";
  if (bars.empty()) {
    out << " none: the driver can offer no mode\n";
    return;
  }
  const char* separator = " ";
  for (const MemoryBar& bar : bars) {
    out << separator << Format("BAR%u %08llXh-%08llXh (", bar.index, static_cast<unsigned long long>(bar.base),
                  static_cast<unsigned long long>(bar.base + bar.length - 1))
        << ByteSize(bar.length) << ")";
    separator = ", ";
  }
  out << "\n";
}

void PrintModes(std::ostream& out, const BiosProbe& probe) {
  const ControllerInfo& c = probe.controller;
  out << "Mode list at " << FarText(c.videoModePtr) << ": " << probe.modes.size() << " modes, "
      << (probe.listTerminated  ? "ends with FFFFh"
          : probe.listReadable ? "no FFFFh end mark before the end of real-mode memory (read up to 1 MiB)"
                               : "outside real-mode memory")
      << "\n";
  if (probe.modes.empty()) {
    return;
  }
  out << "  mode  attr   resolution   bpp  model      pitch  linPitch  RGBX size:pos    linear RGBX      PhysBasePtr  "
         "verdict (driver's rule)\n";
  for (const ProbedMode& mode : probe.modes) {
    const sim::vbe::ModeInfoBlock& i = mode.info;
    if (!mode.queried || !mode.modeInfoOk) {
      out << Format("  %03Xh  %-76s ", mode.number, mode.queried ? Format("4F01h: AX = %04Xh", mode.ax).c_str() : "")
          << VerdictText(mode) << "\n";
      continue;
    }
    std::string resolution = Format("%ux%u", i.xResolution, i.yResolution);
    out << Format("  %03Xh  %04Xh  %-11s  %3u  %-9s  %5u  %8u  %-15s  %-15s  %08Xh    ", mode.number, i.modeAttributes,
                  resolution.c_str(), i.bitsPerPixel, MemoryModelName(i.memoryModel), i.bytesPerScanLine,
                  i.linBytesPerScanLine,
                  Fields(i.redMaskSize, i.redFieldPosition, i.greenMaskSize, i.greenFieldPosition, i.blueMaskSize,
                         i.blueFieldPosition, i.rsvdMaskSize, i.rsvdFieldPosition)
                      .c_str(),
                  Fields(i.linRedMaskSize, i.linRedFieldPosition, i.linGreenMaskSize, i.linGreenFieldPosition,
                         i.linBlueMaskSize, i.linBlueFieldPosition, i.linRsvdMaskSize, i.linRsvdFieldPosition)
                      .c_str(),
                  i.physBasePtr)
        << VerdictText(mode) << "\n";
  }
}

void PrintDdc(std::ostream& out, const DdcProbe& ddc) {
  if (!ddc.capabilitiesOk) {
    out << Format("DDC: 4F15h BL=00h failed: AX = %04Xh\n", ddc.capabilitiesAx);
  } else {
    std::string levels = (ddc.levels & kDdc1 ? std::string("DDC1 ") : "") + (ddc.levels & kDdc2 ? "DDC2 " : "");
    out << "DDC: " << (levels.empty() ? "no DDC level " : levels) << "reported"
        << (ddc.levels & kScreenBlanked ? ", screen blanked during transfers" : "") << ", "
        << unsigned(ddc.secondsPerBlock) << " s per block\n";
  }
  if (!ddc.edidReadOk) {
    out << Format("EDID: 4F15h BL=01h failed: AX = %04Xh\n", ddc.readAx);
    return;
  }
  out << "EDID: " << ddc.edid.size() << " bytes";
  if (auto summary = DecodeEdid(ddc.edid)) {
    out << ", " << DescribeEdid(*summary);
    if (!summary->serialText.empty()) {
      out << ", serial text \"" << summary->serialText << "\"";
    }
  }
  out << "\n";
}

void PrintDriver(std::ostream& out, const ProbeFindings& findings) {
  const DriverCheck& driver = findings.driver;
  if (!driver.started) {
    out << "Driver: " << driver.failure << "\n";
    return;
  }
  out << "Driver: started with the " << BackendName(driver.backend) << " back-end, " << driver.gopModes
      << " GOP modes; " << (driver.matchesVerdicts ? "they are the modes of the verdicts above" : "they are NOT the modes of the verdicts above")
      << "\n";
  for (const std::string& violation : findings.violations) {
    out << "Platform violation: " << violation << "\n";
  }
}

// The block is packed: its fields go to JSON as copies, never as references.
template <typename T>
T Value(T field) {
  return field;
}

Json ModeInfoJson(const sim::vbe::ModeInfoBlock& i) {
  return {
      {"modeAttributes", Value(i.modeAttributes)},   {"winAAttributes", Value(i.winAAttributes)},
      {"winBAttributes", Value(i.winBAttributes)},   {"winGranularity", Value(i.winGranularity)},
      {"winSize", Value(i.winSize)},                 {"winASegment", Value(i.winASegment)},
      {"winBSegment", Value(i.winBSegment)},         {"winFuncPtr", Value(i.winFuncPtr)},
      {"bytesPerScanLine", Value(i.bytesPerScanLine)}, {"xResolution", Value(i.xResolution)},
      {"yResolution", Value(i.yResolution)},         {"xCharSize", Value(i.xCharSize)},
      {"yCharSize", Value(i.yCharSize)},             {"numberOfPlanes", Value(i.numberOfPlanes)},
      {"bitsPerPixel", Value(i.bitsPerPixel)},       {"numberOfBanks", Value(i.numberOfBanks)},
      {"memoryModel", Value(i.memoryModel)},         {"bankSize", Value(i.bankSize)},
      {"numberOfImagePages", Value(i.numberOfImagePages)}, {"redMaskSize", Value(i.redMaskSize)},
      {"redFieldPosition", Value(i.redFieldPosition)}, {"greenMaskSize", Value(i.greenMaskSize)},
      {"greenFieldPosition", Value(i.greenFieldPosition)}, {"blueMaskSize", Value(i.blueMaskSize)},
      {"blueFieldPosition", Value(i.blueFieldPosition)}, {"rsvdMaskSize", Value(i.rsvdMaskSize)},
      {"rsvdFieldPosition", Value(i.rsvdFieldPosition)}, {"directColorModeInfo", Value(i.directColorModeInfo)},
      {"physBasePtr", Value(i.physBasePtr)},         {"linBytesPerScanLine", Value(i.linBytesPerScanLine)},
      {"bnkNumberOfImagePages", Value(i.bnkNumberOfImagePages)}, {"linNumberOfImagePages", Value(i.linNumberOfImagePages)},
      {"linRedMaskSize", Value(i.linRedMaskSize)},   {"linRedFieldPosition", Value(i.linRedFieldPosition)},
      {"linGreenMaskSize", Value(i.linGreenMaskSize)}, {"linGreenFieldPosition", Value(i.linGreenFieldPosition)},
      {"linBlueMaskSize", Value(i.linBlueMaskSize)}, {"linBlueFieldPosition", Value(i.linBlueFieldPosition)},
      {"linRsvdMaskSize", Value(i.linRsvdMaskSize)}, {"linRsvdFieldPosition", Value(i.linRsvdFieldPosition)},
      {"maxPixelClock", Value(i.maxPixelClock)},
  };
}

Json ProbedModeJson(const ProbedMode& mode) {
  Json verdict = {{"gopMode", mode.gopMode ? Json(*mode.gopMode) : Json(nullptr)},
                  {"skipped", mode.verdict.qualifies ? Json(nullptr) : Json(mode.verdict.reason)},
                  {"note", mode.verdict.note.empty() ? Json(nullptr) : Json(mode.verdict.note)}};
  return {{"number", mode.number},
          {"modeInfoAx", mode.queried ? Json(mode.ax) : Json(nullptr)},
          {"modeInfoOk", mode.modeInfoOk},
          {"modeInfo", mode.modeInfoOk ? ModeInfoJson(mode.info) : Json(nullptr)},
          {"verdict", std::move(verdict)}};
}

Json ControllerJson(const ControllerInfo& c) {
  auto string = [](const FarString& s) { return s.pointer == 0 ? Json(nullptr) : Json(s.text); };
  return {{"ax", c.ax},
          {"ok", c.ok},
          {"signature", c.signature},
          {"version", c.version},
          {"versionText", BcdVersion(c.version)},
          {"capabilities", c.capabilities},
          {"totalMemory", c.totalMemory},
          {"memoryBytes", uint64_t(c.totalMemory) * kTotalMemoryUnit},
          {"oemSoftwareRev", c.oemSoftwareRev},
          {"oemString", string(c.oemString)},
          {"vendorName", string(c.vendorName)},
          {"productName", string(c.productName)},
          {"productRevision", string(c.productRevision)},
          {"videoModePtr", c.videoModePtr},
          {"usableByDriver", c.usableByDriver}};
}

Json EdidSummaryJson(const EdidSummary& e) {
  Json preferred = nullptr;
  if (e.preferred) {
    preferred = {{"width", e.preferred->width},
                 {"height", e.preferred->height},
                 {"pixelClockKHz", e.preferred->pixelClockKHz},
                 {"refreshHz", e.preferred->refreshHz}};
  }
  return {{"headerOk", e.headerOk},
          {"checksumOk", e.checksumOk},
          {"version", Format("%u.%u", e.version, e.revision)},
          {"manufacturer", e.manufacturer},
          {"productCode", e.productCode},
          {"serial", e.serial},
          {"week", e.week},
          {"year", e.year},
          {"modelYear", e.modelYear},
          {"extensions", e.extensions},
          {"preferred", std::move(preferred)},
          {"monitorName", e.monitorName},
          {"serialText", e.serialText}};
}

Json DdcJson(const DdcProbe& ddc) {
  auto summary = DecodeEdid(ddc.edid);
  Json edid = ddc.edidReadOk ? Json{{"size", ddc.edid.size()},
                                    {"bytes", HexBytes(ddc.edid)},
                                    {"decoded", summary ? EdidSummaryJson(*summary) : Json(nullptr)}}
                             : Json(nullptr);
  return {{"capabilitiesOk", ddc.capabilitiesOk},
          {"ddc1", (ddc.levels & kDdc1) != 0},
          {"ddc2", (ddc.levels & kDdc2) != 0},
          {"screenBlanked", (ddc.levels & kScreenBlanked) != 0},
          {"secondsPerBlock", ddc.secondsPerBlock},
          {"edidReadOk", ddc.edidReadOk},
          {"edid", std::move(edid)}};
}

}  // namespace

void PrintProbe(std::ostream& out, const ProbeFindings& findings) {
  out << "legacy-video probe: " << findings.file << ": " << findings.cardName << "\n\n";
  PrintController(out, findings.probe.controller);
  PrintMemoryBars(out, findings.probe.memoryBars);
  out << "\n";
  PrintModes(out, findings.probe);
  out << "\n";
  PrintDdc(out, findings.probe.ddc);
  out << "\n";
  PrintDriver(out, findings);
}

Json ProbeJson(const ProbeFindings& findings) {
  const BiosProbe& probe = findings.probe;
  Json modes = Json::array();
  for (const ProbedMode& mode : probe.modes) {
    modes.push_back(ProbedModeJson(mode));
  }
  Json bars = Json::array();
  for (const MemoryBar& bar : probe.memoryBars) {
    bars.push_back({{"bar", bar.index}, {"base", bar.base}, {"length", bar.length}});
  }
  const DriverCheck& driver = findings.driver;
  return {{"command", "probe"},
          {"file", findings.file},
          {"card", findings.cardName},
          {"controllerInfo", ControllerJson(probe.controller)},
          {"memoryBars", std::move(bars)},
          {"modeList",
           {{"entries", probe.modes.size()}, {"terminated", probe.listTerminated}, {"readable", probe.listReadable}}},
          {"modes", std::move(modes)},
          {"qualifyingModes", probe.qualifying},
          {"ddc", DdcJson(probe.ddc)},
          {"driver",
           {{"started", driver.started},
            {"failure", driver.started ? Json(nullptr) : Json(driver.failure)},
            {"backend", driver.started ? Json(BackendName(driver.backend)) : Json(nullptr)},
            {"gopModes", driver.gopModes},
            {"matchesVerdicts", driver.matchesVerdicts}}},
          {"violations", findings.violations}};
}

}  // namespace lvtool
