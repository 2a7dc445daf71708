// Reading the started child and the video BIOS behind it.
#include "tools/findings.h"
#include "tools/session.h"

namespace lvtool {

Findings Observe(Session& session, const std::string& command) {
  Findings findings;
  findings.command = command;
  findings.cardName = session.card().name;
  findings.cardSource = session.card().source;
  findings.published = ReadPublished(session);
  findings.probe = ProbeVideoBios(session.platform(), session.display().PciIo());
  findings.table = BuildModeTable(findings.published, findings.probe, session.StartCalls());
  findings.notes = findings.table.notes;
  return findings;
}

}  // namespace lvtool
