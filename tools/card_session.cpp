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
  if (options.json && driver.image) {
    Findings crashed = findings;
    crashed.error = kCrashMarker;
    crashed.exitStatus = kExitFailure;
    crashed.driver->failure = kCrashMarker;
    SetCrashJson(FindingsJson(crashed).dump(2), kCrashMarker);
  }
  return {std::move(card), options.vbeEnabled, options.barAttributes, std::move(driver)};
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
  EdidOutput& out = findings.edidOut.emplace();
  const EdidCopy* edid = PublishedEdid(findings.published);
  if (edid == nullptr) {
    out.notWritten = "the child publishes no EDID: " + NoEdidReason(findings);
    return;
  }
  out.bytes = edid->bytes.size();
  if (file != nullptr) {
    file->Commit(edid->bytes);
    out.files.push_back(file->Path().string());
  }
  if (dir != nullptr) {
    dir->Write(kEdidFileName, edid->bytes);
    out.files.push_back((dir->Given() / kEdidFileName).string());
  }
}

}  // namespace lvtool
