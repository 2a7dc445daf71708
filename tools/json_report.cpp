/*
 * Turns what one command found out into a single JSON object, and that object into the text the
 * tool prints. FindingsJson fills the root key by key, calling a builder for each nested part, and
 * passes the same root to AddProbe or AddRun for the keys that belong to the probe or run command
 * alone. The builders only read the findings and share no state. The JSON type keeps insertion
 * order, so moving a statement moves its key in the output. Strings go into the object unescaped;
 * JsonText repairs them just before printing, so an object should be printed through it and not
 * with a bare dump().
 */
#include "tools/json_report.h"

#include <cstdio>

#include "hw/video_bios.h"
#include "sim/hw/pci_access_log.h"
#include "tools/build_info.h"
#include "tools/edid_decode.h"
#include "tools/efi_status.h"
#include "tools/mode_rule.h"
#include "tools/utf8_text.h"

namespace lvtool {

namespace {

using Json = nlohmann::ordered_json;

// Presence decides, not the value: an optional that holds 0 prints as 0, and only one that holds
// nothing prints as null.
template <typename T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// For texts where empty means there is nothing to tell. Where an empty string is an answer of its
// own, pass the text directly, or the reader can't tell the two apart.
Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// The block is packed: its fields go to JSON as copies, never as references.
template <typename T>
T Value(T field) {
  return field;
}

// nlohmann reads a braced list as an object only if every element is a pair that starts with a
// string. One element of another shape turns the whole list into an array, here and in the
// builders below, without a compile error.
Json CardJson(const CardFacts& card) {
  return {{"name", card.name},
          {"source", card.source},
          {"kind", CardKindName(card.kind)},
          {"vendorId", card.vendorId},
          {"deviceId", card.deviceId},
          {"idsFrom", IdsOriginName(card.idsOrigin)},
          {"monitor", {{"file", TextOrNull(card.monitorFile)}, {"size", card.monitorBytes}}}};
}

// An empty image name is what marks the built-in driver, so `image` is null exactly when `builtIn`
// is true.
Json DriverJson(const DriverFacts& driver) {
  return {{"name", driver.name},
          {"image", TextOrNull(driver.image)},
          {"builtIn", driver.image.empty()},
          {"started", driver.started},
          {"failure", TextOrNull(driver.failure)}};
}

// The masks are copied whatever the pixel format is. UEFI gives them a meaning only for
// PixelBitMask, so a reader has to look at `pixelFormat` before using them.
Json GopModeJson(const ModeEntry& entry) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = entry.info;
  return {
      {"index", entry.index},
      {"biosMode", OrNull(entry.biosMode)},
      {"width", info.HorizontalResolution},
      {"height", info.VerticalResolution},
      {"bitsPerPixel", entry.bitsPerPixel},
      {"pixelFormat", PixelFormatName(info.PixelFormat)},
      {"pixelsPerScanLine", info.PixelsPerScanLine},
      {"redMask", info.PixelInformation.RedMask},
      {"greenMask", info.PixelInformation.GreenMask},
      {"blueMask", info.PixelInformation.BlueMask},
      {"reservedMask", info.PixelInformation.ReservedMask},
      {"frameBufferBase", OrNull(entry.frameBufferBase)},
      {"frameBufferSize", OrNull(entry.frameBufferSize)},
  };
}

// Single parts that an EDID may lack (preferred timing, range limits) start as null and become
// objects when present. The standard timings are a list, so having none gives an empty array
// instead.
Json DecodedEdidJson(const EdidSummary& e) {
  Json preferred = nullptr;
  if (e.preferred) {
    preferred = {{"width", e.preferred->width},
                 {"height", e.preferred->height},
                 {"pixelClockKHz", e.preferred->pixelClockKHz},
                 {"refreshHz", e.preferred->refreshHz},
                 {"interlaced", e.preferred->interlaced}};
  }
  Json standard = Json::array();
  for (const StandardTiming& timing : e.standardTimings) {
    standard.push_back({{"width", timing.width}, {"height", timing.height}, {"refreshHz", timing.refreshHz}});
  }
  Json limits = nullptr;
  if (e.rangeLimits) {
    const RangeLimits& r = *e.rangeLimits;
    limits = {{"minVerticalHz", r.minVerticalHz},
              {"maxVerticalHz", r.maxVerticalHz},
              {"minHorizontalKHz", r.minHorizontalKHz},
              {"maxHorizontalKHz", r.maxHorizontalKHz},
              {"maxPixelClockMHz", r.maxPixelClockMHz}};
  }
  // Version 1, revision 3 gives "1.3". snprintf is told the buffer's size, so numbers too long for
  // it would be cut off rather than written past its end.
  char version[16];
  std::snprintf(version, sizeof version, "%u.%u", e.version, e.revision);
  return {{"version", version},
          {"manufacturer", e.manufacturer},
          {"productCode", e.productCode},
          {"serial", e.serial},
          {"week", e.week},
          {"year", e.year},
          {"modelYear", e.modelYear},
          {"digital", e.digital},
          {"screenWidthCm", e.screenWidthCm},
          {"screenHeightCm", e.screenHeightCm},
          {"extensions", e.extensions},
          {"preferred", std::move(preferred)},
          {"establishedTimings", e.establishedTimings},
          {"standardTimings", std::move(standard)},
          {"rangeLimits", std::move(limits)},
          {"monitorName", e.monitorName},
          {"serialText", e.serialText}};
}

// An EDID wherever one appears: its size as given, its bytes, and what
// they are.
Json EdidJson(uint32_t size, std::span<const uint8_t> bytes) {
  // The header and checksum results stand apart from the decoding: a block that can't be decoded
  // still shows its bytes and both checks, with `decoded` null. `size` comes from the caller and
  // isn't compared with the number of bytes, so the two may differ in the output.
  EdidBlockCheck check = CheckEdid(bytes);
  std::optional<EdidSummary> decoded = DecodeEdid(bytes);
  return {{"size", size},
          {"bytes", HexBytes(bytes)},
          {"headerOk", check.headerOk},
          {"checksumOk", check.checksumOk},
          {"decoded", decoded ? DecodedEdidJson(*decoded) : Json(nullptr)}};
}

Json PublishedEdidJson(const std::optional<EdidCopy>& edid) {
  return edid ? EdidJson(edid->size, edid->bytes) : Json(nullptr);
}

// Joins two sources: the record the driver published, and the answers to the DDC calls it made.
// The record governs: without one the result is null, even if calls were noted.
Json DdcRecordJson(const Findings& f) {
  if (!f.published.ddc) {
    return nullptr;
  }
  const DdcRecord& ddc = *f.published.ddc;
  const DriverDdcCalls& calls = f.ddcCalls;
  // BL is reported only together with AX. Without a noted capability query the whole object is
  // null, so a leftover BL value can't pass for an answer.
  Json query = nullptr;
  if (calls.capabilitiesAx) {
    query = {{"ax", *calls.capabilitiesAx}, {"bl", calls.capabilitiesBl}};
  }
  return {
      {"edidReadOk", ddc.edidReadOk}, {"noDdc2Reported", ddc.noDdc2Reported}, {"size", ddc.size},
      {"bytes", HexBytes(ddc.bytes)}, {"readAx", OrNull(calls.readAx)},       {"capabilityQuery", std::move(query)}};
}

// Both arms of the conditional have to be of one type, hence the Json spelled out before the
// braces.
Json RomRecordJson(const Published& published) {
  const auto& rom = published.rom;
  // The simulated bus keeps ROM images at fixed addresses, so romImage is
  // the same on every run and for every build of the driver; the offset
  // says where in the card's expansion ROM that is.
  return rom ? Json{{"romImage", rom->romImage}, {"romImageOffset", OrNull(rom->romOffset)}, {"romSize", rom->romSize}}
             : Json(nullptr);
}

// An EFI_STATUS by its name, and its number in hex: a JSON number (a
// double in most readers) cannot hold an error's 64 bits.
Json StatusJson(EFI_STATUS status) {
  // A status without a name shows its hex form in both fields, so `status` then equals
  // `statusValue`.
  return {{"status", StatusNamed(status) ? StatusName(status) : StatusHex(status)}, {"statusValue", StatusHex(status)}};
}

Json TrafficJson(const Traffic& traffic) {
  // Started as an object so that no operations print as {} and not as null. The operation's name
  // is the key: two entries with the same name would leave only the later one.
  Json ops = Json::object();
  for (const OpTraffic& op : traffic.ops) {
    ops[sim::PciOpName(op.op)] = {{"calls", op.calls}, {"bytes", op.bytes}};
  }
  return {{"pciCalls", traffic.calls}, {"pciBytes", traffic.bytes}, {"pciErrors", traffic.errors}, {"ops", ops}};
}

// Status, BIOS call count and PCI traffic end up side by side in one flat object, for the mode set
// and likewise for each drawing step. update() overwrites keys that already exist, so a key added
// to TrafficJson must not share a name with those set here or in StatusJson.
Json DrawnJson(const DrawnMode& drawn) {
  Json setMode = StatusJson(drawn.setModeStatus);
  setMode["biosCalls"] = drawn.setModeBiosCalls;
  setMode.update(TrafficJson(drawn.setModeTraffic));
  Json steps = Json::array();
  for (const DrawStep& step : drawn.steps) {
    Json one = {{"step", step.name}, {"bltCalls", step.blt.calls}, {"bltErrors", step.blt.failed}};
    one.update(TrafficJson(step.traffic));
    steps.push_back(std::move(one));
  }
  return {{"index", drawn.index},
          {"mode", drawn.label},
          {"picture", TextOrNull(drawn.picture)},
          {"setMode", std::move(setMode)},
          {"steps", std::move(steps)}};
}

Json EdidOutJson(const std::optional<EdidOutput>& out) {
  if (!out) {
    return nullptr;
  }
  return {{"files", out->files}, {"size", out->bytes}};
}

// The fields as the block holds them, without any check of their values. BiosModeJson calls this
// only when the mode information was read successfully; otherwise the numbers would mean nothing.
Json ModeInfoJson(const VBE_MODE_INFO_BLOCK& i) {
  return {
      {"modeAttributes", Value(i.ModeAttributes)},
      {"winAAttributes", Value(i.WinAAttributes)},
      {"winBAttributes", Value(i.WinBAttributes)},
      {"winGranularity", Value(i.WinGranularity)},
      {"winSize", Value(i.WinSize)},
      {"winASegment", Value(i.WinASegment)},
      {"winBSegment", Value(i.WinBSegment)},
      {"winFuncPtr", Value(i.WinFuncPtr)},
      {"bytesPerScanLine", Value(i.BytesPerScanLine)},
      {"xResolution", Value(i.XResolution)},
      {"yResolution", Value(i.YResolution)},
      {"xCharSize", Value(i.XCharSize)},
      {"yCharSize", Value(i.YCharSize)},
      {"numberOfPlanes", Value(i.NumberOfPlanes)},
      {"bitsPerPixel", Value(i.BitsPerPixel)},
      {"numberOfBanks", Value(i.NumberOfBanks)},
      {"memoryModel", Value(i.MemoryModel)},
      {"bankSize", Value(i.BankSize)},
      {"numberOfImagePages", Value(i.NumberOfImagePages)},
      {"redMaskSize", Value(i.RedMaskSize)},
      {"redFieldPosition", Value(i.RedFieldPosition)},
      {"greenMaskSize", Value(i.GreenMaskSize)},
      {"greenFieldPosition", Value(i.GreenFieldPosition)},
      {"blueMaskSize", Value(i.BlueMaskSize)},
      {"blueFieldPosition", Value(i.BlueFieldPosition)},
      {"rsvdMaskSize", Value(i.RsvdMaskSize)},
      {"rsvdFieldPosition", Value(i.RsvdFieldPosition)},
      {"directColorModeInfo", Value(i.DirectColorModeInfo)},
      {"physBasePtr", Value(i.PhysBasePtr)},
      {"linBytesPerScanLine", Value(i.LinBytesPerScanLine)},
      {"bnkNumberOfImagePages", Value(i.BnkNumberOfImagePages)},
      {"linNumberOfImagePages", Value(i.LinNumberOfImagePages)},
      {"linRedMaskSize", Value(i.LinRedMaskSize)},
      {"linRedFieldPosition", Value(i.LinRedFieldPosition)},
      {"linGreenMaskSize", Value(i.LinGreenMaskSize)},
      {"linGreenFieldPosition", Value(i.LinGreenFieldPosition)},
      {"linBlueMaskSize", Value(i.LinBlueMaskSize)},
      {"linBlueFieldPosition", Value(i.LinBlueFieldPosition)},
      {"linRsvdMaskSize", Value(i.LinRsvdMaskSize)},
      {"linRsvdFieldPosition", Value(i.LinRsvdFieldPosition)},
      {"maxPixelClock", Value(i.MaxPixelClock)},
  };
}

Json BiosModeJson(const ProbedMode& mode) {
  // `skipped` carries the reason for a mode that doesn't qualify and is null for one that does.
  // `note` is independent of it and says how a usable mode is offered.
  Json verdict = {{"gopMode", OrNull(mode.gopMode)},
                  {"skipped", mode.verdict.qualifies ? Json(nullptr) : Json(mode.verdict.reason)},
                  {"note", TextOrNull(mode.verdict.note)}};
  // AX is null for a mode that was never queried, so that its number isn't taken for the BIOS's
  // answer. A query that was made but failed shows its AX, with `modeInfo` null.
  return {{"number", mode.number},
          {"modeInfoAx", mode.queried ? Json(mode.ax) : Json(nullptr)},
          {"stopped", TextOrNull(mode.stopped)},
          {"modeInfoOk", mode.modeInfoOk},
          {"modeInfo", mode.modeInfoOk ? ModeInfoJson(mode.info) : Json(nullptr)},
          {"verdict", std::move(verdict)}};
}

Json ControllerJson(const ControllerInfo& c) {
  // The pointer decides, not the text: a null far pointer gives null, while a pointer to an empty
  // string gives "".
  auto string = [](const FarString& s) { return s.pointer == 0 ? Json(nullptr) : Json(s.text); };
  char version[16];
  // VBE keeps the version as BCD, major number in the high byte, so each byte is printed in hex:
  // 0300h becomes "3.0" and 0102h becomes "1.2".
  std::snprintf(version, sizeof version, "%X.%X", c.version >> 8, c.version & 0xFF);
  // `version` and `totalMemory` stay as the BIOS gave them, beside a derived form of each. The
  // memory count is widened before the multiplication, so that `memoryBytes` is worked out in 64
  // bits.
  return {{"ax", c.ax},
          {"ok", c.ok},
          {"stopped", TextOrNull(c.stopped)},
          {"signature", c.signature},
          {"version", c.version},
          {"versionText", version},
          {"capabilities", c.capabilities},
          {"totalMemory", c.totalMemory},
          {"memoryBytes", uint64_t(c.totalMemory) * VBE_TOTAL_MEMORY_UNIT},
          {"oemSoftwareRev", c.oemSoftwareRev},
          {"oemString", string(c.oemString)},
          {"vendorName", string(c.vendorName)},
          {"productName", string(c.productName)},
          {"productRevision", string(c.productRevision)},
          {"videoModePtr", c.videoModePtr},
          {"usableByDriver", c.usableByDriver}};
}

// The three flags are single bits of the level byte and are printed even when the capability call
// failed, so `capabilitiesOk` has to be read first. The EDID, by contrast, is held back unless its
// read succeeded, and its size is that of the bytes read.
Json VbeDdcJson(const DdcProbe& ddc) {
  return {{"capabilitiesAx", ddc.capabilitiesAx},
          {"capabilitiesOk", ddc.capabilitiesOk},
          {"capabilitiesStopped", TextOrNull(ddc.capabilitiesStopped)},
          {"ddc1", (ddc.levels & VBE_DDC_CAPS_DDC1) != 0},
          {"ddc2", (ddc.levels & VBE_DDC_CAPS_DDC2) != 0},
          {"screenBlanked", (ddc.levels & VBE_DDC_CAPS_SCREEN_BLANKED) != 0},
          {"secondsPerBlock", ddc.secondsPerBlock},
          {"edidReadAx", ddc.readAx},
          {"edidReadStopped", TextOrNull(ddc.readStopped)},
          {"edidReadOk", ddc.edidReadOk},
          {"edid", ddc.edidReadOk ? EdidJson(static_cast<uint32_t>(ddc.edid.size()), ddc.edid) : Json(nullptr)}};
}

Json RomImageJson(const RomImageInfo& image) {
  // Stays null for an image without a PCI data structure; the image's other fields are still
  // reported.
  Json pcir = nullptr;
  if (image.pcir) {
    const PciDataStructure& p = *image.pcir;
    pcir = {{"vendorId", p.vendorId},
            {"deviceId", p.deviceId},
            {"length", p.length},
            {"revision", p.revision},
            {"baseClass", p.baseClass},
            {"subClass", p.subClass},
            {"programmingInterface", p.programmingInterface},
            {"imageBlocks", p.imageBlocks},
            {"codeRevision", p.codeRevision},
            {"codeType", p.codeType},
            {"codeTypeName", CodeTypeName(p.codeType)},
            {"indicator", p.indicator},
            {"lastImage", p.lastImage}};
  }
  // `checksumOk` has three outcomes: true, false, and null when there is no result.
  return {{"offset", image.offset},
          {"signatureOk", image.signatureOk},
          {"lengthBlocks", image.lengthBlocks},
          {"pcirPointer", image.pcirPointer},
          {"pcir", std::move(pcir)},
          {"checksumOk", OrNull(image.checksumOk)},
          {"forController", image.forController},
          {"warnings", image.warnings}};
}

// Null means there is no chain at all. A chain in which no image was found is an object with an
// empty `images` array, and `walkEnd` still tells how the walk finished.
Json RomChainJson(const std::optional<RomChain>& chain) {
  if (!chain) {
    return nullptr;
  }
  Json images = Json::array();
  for (const RomImageInfo& image : chain->images) {
    images.push_back(RomImageJson(image));
  }
  return {{"size", chain->romBytes},
          {"images", std::move(images)},
          {"walkEnd", chain->walkEnd},
          {"chosenImage", OrNull(chain->chosen)},
          {"choice", chain->choice}};
}

// Adds its keys to the root whether or not the probe got that far: what wasn't reached is null
// (for `biosModes`, an empty array), so a probe that failed early has the same keys as a complete
// one.
void AddProbe(Json& json, const Findings& f) {
  json["optionRom"] = RomChainJson(f.romChain);
  json["romInitialisation"] = f.romInitialisation ? Json{{"instructions", f.romInitialisation->instructions},
                                                         {"seconds", f.romInitialisation->seconds}}
                                                  : Json(nullptr);
  // Points into the caller's findings, which outlive this call; null stands for "no probe" in all
  // the tests below.
  const BiosProbe* probe = f.probe ? &*f.probe : nullptr;
  json["controllerInfo"] = probe ? ControllerJson(probe->controller) : Json(nullptr);
  // Null says that the BARs were never read, an empty array that they were read and there were
  // none. That is why the array is thrown away below when there is no probe. The source is one
  // flag for the whole list, repeated in each BAR's entry.
  Json bars = Json::array();
  if (probe) {
    for (const MemoryBar& bar : probe->memoryBars.bars) {
      bars.push_back(
          {{"bar", bar.index},
           {"base", bar.base},
           {"length", bar.length},
           {"source", probe->memoryBars.fromConfigurationSpace ? "configurationSpace" : "getBarAttributes"}});
    }
  }
  json["memoryBars"] = probe ? std::move(bars) : Json(nullptr);
  json["modeList"] = probe ? Json{{"entries", probe->modes.size()},
                                  {"terminated", probe->listTerminated},
                                  {"readable", probe->listReadable}}
                           : Json(nullptr);
  // Unlike the BARs, the mode list stays an empty array without a probe. `modeList` is the field
  // that tells the cases apart: it is null only when nothing was probed.
  Json modes = Json::array();
  if (probe) {
    for (const ProbedMode& mode : probe->modes) {
      modes.push_back(BiosModeJson(mode));
    }
  }
  json["biosModes"] = std::move(modes);
  json["qualifyingModes"] = probe ? Json(probe->qualifying) : Json(nullptr);
  json["vbeDdc"] = probe ? VbeDdcJson(probe->ddc) : Json(nullptr);
  // The comparison needs the driver's own mode table. Without one the flag says nothing, so it is
  // withheld rather than printed as false.
  json["verdictsMatchDriver"] = f.table ? Json(f.verdictsMatchDriver) : Json(nullptr);
}

// The counterpart of AddProbe for the run command. The modes keep the order in which the findings
// list them, and pictures that couldn't be made are listed with their reason instead of being left
// out silently.
void AddRun(Json& json, const Findings& f) {
  Json drawn = Json::array();
  for (const DrawnMode& mode : f.drawn) {
    drawn.push_back(DrawnJson(mode));
  }
  json["drawn"] = std::move(drawn);
  json["textScreen"] = TextOrNull(f.textScreenPicture);
  json["outDir"] = TextOrNull(f.outDir);
  Json missing = Json::array();
  for (const Findings::MissingPicture& picture : f.picturesNotMade) {
    missing.push_back({{"file", picture.file}, {"why", picture.why}});
  }
  json["picturesNotMade"] = std::move(missing);
}

}  // namespace

