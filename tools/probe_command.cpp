// legacy-video probe [--bios] FILE: the option ROM and the video BIOS
// itself, then the driver on the same card.
#include <chrono>
#include <memory>

#include "tools/card_session.h"
#include "tools/commands.h"
#include "tools/errors.h"
#include "tools/probe_report.h"
#include "tools/rom_chain.h"

namespace lvtool {

namespace {

// The driver on the same card, to hold the verdicts against what it
// publishes. Its failure to start is a finding, not the probe's.
void CheckDriver(Session& session, Findings& findings) {
  try {
    ConnectDriver(session, findings);
  } catch (const InternalError&) {
    return;
  }
  BiosProbe bios = std::move(*findings.probe);
  Observe(session, findings);
  // The probe made before the driver started is the one reported: the
  // driver's start changes nothing a second probe would see but the mode.
  findings.probe = std::move(bios);
  const ModeTable& table = *findings.table;
  const BiosProbe& probe = *findings.probe;
  const bool vbeExpected = probe.vbeEnabled && probe.controller.usableByDriver && probe.qualifying != 0;
  findings.verdictsMatchDriver =
      vbeExpected ? table.backend == Backend::Vbe && table.notes.empty() : table.backend == Backend::Vga;
  session.Disconnect();
}

void Probe(const CardOptions& options, Findings& findings) {
  std::optional<OutputFile> edidFile;
  if (options.edidOut) {
    edidFile.emplace("--edid-out", *options.edidOut);
  }
  Session session(PrepareSession(options, findings));
  RomStopsRecorder romStops(session, findings);
  const CardFacts& card = *findings.card;
  findings.romChain = WalkRom(session.display().RomImage(), card.vendorId, card.deviceId);
  const auto start = std::chrono::steady_clock::now();
  InstallVideoRom(session.machine(), session.Rom());
  if (const sim::EmulatedRomCode* rom = session.Rom()) {
    findings.romInitialisation = Findings::RomInitialisation{
        rom->InitStats().instructions, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
  }
  findings.probe = ProbeVideoBios(session.platform(), session.display().PciIo(), options.vbeEnabled, session.Rom());
  CheckDriver(session, findings);
  WriteEdid(findings, edidFile ? &*edidFile : nullptr, nullptr);
  findings.statusCodes = session.platform().statusCodes().Reports();
  findings.violations = session.Finish();
}

}  // namespace

CommandMain SetupProbe(Arguments& arguments) {
  auto card = std::make_shared<CardArguments>(arguments, true);
  return [card] {
    Findings findings;
    findings.command = "probe";
    return Report(
        findings, card->Json(), [&] { Probe(card->Read(), findings); }, PrintProbe, true);
  };
}

}  // namespace lvtool
