// legacy-video modes: what the child publishes, without drawing.
#include <memory>

#include "tools/card_session.h"
#include "tools/commands.h"
#include "tools/report.h"

namespace lvtool {

namespace {

void Modes(const CardOptions& options, Findings& findings) {
  // Made before the session, so that an unusable path throws before the driver is connected.
  std::optional<OutputFile> edidFile;
  if (options.edidOut) {
    edidFile.emplace("--edid-out", *options.edidOut);
  }
  Session session(PrepareSession(options, findings));
  RomStopsRecorder romStops(session, findings);
  ConnectDriver(session, findings);
  Observe(session, findings);
  session.Disconnect();
  WriteEdid(findings, edidFile ? &*edidFile : nullptr, nullptr);
  // Read after Disconnect, so that codes reported while disconnecting can be included.
  findings.statusCodes = session.platform().statusCodes().Reports();
  findings.violations = session.Finish();
}

}  // namespace

CommandMain SetupModes(Arguments& arguments) {
  auto card = std::make_shared<CardArguments>(arguments, false);
  // The lambda shares ownership of the arguments, which must outlive SetupModes. Read runs inside
  // Report's body, so a UsageError it throws is recorded in the findings.
  return [card] {
    Findings findings;
    findings.command = "modes";
    return Report(
        findings, card->Json(), [&] { Modes(card->Read(), findings); }, PrintReport);
  };
}

}  // namespace lvtool
