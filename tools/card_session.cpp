/*
 * Takes a run from its options to the written EDID, filling one Findings on the way.
 * PrepareSession records the card and then the driver as soon as each is known, so a later
 * exception leaves the earlier entries in place. ConnectDriver relies on the driver entry made
 * there, and WriteEdid on findings.published being filled in before it is called.
 */
#include "tools/card_session.h"

#include "tools/errors.h"
#include "tools/image_crash.h"
#include "tools/json_report.h"
#include "tools/report.h"

namespace lvtool {

namespace {

const char kEdidFileName[] = "edid.bin";
// Where a crash's description goes in the JSON kept for it.
const char kCrashMarker[] = "@@the-image-crashed@@";

// The active EDID wins over the discovered one. The pointer leads into `published` and is good as
// long as that stays unchanged.
const EdidCopy* PublishedEdid(const Published& published) {
  for (const std::optional<EdidCopy>* edid : {&published.edidActive, &published.edidDiscovered}) {
    if (*edid && (*edid)->size != 0 && !(*edid)->bytes.empty()) {
      return &**edid;
    }
  }
  return nullptr;
}

}  // namespace

SessionOptions PrepareSession(const CardOptions& options, Findings& findings) {
  findings.vbeEnabled = options.vbeEnabled;
  Card card = LoadCard(options.bios, options.pciIds);
  if (options.monitor) {
    AttachMonitor(card, *options.monitor, LoadMonitorEdid(*options.monitor));
  }
  findings.card = DescribeCard(card);
  DriverImage driver = ChosenDriver(options.driver);
  findings.driver = DescribeDriver(driver);
  // The JSON for a crash is made in full before the driver runs, from a copy of the findings, with
  // the marker standing where the crash's description belongs.
  if (options.json && driver.image) {
    Findings crashed = findings;
    crashed.error = kCrashMarker;
    crashed.exitStatus = kExitFailure;
    crashed.driver->failure = kCrashMarker;
    SetCrashJson(JsonText(FindingsJson(crashed)), kCrashMarker);
  }
  return {std::move(card), options.vbeEnabled, options.barAttributes, std::move(driver)};
}

// As a destructor this also runs when an exception unwinds the run, so the stops are recorded then
// too. The session and the findings must outlive the recorder.
RomStopsRecorder::~RomStopsRecorder() {
  if (session_.Rom() != nullptr) {
    findings_.romCallsStopped = FoldRepeats(session_.Rom()->Problems());
  }
}

void ConnectDriver(Session& session, Findings& findings) {
  try {
    session.Connect();
  } catch (const InternalError& failure) {
    findings.driver->failure = failure.what();
    throw;
  }
}

void WriteEdid(Findings& findings, OutputFile* file, OutputDir* dir) {
  if (file == nullptr && dir == nullptr) {
    return;
  }
  const EdidCopy* edid = PublishedEdid(findings.published);
  if (edid == nullptr) {
    // A file of an earlier run stays as it was: what the tool did not
    // write this time is not the tool's to remove.
    std::string what = "no EDID written";
    if (file != nullptr) {
      what += "; " + file->Path().string() + " left as it was";
    }
    if (dir != nullptr) {
      // With both outputs the note begins "no EDID written; a.bin left as it was, no edid.bin in
      // out".
      what += std::string(file != nullptr ? "," : ";") + " no " + kEdidFileName + " in " + dir->Given().string();
    }
    findings.notes.push_back(what + ": the child publishes no EDID: " + NoEdidReason(findings));
    return;
  }
  EdidOutput& out = findings.edidOut.emplace();
  out.bytes = edid->bytes.size();
  if (file != nullptr) {
    // A path is listed after its write has returned, so if a write throws, files holds just the
    // ones finished before.
    file->Commit(edid->bytes);
    out.files.push_back(file->Path().string());
  }
  if (dir != nullptr) {
    dir->Write(kEdidFileName, edid->bytes);
    out.files.push_back((dir->Given() / kEdidFileName).string());
  }
}

}  // namespace lvtool
