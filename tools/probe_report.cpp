/*
 * Prints what a probe found as text for a reader, from the ROM images through the BIOS's answers
 * to the driver's result. PrintProbe sets the order and skips sections whose findings are absent,
 * so findings filled only in part can be printed too. The section printers only read the findings
 * and write to the stream they are given, building most of their columns with Format. Where a BIOS
 * call was stopped by the emulator, that reason is shown in place of the plain AX failure.
 */
#include "tools/probe_report.h"

#include <cstdio>

#include "hw/video_bios.h"
#include "sim/machine/option_rom.h"
#include "tools/edid_decode.h"
#include "tools/report.h"
#include "tools/rom_calls_report.h"
#include "tools/rom_chain.h"

namespace lvtool {

namespace {

constexpr uint8_t kDdc1 = 0x01;
constexpr uint8_t kScreenBlanked = 0x04;
constexpr size_t kHexRow = 16;

// Text beyond 255 characters is cut off. The values pass through C varargs, so each must match its
// format exactly: strings go in as c_str(), and 64-bit numbers are cast to the type that %llX or
// %llu expects.
std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// BCD 0x0300 as "3.0".
std::string BcdVersion(uint16_t version) { return Format("%X.%X", version >> 8, version & 0xFF); }

// The upper half is the segment: C0000123h prints as C000:0123h.
std::string FarText(uint32_t pointer) { return Format("%04X:%04Xh", pointer >> 16, pointer & 0xFFFF); }

// The BIOS's strings may hold anything: what is not printable shows as \xNN.
std::string Quoted(const FarString& string) {
  if (string.pointer == 0) {
    return "(none)";
  }
  std::string text = "\"";
  for (char c : string.text) {
    // Where char is signed, a byte such as 80h would be negative; the cast keeps the range test
    // right and the escape at two digits.
    auto byte = static_cast<uint8_t>(c);
    // Quotes and backslashes are escaped as well, so the closing quote cannot be mistaken: a line
    // feed shows as \x0A and a quote as \x22.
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
  // The table covers models 0 to 7, so 4 is "packed" and 6 is "direct"; 8 and above show as "oem".
  return model < std::size(kNames) ? kNames[model] : "oem";
}

// Arguments come in pairs of mask size and bit position. A 5:6:5 pixel with red on top prints as
// "5:11 6:5 5:0 0:0".
std::string Fields(uint8_t rs, uint8_t rp, uint8_t gs, uint8_t gp, uint8_t bs, uint8_t bp, uint8_t xs, uint8_t xp) {
  return Format("%u:%u %u:%u %u:%u %u:%u", rs, rp, gs, gp, bs, bp, xs, xp);
}

std::string VerdictText(const ProbedMode& mode, const BiosProbe& probe) {
  if (mode.gopMode) {
    return Format("GOP mode %u", *mode.gopMode) + (mode.verdict.note.empty() ? "" : " (" + mode.verdict.note + ")");
  }
  // ProbeVideoBios numbers every qualifying mode when VBE is on and the BIOS is usable, so a
  // qualifying mode without a number lacks one of the two. The BIOS is tested first and is the
  // reason named when both are lacking.
  if (mode.verdict.qualifies) {
    return probe.controller.usableByDriver ? "passes, but VBE is off in setup: the driver takes its VGA back-end"
                                           : "passes, but the driver takes no VBE mode from this BIOS";
  }
  return "skipped: " + mode.verdict.reason;
}

void PrintImage(std::ostream& out, size_t index, const RomImageInfo& image) {
  // The length byte counts blocks, so 64 stands for 32768 bytes. checksumOk has three states, and
  // an image without a checksum result prints nothing about it.
  out << Format("  image %zu at %zXh: ", index, image.offset) << (image.signatureOk ? "55AAh" : "no 55AAh signature")
      << Format(", length byte %u (%zu bytes)", image.lengthBlocks,
                size_t(image.lengthBlocks) * sim::option_rom::kBlockBytes)
      << (image.checksumOk ? (*image.checksumOk ? ", checksum good" : ", checksum BAD") : "") << "\n";
  if (image.pcir) {
    const PciDataStructure& p = *image.pcir;
    out << Format("    PCIR at %04Xh: %04X:%04X%s, class %02X%02X%02Xh, ", image.pcirPointer, p.vendorId, p.deviceId,
                  image.forController ? " (this controller)" : " (not this controller)", p.baseClass, p.subClass,
                  p.programmingInterface)
        << CodeTypeName(p.codeType)
        << Format(", image length %u blocks, code revision %04Xh, structure revision %u, %s\n", p.imageBlocks,
                  p.codeRevision, p.revision, p.lastImage ? "last image" : "not the last image");
  } else if (image.signatureOk) {
    // Said only for an image with a good signature; for the others the line above already reports
    // the missing 55AAh.
    out << Format("    no \"PCIR\" PCI data structure where the pointer at 18h (%04Xh) points\n", image.pcirPointer);
  }
  for (const std::string& warning : image.warnings) {
    out << "    suspicious: " << warning << "\n";
  }
}

void PrintRomChain(std::ostream& out, const RomChain& chain) {
  out << "Option ROM: " << chain.romBytes << " bytes, " << chain.images.size()
      << (chain.images.size() == 1 ? " image" : " images") << "; walk ended: " << chain.walkEnd << "\n";
  for (size_t i = 0; i < chain.images.size(); ++i) {
    PrintImage(out, i, chain.images[i]);
  }
  if (chain.chosen) {
    out << "  The CSM runs image " << *chain.chosen << ": " << chain.choice << "\n";
  } else {
    out << "  The CSM runs no image: " << chain.choice << "\n";
  }
}

// A call the emulator stopped, for the line that shows the call: "stopped
// by the emulator: budget exhausted: ...".
std::string Stopped(const std::string& stop) {
  // Drops the call's name, which the caller has just printed itself. Only the first ": " splits
  // the text, so colons inside the reason survive, and a text without one is shown whole.
  const size_t reason = stop.find(": ");
  return "stopped by the emulator: " + (reason == std::string::npos ? stop : stop.substr(reason + 2));
}

void PrintController(std::ostream& out, const ControllerInfo& c) {
  // Tested before `ok`, so that a call the emulator broke off is not shown as one the BIOS
  // refused. In both cases the other fields are left out, as they hold no dependable answer.
  if (!c.stopped.empty()) {
    out << "4F00h " << Stopped(c.stopped) << Format(" (AX = %04Xh)\n", c.ax);
    return;
  }
  if (!c.ok) {
    out << Format("4F00h failed: AX = %04Xh\n", c.ax);
    return;
  }
  out << "VBE " << BcdVersion(c.version) << " (signature \"" << c.signature << "\"), "
      << ByteSize(uint64_t(c.totalMemory) * VBE_TOTAL_MEMORY_UNIT)
      << Format(" (%u x 64 KiB), capabilities %08Xh", c.totalMemory, c.capabilities) << ", OEM software revision "
      << BcdVersion(c.oemSoftwareRev) << "\n";
  out << "  OEM string        " << Quoted(c.oemString) << "\n";
  out << "  vendor            " << Quoted(c.vendorName) << "\n";
  out << "  product           " << Quoted(c.productName) << "\n";
  out << "  product revision  " << Quoted(c.productRevision) << "\n";
  // The fields above are still printed for such a BIOS, so the signature or version that rules it
  // out can be seen.
  if (!c.usableByDriver) {
    out << "  The driver needs \"VESA\" and VBE 2.0 or later: it uses its VGA fallback on this BIOS.\n";
  }
}

void PrintMemoryBars(std::ostream& out, const MemoryBars& memoryBars) {
  const std::vector<MemoryBar>& bars = memoryBars.bars;
  out << (memoryBars.fromConfigurationSpace
              ? "Memory BARs (configuration space: GetBarAttributes describes none; each as long as the card's "
                "memory or its base's alignment allows):"
              : "Memory BARs (PCI I/O GetBarAttributes):");
  if (bars.empty()) {
    out << " none: the driver can offer no mode\n";
    return;
  }
  const char* separator = " ";
  for (const MemoryBar& bar : bars) {
    // The end address is inclusive, hence the -1: a base of E0000000h and a length of 1000000h
    // print as E0000000h-E0FFFFFFh.
    out << separator
        << Format("BAR%u %08llXh-%08llXh (", static_cast<unsigned>(bar.index),
                  static_cast<unsigned long long>(bar.base), static_cast<unsigned long long>(bar.base + bar.length - 1))
        << ByteSize(bar.length) << ")";
    separator = ", ";
  }
  out << "\n";
}

void PrintModes(std::ostream& out, const BiosProbe& probe) {
  const ControllerInfo& c = probe.controller;
  out << "Mode list at " << FarText(c.videoModePtr) << ": " << probe.modes.size() << " modes, "
      << (probe.listTerminated ? "ends with FFFFh"
          : probe.listReadable ? "no FFFFh end mark before the end of real-mode memory (read up to 1 MiB)"
                               : "outside real-mode memory")
      << "\n";
  if (probe.modes.empty()) {
    return;
  }
  out << "  mode  attr   resolution   bpp  model      pitch  linPitch  RGBX size:pos    linear RGBX      PhysBasePtr  "
         "verdict (driver's rule)\n";
  for (const ProbedMode& mode : probe.modes) {
    const VBE_MODE_INFO_BLOCK& i = mode.info;
    // Without mode info the columns would show only zeros or leftovers, so the row gives the
    // reason instead: the emulator's stop first, then AX. A mode that was never asked about leaves
    // this part blank, and its verdict alone explains it.
    if (!mode.queried || !mode.modeInfoOk) {
      const std::string call = !mode.stopped.empty() ? "4F01h " + Stopped(mode.stopped)
                               : mode.queried        ? Format("4F01h: AX = %04Xh", mode.ax)
                                                     : "";
      out << Format("  %03Xh  %-76s ", mode.number, call.c_str()) << VerdictText(mode, probe) << "\n";
      continue;
    }
    // Joined before it is padded, so that width and height fill one column together.
    std::string resolution = Format("%ux%u", i.XResolution, i.YResolution);
    // The strings from Fields are temporaries that live until the end of this whole statement, so
    // their c_str() pointers stay valid while Format runs.
    out << Format("  %03Xh  %04Xh  %-11s  %3u  %-9s  %5u  %8u  %-15s  %-15s  %08Xh    ", mode.number, i.ModeAttributes,
                  resolution.c_str(), i.BitsPerPixel, MemoryModelName(i.MemoryModel), i.BytesPerScanLine,
                  i.LinBytesPerScanLine,
                  Fields(i.RedMaskSize, i.RedFieldPosition, i.GreenMaskSize, i.GreenFieldPosition, i.BlueMaskSize,
                         i.BlueFieldPosition, i.RsvdMaskSize, i.RsvdFieldPosition)
                      .c_str(),
                  Fields(i.LinRedMaskSize, i.LinRedFieldPosition, i.LinGreenMaskSize, i.LinGreenFieldPosition,
                         i.LinBlueMaskSize, i.LinBlueFieldPosition, i.LinRsvdMaskSize, i.LinRsvdFieldPosition)
                      .c_str(),
                  i.PhysBasePtr)
        << VerdictText(mode, probe) << "\n";
  }
}

void PrintDdc(std::ostream& out, const DdcProbe& ddc) {
  if (!ddc.capabilitiesStopped.empty()) {
    out << "DDC: 4F15h BL=00h " << Stopped(ddc.capabilitiesStopped) << "\n";
  } else if (!ddc.capabilitiesOk) {
    out << Format("DDC: 4F15h BL=00h failed: AX = %04Xh\n", ddc.capabilitiesAx);
  } else {
    // Each level brings its own trailing space, so 03h reads "DDC1 DDC2 reported".
    std::string levels =
        (ddc.levels & kDdc1 ? std::string("DDC1 ") : "") + (ddc.levels & VBE_DDC_CAPS_DDC2 ? "DDC2 " : "");
    // secondsPerBlock is a byte and would be streamed as a character without the cast to unsigned.
    out << "DDC: " << (levels.empty() ? "no DDC level " : levels) << "reported"
        << (ddc.levels & kScreenBlanked ? ", screen blanked during transfers" : "") << ", "
        << unsigned(ddc.secondsPerBlock) << " s per block\n";
  }
  // The EDID read is judged apart from the capabilities call: QueryDdc tries it even when that
  // call failed, so both results are shown.
  if (!ddc.readStopped.empty()) {
    out << "EDID: 4F15h BL=01h " << Stopped(ddc.readStopped) << "\n";
    return;
  }
  if (!ddc.edidReadOk) {
    out << Format("EDID: 4F15h BL=01h failed: AX = %04Xh\n", ddc.readAx);
    return;
  }
  // Past the two returns above the first read succeeded, so `edid` holds at least one block.
  EdidBlockCheck check = CheckEdid(ddc.edid);
  std::optional<EdidSummary> summary = DecodeEdid(ddc.edid);
  out << "EDID: " << ddc.edid.size() << " bytes; header " << (check.headerOk ? "good" : "missing") << ", checksum "
      << (check.checksumOk ? "good" : "wrong") << "\n";
  if (summary) {
    for (const std::string& line : EdidDetails(*summary)) {
      out << "  " << line << "\n";
    }
    return;
  }
  out << "  no EDID header (00 FF FF FF FF FF FF 00), so these bytes are no EDID: not decoded\n";
  // The raw bytes are shown only when decoding gave no summary. The inner bound also stops at the
  // end of the data, so a last row may be short; 128 bytes make eight rows, at offsets 000 to 070.
  for (size_t row = 0; row < ddc.edid.size(); row += kHexRow) {
    out << Format("  %03zX:", row);
    for (size_t i = row; i < row + kHexRow && i < ddc.edid.size(); ++i) {
      out << Format(" %02x", ddc.edid[i]);
    }
    out << "\n";
  }
}

void PrintDriver(std::ostream& out, const Findings& findings) {
  // Without a mode table there is nothing to compare with the verdicts, so only a recorded failure
  // is printed, if there is one.
  if (!findings.table) {
    if (findings.driver && !findings.driver->failure.empty()) {
      out << "The driver on the card: " << findings.driver->failure << "\n";
    }
    return;
  }
  const ModeTable& table = *findings.table;
  out << "The driver on the card: started with the " << BackendName(table.backend) << " back-end, "
      << GopModeCount(table.modes.size()) << "; "
      << (findings.verdictsMatchDriver ? "they are the modes of the verdicts above"
                                       : "they are NOT the modes of the verdicts above")
      << "\n";
}

}  // namespace

void PrintProbe(std::ostream& out, const Findings& findings) {
  PrintSetup(out, findings);
  if (findings.romChain) {
    out << "\n";
    PrintRomChain(out, *findings.romChain);
  }
  if (findings.romInitialisation) {
    out << Format("ROM initialisation: %llu instructions, %.1f ms\n",
                  static_cast<unsigned long long>(findings.romInitialisation->instructions),
                  findings.romInitialisation->seconds * 1000.0);
  }
  if (findings.probe) {
    const BiosProbe& probe = *findings.probe;
    out << "\n";
    PrintController(out, probe.controller);
    PrintMemoryBars(out, probe.memoryBars);
    out << "\n";
    PrintModes(out, probe);
    out << "\n";
    PrintDdc(out, probe.ddc);
  }
  // The same conditions as inside PrintDriver, repeated so that the blank line appears only when
  // driver text follows it.
  if (findings.driver && (findings.table || !findings.driver->failure.empty())) {
    out << "\n";
    PrintDriver(out, findings);
  }
  if (!findings.romCalls.empty()) {
    out << "\n";
    PrintRomCalls(out, findings.romCalls);
  }
  // A mode table alone is enough to reach PrintChecks, even with no notes, violations or stopped
  // calls. The EDID line needs its own test, because the other conditions can bring control here
  // without a file having been written.
  if (findings.edidOut || !findings.notes.empty() || !findings.violations.empty() ||
      !findings.romCallsStopped.empty() || findings.table) {
    if (findings.edidOut) {
      out << "EDID written to " << Join(findings.edidOut->files) << " (" << findings.edidOut->bytes << " bytes)\n";
    }
    PrintChecks(out, findings);
  }
}

}  // namespace lvtool
