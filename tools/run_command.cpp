// legacy-video run: set the chosen modes through the child's GOP, draw the
// test card in each, take pictures of the simulated display, disconnect and
// take one of the text screen.
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "sim/hw/image.h"
#include "tools/card_session.h"
#include "tools/commands.h"
#include "tools/errors.h"
#include "tools/findings.h"
#include "tools/mode_select.h"
#include "tools/output_dir.h"
#include "tools/output_file.h"
#include "tools/report.h"
#include "tools/session.h"
#include "tools/text_screen.h"

namespace lvtool {

namespace {

// More modes than this, and each one is announced on standard error.
constexpr size_t kQuietModeCount = 3;
const char kTextScreenPicture[] = "text-after-disconnect.png";

// Text past 255 characters is cut off, since snprintf stops at the buffer's size. The values go
// through C varargs, so a std::string has to be passed as c_str().
std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Console text of the panel in code page 437; the first line scrolls away,
// the last comes in with the scroll.
std::vector<std::string> CardText(const ModeEntry& entry, const std::string& cardName) {
  // Nine lines for a panel of at most eight rows: DrawText shows the first eight and holds back
  // the ninth, which DrawScroll writes. The second line must stay second, because DrawText gives
  // the title colour to index 1.
  return {
      "This first line scrolls away.",
      Format("Test card, mode %02u: %s, %s", entry.index, ModeLabel(entry).c_str(),
             PixelFormatName(entry.info.PixelFormat)),
      "Card: " + cardName,
      "Colour bars, a gradient and a one-pixel grid, all drawn by Blt.",
      "Console text: one 8x16 glyph cell per EfiBltBufferToVideo.",
      "The quick brown fox jumps over the lazy dog. 0123456789 !?#%&",
      "Code page 437: \xC9\xCD\xCD\xBB \xDA\xC4\xC2\xBF \xB0\xB1\xB2\xDB \x03\x04\x05\x06 \xE0\xE1\xE2\xE3\xEA "
      "\x9B\x9C\x9D",
      "The panel scrolls one row up next.",
      "Scrolled one row up by EfiBltVideoToVideo.",
  };
}

// WriteTextScreen puts element i on row i and makes row 0 brighter, so the order here is the order
// on the screen. The three box rows are nine characters wide each; a change to the middle text
// must keep that width.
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

// Writes the picture of the display; false, with why in the findings, when
// the display shows none (a video BIOS that left the VGA unprogrammed) or
// it cannot be encoded: the run goes on, and says which pictures it could
// not make.
bool SavePicture(sim::VgaController& display, OutputDir* out, const std::string& name, Findings& findings) {
  if (out == nullptr) {
    return false;
  }
  std::string error;
  std::optional<std::vector<uint8_t>> png;
  try {
    const sim::Image image = display.Render();
    if (image.Empty()) {
      error = "the display shows no picture: the screen is blank (the video BIOS left the VGA unprogrammed)";
    } else if (!(png = sim::EncodePng(image, &error))) {
      error = "cannot make the picture: " + error;
    }
  } catch (const std::length_error&) {
    error = "the display's picture is larger than this machine's memory sizes";
  }
  if (!png) {
    findings.picturesNotMade.push_back({name, error});
    return false;
  }
  out->Write(name, *png);
  return true;
}

// The picture's name; a mode set again gets the time it is set ("-2").
std::string PictureName(uint32_t index, const std::string& label, unsigned time) {
  // Index 3 with label L gives mode-03-L.png the first time and mode-03-L-2.png the second, so a
  // repeated mode does not reuse the name of its earlier picture.
  return Format("mode-%02u-%s", index, label.c_str()) + (time > 1 ? "-" + std::to_string(time) : "") + ".png";
}

DrawnMode DrawMode(Session& session, Findings& findings, uint32_t index, unsigned time, OutputDir* out) {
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

  ModeEntry& entry = findings.table->modes.at(index);
  if (auto note = RecordSetMode(entry, during, ReadGopState(*gop))) {
    findings.notes.push_back(*note);
  }
  drawn.label = ModeLabel(entry);
  if (EFI_ERROR(drawn.setModeStatus)) {
    findings.notes.push_back(
        Format("mode %02u: SetMode returned %s; nothing drawn", index, StatusName(drawn.setModeStatus).c_str()));
    return drawn;
  }
  drawn.steps = DrawTestCard(*gop, CardText(entry, findings.card->name), meter);
  const std::string picture = PictureName(index, drawn.label, time);
  if (SavePicture(session.display(), out, picture, findings)) {
    drawn.picture = picture;
  }
  return drawn;
}

struct RunOptions {
  CardOptions card;
  std::vector<std::string> modes;  // --mode values, as given
  std::optional<std::filesystem::path> out;
};

void Run(const RunOptions& options, Findings& findings) {
  findings.vbeEnabled = options.card.vbeEnabled;
  // Everything that can be checked before the machine boots is checked
  // first, so that bad input is refused at once.
  std::optional<OutputDir> out;
  if (options.out) {
    out.emplace(*options.out);
  }
  std::optional<OutputFile> edidFile;
  if (options.card.edidOut) {
    edidFile.emplace("--edid-out", *options.card.edidOut);
  }
  std::vector<ModeRequest> requests = ParseModeRequests(options.modes);
  Session session(PrepareSession(options.card, findings));
  RomStopsRecorder romStops(session, findings);
  ConnectDriver(session, findings);
  Observe(session, findings);
  std::vector<uint32_t> chosen = ChooseModes(requests, *findings.table);

  OutputDir* pictures = out ? &*out : nullptr;
  std::map<uint32_t, unsigned> times;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (chosen.size() > kQuietModeCount) {
      const ModeEntry& entry = findings.table->modes.at(chosen[i]);
      std::cerr << Format("[%zu/%zu] mode %02u %s\n", i + 1, chosen.size(), chosen[i], ModeLabel(entry).c_str());
    }
    findings.drawn.push_back(DrawMode(session, findings, chosen[i], ++times[chosen[i]], pictures));
  }

