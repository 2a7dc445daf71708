// legacy-video run: set the chosen modes through the child's GOP, draw the
// test card in each, take pictures of the simulated display, disconnect and
// take one of the text screen.
#include <cstdio>
#include <iostream>
#include <optional>

#include "tools/card_source.h"
#include "tools/commands.h"
#include "tools/errors.h"
#include "tools/findings.h"
#include "tools/json_report.h"
#include "tools/mode_select.h"
#include "tools/output_dir.h"
#include "tools/report.h"
#include "tools/session.h"
#include "tools/text_screen.h"

namespace lvtool {

namespace {

// More modes than this, and each one is announced on standard error.
constexpr size_t kQuietModeCount = 3;
const char kTextScreenPicture[] = "text-after-disconnect.png";

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Console text of the panel in code page 437; the first line scrolls away,
// the last comes in with the scroll.
std::vector<std::string> CardText(const ModeEntry& entry, const std::string& cardName) {
  return {
      "This first line scrolls away.",
      Format("Test card, mode %02u: %s, %s", entry.index, ModeLabel(entry).c_str(),
             PixelFormatName(entry.info.PixelFormat)),
      "Card: " + cardName,
      "Colour bars, a gradient and a one-pixel grid, all drawn by Blt.",
      "Console text: one 8x16 glyph cell per EfiBltBufferToVideo.",
      "The quick brown fox jumps over the lazy dog. 0123456789 !?#%&",
      "Code page 437: \xC9\xCD\xCD\xBB \xDA\xC4\xC2\xBF \xB0\xB1\xB2\xDB \x03\x04\x05\x06 \xE0\xE1\xE2\xE3\xEA \x9B\x9C\x9D",
      "The panel scrolls one row up next.",
      "Scrolled one row up by EfiBltVideoToVideo.",
  };
}

std::vector<std::string> TextScreenLines(const std::string& cardName) {
  return {
      "legacy-video: the driver has stopped; the card is back in BIOS text mode 03h",
      "with the ROM's 8x16 font. These lines were written to B8000h afterwards.",
      "",
      "Card: " + cardName,
      "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB  \xB0\xB1\xB2\xDB  \x01\x02\x03\x04\x05\x06",
      "\xBA 80x25 \xBA  The quick brown fox jumps over the lazy dog.",
      "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC",
  };
}

void SavePicture(sim::VgaController& display, const OutputDir* out, const std::string& name) {
  std::string error;
  if (out != nullptr && !display.WritePng(out->File(name), &error)) {
    throw InternalError(name + ": cannot write the picture: " + error);
  }
}

DrawnMode DrawMode(Session& session, Findings& findings, uint32_t index, const OutputDir* out) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = session.Gop();
  const auto& calls = session.platform().legacyBios().Calls();
  size_t before = calls.size();
  TrafficMeter meter(session.display().Log());

  DrawnMode drawn;
  drawn.index = index;
  meter.Start();
  drawn.setModeStatus = gop->SetMode(gop, index);
  drawn.setModeTraffic = meter.Stop();
  std::vector<sim::Int86Call> during(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
  drawn.setModeBiosCalls = during.size();

  ModeEntry& entry = findings.table.modes.at(index);
  if (auto note = RecordSetMode(entry, during, ReadGopState(*gop))) {
    findings.notes.push_back(*note);
  }
  drawn.label = ModeLabel(entry);
  if (EFI_ERROR(drawn.setModeStatus)) {
    findings.notes.push_back(Format("mode %02u: SetMode returned %s; nothing drawn", index,
                                    StatusName(drawn.setModeStatus).c_str()));
    return drawn;
  }
  drawn.steps = DrawTestCard(*gop, CardText(entry, findings.cardName), meter);
  if (out != nullptr) {
    drawn.picture = Format("mode-%02u-%s.png", index, drawn.label.c_str());
    SavePicture(session.display(), out, drawn.picture);
  }
  return drawn;
}

}  // namespace

int RunCommand(const RunOptions& options) {
  // Everything that can be checked before the machine boots is checked
  // first, so that bad input is refused at once.
  if (options.out) {
    OutputDir::Check(*options.out);
  }
  std::vector<ModeRequest> requests = ParseModeRequests(options.modes);
  Session session({LoadCard(options.card.bios, ParsePciId(options.card.pciId)), options.card.vbeEnabled, ChosenDriver(options.card.driver)});
  session.Connect();
  Findings findings = Observe(session, "run");
  findings.vbeEnabled = options.card.vbeEnabled;
  std::vector<uint32_t> chosen = ChooseModes(requests, findings.table);

  std::optional<OutputDir> out;
  if (options.out) {
    out.emplace(*options.out);
  }
  const OutputDir* pictures = out ? &*out : nullptr;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (chosen.size() > kQuietModeCount) {
      const ModeEntry& entry = findings.table.modes.at(chosen[i]);
      std::cerr << Format("[%zu/%zu] mode %02u %s\n", i + 1, chosen.size(), chosen[i], ModeLabel(entry).c_str());
    }
    findings.drawn.push_back(DrawMode(session, findings, chosen[i], pictures));
  }

  session.Disconnect();
  WriteTextScreen(session.display(), TextScreenLines(findings.cardName));
  if (out) {
    findings.textScreenPicture = kTextScreenPicture;
    SavePicture(session.display(), pictures, kTextScreenPicture);
  }
  findings.statusCodes = session.platform().statusCodes().Reports();
  findings.violations = session.Finish();
  if (out) {
    out->Commit();
    findings.outDir = out->Dir().string();
  }
  if (options.card.json) {
    std::cout << FindingsJson(findings).dump(2) << "\n";
  } else {
    PrintReport(std::cout, findings);
  }
  return kExitOk;
}

}  // namespace lvtool
