/*
 * Writes the findings of a run as plain text: set-up, back-end, mode table, EDID and DDC records,
 * status codes, drawing traffic and platform checks. PrintReport fixes the order of the sections
 * and stops after the set-up when there is no mode table. The printers only read the findings, and
 * an optional part that is absent is left out or named as absent. NoEdidReason is shared by the
 * EDID and DDC sections, so that both explain a missing EDID in the same words.
 */
#include "tools/report.h"

#include <cstdio>

#include "hw/video_bios.h"
#include "tools/edid_decode.h"
#include "tools/session.h"
#include "tools/status_code_text.h"

namespace lvtool {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kKiB = 1024;

// snprintf cuts the result at 255 characters. Nothing is converted on the way, so callers pass
// strings as c_str() and cast 64-bit counts to match %llu.
std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string PixelText(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  std::string text = PixelFormatName(info.PixelFormat);
  // UEFI gives the masks a meaning only for this format, so the others show just their name.
  if (info.PixelFormat == PixelBitMask) {
    const EFI_PIXEL_BITMASK& m = info.PixelInformation;
    text += Format(" R %08X G %08X B %08X X %08X", m.RedMask, m.GreenMask, m.BlueMask, m.ReservedMask);
  }
  return text;
}

// A frame buffer's size in the mode table: whole MiB or KiB, else KiB to
// two places (a mode's pitch x height is seldom a whole KiB).
std::string FrameBufferSizeText(uint64_t bytes) {
  // 800x600 at one byte a pixel is 480000 bytes and prints as 468.75 KiB; 65536 is a whole number
  // of KiB and goes to ByteSize.
  if (bytes == 0 || bytes % kKiB == 0) return ByteSize(bytes);
  return Format("%.2f KiB", static_cast<double>(bytes) / kKiB);
}

void PrintModes(std::ostream& out, const ModeTable& table) {
  out << "GOP modes (QueryMode on the child; BIOS mode and depth: see docs/usage.md)\n";
  out << "  mode  BIOS  resolution  bpp  px/line  frame buffer             pixel format\n";
  for (const ModeEntry& entry : table.modes) {
    std::string bios = entry.biosMode ? Format("%03Xh", *entry.biosMode) : "  ?  ";
    std::string frame = entry.frameBufferBase ? HexAddress(*entry.frameBufferBase) : "?";
    // Address and size are optional independently of each other: with only the size known, the
    // column starts with "?" and still shows it.
    if (entry.frameBufferSize) {
      frame += ", " + FrameBufferSizeText(*entry.frameBufferSize);
    }
    std::string resolution = Format("%ux%u", entry.info.HorizontalResolution, entry.info.VerticalResolution);
    // A mode whose QueryMode failed keeps its row, with the status added at the end.
    out << Format("    %02u  %s  %-10s  %3u  %7u  %-23s  ", entry.index, bios.c_str(), resolution.c_str(),
                  entry.bitsPerPixel, entry.info.PixelsPerScanLine, frame.c_str())
        << PixelText(entry.info)
        << (EFI_ERROR(entry.queryStatus) ? "  QueryMode: " + StatusName(entry.queryStatus) : "") << "\n";
  }
}

void PrintEdid(std::ostream& out, const char* name, const std::optional<EdidCopy>& edid, const Findings& findings) {
  out << name << ": ";
  // A missing interface and a published size of 0 are different results: only the second is an
  // EDID record that exists but is empty, and it gets a reason.
  if (!edid) {
    out << "not on the child\n";
    return;
  }
  if (edid->size == 0) {
    out << "none (size 0): " << NoEdidReason(findings) << "\n";
    return;
  }
  out << edid->size << " bytes, " << EdidLine(edid->bytes) << "\n";
}

// What the DDC record holds, and what the driver asked to fill it: the
// read's outcome, and DDC2 only when the capability query was made (the
// driver makes it only after a failed read).
void PrintDdcRecord(std::ostream& out, const Findings& findings) {
  if (!findings.published.ddc) {
    out << "DDC record: not on the child\n";
    return;
  }
  const DdcRecord& ddc = *findings.published.ddc;
  const DriverDdcCalls& calls = findings.ddcCalls;
  out << "DDC record: ";
  // Only a record with neither bytes nor a successful read counts as empty; size 0 after a good
  // read still goes on to the details.
  if (ddc.size == 0 && !ddc.edidReadOk) {
    out << "empty (size 0): " << NoEdidReason(findings) << "\n";
    return;
  }
  out << "EDID read " << (ddc.edidReadOk ? "ok" : "failed");
  if (calls.readAx) {
    out << Format(" (4F15h BL=01h answered %04Xh)", *calls.readAx);
  }
  const unsigned flag = ddc.noDdc2Reported ? 1 : 0;
  // Three cases: the capability query was never made, so a flag of 0 is no answer about DDC2; it
  // was made and failed; or it succeeded, and the DDC2 bit in BL is shown beside the flag the
  // driver published.
  if (!calls.capabilitiesAx) {
    out << Format("; DDC2 not asked%s, so NoDdc2Reported %u says nothing\n",
                  ddc.edidReadOk ? " (the driver asks only after a failed read)" : "", flag);
  } else if (*calls.capabilitiesAx != VBE_RETURN_SUCCESS) {
    out << Format("; DDC capabilities (4F15h BL=00h) failed (AX = %04Xh), NoDdc2Reported %u\n", *calls.capabilitiesAx,
                  flag);
  } else {
    out << Format("; DDC capabilities (4F15h BL=00h) BL = %02Xh: %s, NoDdc2Reported %u\n", calls.capabilitiesBl,
                  (calls.capabilitiesBl & VBE_DDC_CAPS_DDC2) ? "DDC2 supported" : "no DDC2", flag);
  }
  const auto& active = findings.published.edidActive;
  // The bytes are decoded here only when they differ from the active EDID, whose line already
  // stands above.
  out << "  its " << ddc.size << " bytes: "
      << (ddc.bytes.empty()                                                ? "none behind its pointer"
          : active && !active->bytes.empty() && active->bytes == ddc.bytes ? "the EDID active above"
                                                                           : EdidLine(ddc.bytes))
      << "\n";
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
  // Failures are mentioned only when there are some, so a line without them means none were
  // counted.
  if (traffic.errors != 0) {
    text += Format(", %llu failed", static_cast<unsigned long long>(traffic.errors));
  }
  return text;
}

// Each mode gets a line for the mode set, with its INT 10h calls, then one for each drawing step,
// so the traffic of setting a mode stays apart from that of drawing in it.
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
      // Only the first failure's status is kept, beside the count of all that failed.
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
  // Listed whether or not an output folder is set.
  for (const Findings::MissingPicture& picture : findings.picturesNotMade) {
    out << "  not made: " << picture.file << ": " << picture.why << "\n";
  }
}