  session.Disconnect();
  WriteTextScreen(session.display(), TextScreenLines(findings.card->name));
  if (SavePicture(session.display(), pictures, kTextScreenPicture, findings)) {
    findings.textScreenPicture = kTextScreenPicture;
  }
  WriteEdid(findings, edidFile ? &*edidFile : nullptr, pictures);
  findings.statusCodes = session.platform().statusCodes().Reports();
  findings.violations = session.Finish();
  if (out) {
    out->Commit();
    findings.outDir = out->Given().string();
  }
}

}  // namespace

// Declares the options now and returns a command that reads them later. The shared pointer keeps
// the card's options alive in that command; modes and out are held by reference, so the objects
// behind them must outlive it.
CommandMain SetupRun(Arguments& arguments) {
  auto card = std::make_shared<CardArguments>(arguments, false);
  const RepeatedOption& modes = arguments.Repeated(
      "--mode",
      "A GOP mode number, a BIOS mode number in hex (0x118 or 118h), WIDTHxHEIGHT[xBPP], or all; may be repeated, "
      "and the modes are set in the order given. Default: mode 0 and the largest mode",
      "MODE");
  const ValueOption& out = arguments.Value(
      "--out",
      "Folder for the pictures and edid.bin (created; an earlier output of this tool is replaced). Without it "
      "nothing is written",
      "DIR");
  return [card, &modes, &out] {
    Findings findings;
    findings.command = "run";
    return Report(
        findings, card->Json(),
        [&] {
          // The options are read inside the callback, so an exception from a bad value is raised
          // within Report and not while its arguments are being evaluated.
          RunOptions options{card->Read(), modes.Get(), std::nullopt};
          if (std::optional<std::string> dir = out.Get()) {
            options.out = PathArgument("--out", *dir);
          }
          Run(options, findings);
        },
        PrintReport);
  };
}

}  // namespace lvtool