// Takes the object by value, because the escaping rewrites strings in place and the caller's
// object must keep its own.
std::string JsonText(Json json) {
  // A lambda can't name itself, so it receives itself as an argument in order to recurse into
  // nested objects and arrays.
  auto escape = [](auto& self, Json& value) -> void {
    if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      // This has to happen before dump(), which by default throws on a string that isn't valid
      // UTF-8. The result is a separate string, so assigning it over the value that `text` refers
      // to is sound; a string that needs no change is left alone.
      std::string escaped = Utf8OrEscaped(text);
      if (escaped != text) {
        value = std::move(escaped);
      }
    } else if (value.is_structured()) {
      // For an object this loop visits the values but not the keys, so keys have to be valid UTF-8
      // from the start.
      for (Json& item : value) {
        self(self, item);
      }
    }
  };
  escape(escape, json);
  return json.dump(2) + "\n";
}

// The high half of each byte comes first: the bytes 0Ah, FFh give "0aff". No bytes give an empty
// string.
std::string HexBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

// Can be called after a failure at any stage: each part that may be missing is tested before it is
// used.
Json FindingsJson(const Findings& f) {
  Json json;
  json["schemaVersion"] = kSchemaVersion;
  json["tool"] = {{"version", ToolVersion()}, {"commit", BuildCommit()}};
  json["command"] = f.command;
  json["error"] = TextOrNull(f.error);
  json["exitStatus"] = f.exitStatus;
  json["card"] = f.card ? CardJson(*f.card) : Json(nullptr);
  json["driver"] = f.driver ? DriverJson(*f.driver) : Json(nullptr);
  json["vbeEnabled"] = f.vbeEnabled;
  json["backend"] = f.table ? Json(BackendName(f.table->backend)) : Json(nullptr);
  // Without a mode table this stays an empty array; `backend` is then null, which separates that
  // case from a table that has no modes.
  Json modes = Json::array();
  if (f.table) {
    for (const ModeEntry& entry : f.table->modes) {
      modes.push_back(GopModeJson(entry));
    }
  }
  json["gopModes"] = std::move(modes);
  json["edidDiscovered"] = PublishedEdidJson(f.published.edidDiscovered);
  json["edidActive"] = PublishedEdidJson(f.published.edidActive);
  json["ddcRecord"] = DdcRecordJson(f);
  json["romRecord"] = RomRecordJson(f.published);
  json["edidOut"] = EdidOutJson(f.edidOut);
  // For other commands these keys are absent altogether, not null. The comparison is with the
  // command's exact text, so renaming a command means changing it here too.
  if (f.command == "probe") {
    AddProbe(json, f);
  }
  if (f.command == "run") {
    AddRun(json, f);
  }
  Json codes = Json::array();
  for (const sim::StatusCodeReport& report : f.statusCodes) {
    codes.push_back({{"type", report.type}, {"value", report.value}});
  }
  json["statusCodes"] = std::move(codes);
  json["violations"] = f.violations;
  json["romCallsStopped"] = f.romCallsStopped;
  json["notes"] = f.notes;
  return json;
}

}  // namespace lvtool
