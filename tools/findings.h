// Everything a command found out, as the reports print it. Every command
// that boots the machine with a card fills the same structure, as far as
// it gets: the set-up (card, monitor, driver), what the driver's child
// publishes, the video BIOS's own answers, and for run the drawing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/bios/card_profile.h"
#include "sim/firmware/platform.h"
#include "tools/card_source.h"
#include "tools/driver_source.h"
#include "tools/mode_table.h"
#include "tools/probe.h"
#include "tools/published.h"
#include "tools/rom_chain.h"
#include "tools/test_card.h"
#include "tools/traffic.h"

namespace lvtool {

class Session;

struct DrawnMode {
  uint32_t index = 0;
  std::string label;  // "1024x768x32"
  EFI_STATUS setModeStatus = EFI_SUCCESS;
  Traffic setModeTraffic;
  uint64_t setModeBiosCalls = 0;  // INT 10h calls SetMode made
  std::vector<DrawStep> steps;
  std::string picture;  // file name in the output folder; empty without --out
};

struct CardFacts {
  std::string name;
  std::string source;
  CardKind kind = CardKind::BuiltIn;
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
  IdsOrigin idsOrigin = IdsOrigin::Card;
  std::string idsText;      // where the IDs came from, for people
  std::string monitorFile;  // --monitor; empty: the card's own monitor
  size_t monitorBytes = 0;  // the EDID behind the DDC; 0: no monitor answers
};

struct DriverFacts {
  std::string name;   // the image handle's name
  std::string image;  // --driver; empty: the driver built into the tool
  bool started = false;
  std::string failure;  // why it did not start, when it did not
};

// The DDC exchange the driver made while it started, from the INT 10h
// calls the Legacy BIOS protocol recorded: the EDID read, and the
// capability query, which the driver makes only when the read fails.
struct DriverDdcCalls {
  std::optional<uint16_t> readAx;          // 4F15h BL=01h; none: not called
  std::optional<uint16_t> capabilitiesAx;  // 4F15h BL=00h; none: not called
  uint8_t capabilitiesBl = 0;
};

// The published EDID as files: --edid-out FILE, and edid.bin in --out DIR.
struct EdidOutput {
  std::vector<std::string> files;  // where it went
  size_t bytes = 0;
};

struct Findings {
  std::string command;  // "run", "modes" or "probe"

  // The set-up, once known (bad input can stop a command before).
  std::optional<CardFacts> card;
  std::optional<DriverFacts> driver;
  bool vbeEnabled = true;

  // The driver's child, once the driver started.
  std::optional<ModeTable> table;
  Published published;
  DriverDdcCalls ddcCalls;

  // The video BIOS, asked directly.
  std::optional<BiosProbe> probe;
  std::optional<RomChain> romChain;  // probe: the expansion ROM as the CSM sees it
  // probe: the emulated ROM's initialisation (its entry at offset 3), as
  // the CSM ran it; none for a profile's built-in BIOS.
  struct RomInitialisation {
    uint64_t instructions = 0;
    double seconds = 0;  // wall time of the CSM's InstallPciRom
  };
  std::optional<RomInitialisation> romInitialisation;
  bool verdictsMatchDriver = false;  // probe: the verdicts' GOP modes are the published ones

  // run
  std::vector<DrawnMode> drawn;
  std::string textScreenPicture;  // empty without --out, or when it could not be made
  std::string outDir;
  struct MissingPicture {
    std::string file;
    std::string why;
  };
  std::vector<MissingPicture> picturesNotMade;  // with --out: the pictures the display could not give

  std::optional<EdidOutput> edidOut;  // none: nothing written (a note says why when asked for)
  std::vector<sim::StatusCodeReport> statusCodes;
  std::vector<std::string> violations;  // what the platform recorded against its rules
  // The option ROM's calls that the emulated processor stopped (its budget
  // used up, an instruction it refuses, a fault), each with the call and
  // the reason; repeats once, with their count.
  std::vector<std::string> romCallsStopped;
  std::vector<std::string> notes;

  // Why the command gave up, and its exit status; empty and 0 when done.
  std::string error;
  int exitStatus = 0;
};

CardFacts DescribeCard(const Card& card);
DriverFacts DescribeDriver(const DriverImage& driver);

// Runs `body`, which fills `findings`, then prints them: JSON with --json,
// else the text report `print` writes. When the body gives up (UsageError,
// InternalError), the JSON still goes out, with the error, its exit status
// and what was learnt before; `printOnFailure` says whether the text
// report does too. The exception then goes on to cli.cpp, which gives the
// one line on standard error.
int Report(Findings& findings, bool json, const std::function<void()>& body,
           void (*print)(std::ostream&, const Findings&), bool printOnFailure = false);

// The child's publications, the BIOS behind them and the mode table: what
// every command starts from, read right after the driver started.
void Observe(Session& session, Findings& findings);

}  // namespace lvtool