std::string MonitorText(const CardFacts& card) {
  // A monitor file is named first; without one, zero bytes mean that no monitor answers, and any
  // other count is the card's own EDID.
  if (!card.monitorFile.empty()) {
    return "the EDID of " + card.monitorFile + " (" + std::to_string(card.monitorBytes) + " bytes, --monitor)";
  }
  return card.monitorBytes == 0 ? "none answers on the DDC" : "the card's own";
}

}  // namespace

// Follows the driver's steps in order and returns at the first that explains the missing EDID. The
// order must stay: the DDC record and the read's AX are dereferenced only after the tests that
// prove them present.
std::string NoEdidReason(const Findings& findings) {
  if (!findings.driver || !findings.driver->started) {
    return "the driver did not start";
  }
  if (!findings.published.ddc) {
    return "the child has no DDC record";
  }
  const DdcRecord& ddc = *findings.published.ddc;
  const DriverDdcCalls& calls = findings.ddcCalls;
  // No AX value means the driver never made the read call, so the cause lies before it: VBE off in
  // setup, a 4F00h call the emulator stopped, an unusable controller answer, or else some other
  // early end of the probe.
  if (!calls.readAx) {
    if (!findings.vbeEnabled) {
      return "VBE is off in setup, and the driver reads the EDID only in its VBE probe";
    }
    if (findings.probe && !findings.probe->controller.stopped.empty()) {
      return "the emulator stopped the video BIOS's 4F00h (" + findings.probe->controller.stopped +
             "), so the driver took its VGA back-end before it read the EDID";
    }
    if (findings.probe && !findings.probe->controller.usableByDriver) {
      return "the video BIOS is not VBE 2.0 or later with the \"VESA\" signature, so the driver took its VGA "
             "back-end before it read the EDID";
    }
    return "the driver's VBE probe stopped before it read the EDID";
  }
  if (!ddc.edidReadOk) {
    return Format("the EDID read failed (4F15h BL=01h answered AX = %04Xh)", *calls.readAx);
  }
  // From here the read succeeded, so the block itself is judged. The checksum comes first: a block
  // with both faults is reported for its checksum.
  EdidBlockCheck check = CheckEdid(ddc.bytes);
  if (!check.checksumOk) {
    return "the block read over DDC fails its checksum (the DDC record holds it)";
  }
  if (!check.headerOk) {
    return "the block read over DDC has no EDID header (the DDC record holds it)";
  }
  return "the driver published none";
}

