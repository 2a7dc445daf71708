// legacy-video probe FILE: the video BIOS itself, then the driver on it.
#include <iostream>

#include "tools/card_source.h"
#include "tools/commands.h"
#include "tools/errors.h"
#include "tools/probe_report.h"
#include "tools/session.h"

namespace lvtool {

namespace {

// The driver on the same card, to hold the verdicts against what it
// publishes. Its failure to start is a finding, not the probe's.
DriverCheck CheckDriver(Session& session, const BiosProbe& probe) {
  DriverCheck check;
  try {
    session.Connect();
  } catch (const InternalError& failure) {
    check.failure = failure.what();
    return check;
  }
  check.started = true;
  ModeTable table = BuildModeTable(ReadPublished(session), probe, session.StartCalls());
  check.backend = table.backend;
  check.gopModes = table.modes.size();
  check.matchesVerdicts = table.backend == Backend::Vbe ? table.notes.empty() : probe.qualifying == 0 ||
                                                                                    !probe.controller.usableByDriver;
  session.Disconnect();
  return check;
}

}  // namespace

int ProbeCommand(const ProbeOptions& options) {
  Session session({LoadCard(options.file, ParsePciId(options.pciId)), true, LinkedInDriver()});
  InstallVideoRom(session.machine());
  ProbeFindings findings;
  findings.file = options.file.string();
  findings.cardName = session.card().name;
  findings.probe = ProbeVideoBios(session.platform(), session.display().PciIo());
  findings.driver = CheckDriver(session, findings.probe);
  findings.violations = session.Finish();
  if (options.json) {
    std::cout << ProbeJson(findings).dump(2) << "\n";
  } else {
    PrintProbe(std::cout, findings);
  }
  return kExitOk;
}

}  // namespace lvtool
