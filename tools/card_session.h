// The steps every card command shares: loading the card, its monitor and
// the driver as the options say (bad input refused before the machine
// boots), recording them in the findings, and writing the EDID the
// driver's child publishes.
#pragma once

#include "tools/card_arguments.h"
#include "tools/findings.h"
#include "tools/output_dir.h"
#include "tools/output_file.h"
#include "tools/session.h"

namespace lvtool {

// Throws UsageError for a card, monitor or driver that cannot be taken.
// With --json, the JSON of what is known by then is kept for a driver
// image that crashes (image_crash.h).
SessionOptions PrepareSession(const CardOptions& options, Findings& findings);

// Puts the ROM calls the emulator stopped into the findings when it goes,
// however the command ends (they explain a failure as well as a fallback).
class RomStopsRecorder {
 public:
  RomStopsRecorder(const Session& session, Findings& findings) : session_(session), findings_(findings) {}
  ~RomStopsRecorder();
  RomStopsRecorder(const RomStopsRecorder&) = delete;
  RomStopsRecorder& operator=(const RomStopsRecorder&) = delete;

 private:
  const Session& session_;
  Findings& findings_;
};

// The driver's ConnectController, with its failure recorded before it goes
// on as InternalError.
void ConnectDriver(Session& session, Findings& findings);

// The EDID the child publishes (EDID Active, else EDID Discovered), as
// raw bytes to `file` and as edid.bin to `dir` (either may be null); with
// none published, nothing is written and the findings say why.
void WriteEdid(Findings& findings, OutputFile* file, OutputDir* dir);

}  // namespace lvtool