// One item stands alone, two give "a and b", three "a, b and c"; an empty list gives an empty
// string.
std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  return text;
}

std::string GopModeCount(size_t count) { return std::to_string(count) + (count == 1 ? " GOP mode" : " GOP modes"); }

// Pads to at least eight digits and lets longer addresses grow: C0000h prints as 000C0000h.
std::string HexAddress(uint64_t value) { return Format("%08llXh", static_cast<unsigned long long>(value)); }

// Uses the largest unit that divides the size exactly: 2097152 is "2 MiB", 1572864 is "1536 KiB",
// 1000 is "1000 bytes". Zero is divisible by everything, so it is kept out of both tests and
// prints as "0 bytes".
std::string ByteSize(uint64_t bytes) {
  if (bytes != 0 && bytes % kMiB == 0) {
    return std::to_string(bytes / kMiB) + " MiB";
  }
  if (bytes != 0 && bytes % kKiB == 0) {
    return std::to_string(bytes / kKiB) + " KiB";
  }
  return std::to_string(bytes) + " bytes";
}

// Card and driver are tested separately, so findings that hold only one of them, or neither, still
// give a valid heading.
void PrintSetup(std::ostream& out, const Findings& findings) {
  out << "legacy-video " << findings.command;
  if (findings.card) {
    const CardFacts& card = *findings.card;
    out << ": " << card.name << " (" << card.source << ")\n";
    out << Format("Controller: PCI %04X:%04X (", card.vendorId, card.deviceId) << card.idsText
        << "); monitor: " << MonitorText(card) << "\n";
  } else {
    out << "\n";
  }
  if (findings.driver) {
    const DriverFacts& driver = *findings.driver;
    out << "Driver: "
        << (driver.image.empty() ? driver.name + ", built into the tool"
                                 : driver.image + " (" + driver.name + "), loaded by the firmware's image loader")
        << "; VBE " << (findings.vbeEnabled ? "enabled" : "disabled") << " in setup\n";
  }
}

void PrintRecords(std::ostream& out, const Findings& findings) {
  const Published& published = findings.published;
  PrintEdid(out, "EDID active    ", published.edidActive, findings);
  PrintEdid(out, "EDID discovered", published.edidDiscovered, findings);
  PrintDdcRecord(out, findings);
  if (published.rom) {
    out << "ROM record: image at " << HexAddress(published.rom->romImage) << ", " << published.rom->romSize
        << " bytes\n";
  } else {
    out << "ROM record: not on the child\n";
  }
  if (findings.edidOut) {
    out << "EDID written to " << Join(findings.edidOut->files) << " (" << findings.edidOut->bytes << " bytes)\n";
  }
}

void PrintChecks(std::ostream& out, const Findings& findings) {
  for (const std::string& note : findings.notes) {
    out << "Note: " << note << "\n";
  }
  if (!findings.romCallsStopped.empty()) {
    out << "ROM calls the emulator stopped (the ROM's code did not finish; the driver got a failed call):\n";
    for (const std::string& stop : findings.romCallsStopped) {
      out << "  " << stop << "\n";
    }
  }
  // This line appears even without violations, unlike the notes and stopped ROM calls, which are
  // printed only when there are some.
  if (findings.violations.empty()) {
    out << "Platform checks: no violations\n";
  } else {
    out << "Platform checks: " << findings.violations.size() << " violations\n";
    for (const std::string& violation : findings.violations) {
      out << "  " << violation << "\n";
    }
  }
}

void PrintReport(std::ostream& out, const Findings& findings) {
  PrintSetup(out, findings);
  // The sections below need the mode table, so findings without one end after the set-up.
  if (!findings.table) {
    return;
  }
  out << "Back-end: " << BackendName(findings.table->backend) << ", " << GopModeCount(findings.table->modes.size())
      << "\n\n";
  PrintModes(out, *findings.table);
  out << "\n";
  PrintRecords(out, findings);
  out << "\n";
  PrintStatusCodes(out, findings.statusCodes);
  // The drawing section belongs to this command alone; for others it is left out, not printed
  // empty.
  if (findings.command == "run") {
    out << "\n";
    PrintDrawn(out, findings);
  }
  out << "\n";
  PrintChecks(out, findings);
}

}  // namespace lvtool
