// Reading the started child and the video BIOS behind it.
#include <sstream>

#include "hw/video_bios.h"
#include "tools/edid_decode.h"
#include "tools/errors.h"
#include "tools/findings.h"
#include "tools/json_report.h"
#include "tools/session.h"
#include "tools/standard_output.h"

namespace lvtool {

namespace {

// Keeps the results of the driver's DDC calls. A repeated call overwrites the earlier result, and
// a subfunction that was not called leaves its fields at their defaults.
DriverDdcCalls DdcCallsOf(const std::vector<sim::Int86Call>& calls) {
  DriverDdcCalls ddc;
  for (const sim::Int86Call& call : calls) {
    if (call.vector != VIDEO_BIOS_INTERRUPT || call.in.X.AX != VBE_DDC) {
      continue;
    }
    if (call.in.H.BL == VBE_DDC_READ_EDID) {
      ddc.readAx = call.out.X.AX;
    } else if (call.in.H.BL == VBE_DDC_REPORT_CAPABILITIES) {
      ddc.capabilitiesAx = call.out.X.AX;
      ddc.capabilitiesBl = call.out.H.BL;
    }
  }
  return ddc;
}

// Collects the whole text first, so that it goes out through WriteStandardOutput as the JSON does.
std::string ReportText(void (*print)(std::ostream&, const Findings&), const Findings& findings) {
  std::ostringstream text;
  print(text, findings);
  return text.str();
}

}  // namespace

int Report(Findings& findings, bool json, const std::function<void()>& body,
           void (*print)(std::ostream&, const Findings&), bool printOnFailure) {
  // Bad input gets nothing but the JSON: the report of a command that did
  // not run would only repeat the set-up.
  // When the command failed already, that failure is the one the user
  // hears of, even when standard output cannot take its report either.
  auto failed = [&](const std::exception& error, int status) {
    // Both fields must be set before FindingsJson runs, or the JSON would lack the failure.
    findings.error = error.what();
    findings.exitStatus = status;
    try {
      if (json) {
        WriteStandardOutput(JsonText(FindingsJson(findings)));
      } else if (printOnFailure && status == kExitFailure) {
        WriteStandardOutput(ReportText(print, findings));
      }
    } catch (const InternalError&) {
    }
  };
  // A recorded error is rethrown with its type, so the caller still sees it after the report.
  // Exceptions of other types pass through without one.
  try {
    body();
  } catch (const UsageError& error) {
    failed(error, kExitBadInput);
    throw;
  } catch (const InternalError& error) {
    failed(error, kExitFailure);
    throw;
  }
  // Stands outside the try, so a failed write of the finished report is not answered with a second
  // report.
  WriteStandardOutput(json ? JsonText(FindingsJson(findings)) : ReportText(print, findings));
  return kExitOk;
}

CardFacts DescribeCard(const Card& card) {
  CardFacts facts;
  facts.name = card.profile.name;
  facts.source = card.profile.source;
  facts.kind = card.kind;
  facts.vendorId = card.profile.pci.vendorId;
  facts.deviceId = card.profile.pci.deviceId;
  facts.idsOrigin = card.idsOrigin;
  facts.idsText = IdsOriginText(card);
  facts.monitorFile = card.monitorFile ? card.monitorFile->string() : "";
  facts.monitorBytes = card.profile.edid.size();
  return facts;
}

DriverFacts DescribeDriver(const DriverImage& driver) {
  DriverFacts facts;
  facts.name = driver.name;
  facts.image = driver.file.string();
  return facts;
}

void Observe(Session& session, Findings& findings) {
  // Needs findings.driver to be set already.
  findings.driver->started = true;
  findings.published = ReadPublished(session);
  findings.ddcCalls = DdcCallsOf(session.StartCalls());
  findings.probe = ProbeVideoBios(session.platform(), session.display().PciIo(), findings.vbeEnabled, session.Rom());
  // Needs the published modes and the probe from the steps above, since it matches one against the
  // other.
  findings.table = BuildModeTable(findings.published, *findings.probe, session.StartCalls());
  // Carries over the table's own notes, such as the one FillFromProbe adds when the probe does not
  // match.
  findings.notes.insert(findings.notes.end(), findings.table->notes.begin(), findings.table->notes.end());
  const auto& active = findings.published.edidActive;
  // The note is given only if the published EDID is exactly one block while the monitor's is
  // longer. With 128-byte blocks, a 384-byte EDID gives 384 / 128 - 1 = 2 extension blocks.
  if (findings.card && findings.card->monitorBytes > kEdidBlock && active && active->size == kEdidBlock) {
    findings.notes.push_back("the monitor's EDID has " + std::to_string(findings.card->monitorBytes / kEdidBlock - 1) +
                             " extension blocks; the driver reads and publishes its base block only");
  }
}

}  // namespace lvtool
