// legacy-video modes: what the child publishes, without drawing.
#include <iostream>

#include "tools/card_source.h"
#include "tools/commands.h"
#include "tools/findings.h"
#include "tools/json_report.h"
#include "tools/report.h"
#include "tools/errors.h"
#include "tools/session.h"

namespace lvtool {

int ModesCommand(const CardOptions& options) {
  Session session({LoadCard(options.bios, ParsePciId(options.pciId)), options.vbeEnabled, ChosenDriver(options.driver)});
  session.Connect();
  Findings findings = Observe(session, "modes");
  findings.vbeEnabled = options.vbeEnabled;
  session.Disconnect();
  findings.statusCodes = session.platform().statusCodes().Reports();
  findings.violations = session.Finish();
  if (options.json) {
    std::cout << FindingsJson(findings).dump(2) << "\n";
  } else {
    PrintReport(std::cout, findings);
  }
  return kExitOk;
}

}  // namespace lvtool
