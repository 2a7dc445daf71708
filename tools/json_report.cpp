#include "tools/json_report.h"

#include "sim/hw/pci_access_log.h"

namespace lvtool {

namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json ModeJson(const ModeEntry& entry) {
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

Json EdidJson(const std::optional<EdidCopy>& edid) {
  if (!edid) {
    return nullptr;
  }
  return {{"size", edid->size}, {"bytes", HexBytes(edid->bytes)}};
}

Json TrafficJson(const Traffic& traffic) {
  Json ops = Json::object();
  for (const OpTraffic& op : traffic.ops) {
    ops[sim::PciOpName(op.op)] = {{"calls", op.calls}, {"bytes", op.bytes}};
  }
  return {{"pciCalls", traffic.calls}, {"pciBytes", traffic.bytes}, {"pciErrors", traffic.errors}, {"ops", ops}};
}

Json DrawnJson(const DrawnMode& drawn) {
  Json setMode = {{"status", drawn.setModeStatus}, {"biosCalls", drawn.setModeBiosCalls}};
  setMode.update(TrafficJson(drawn.setModeTraffic));
  Json steps = Json::array();
  for (const DrawStep& step : drawn.steps) {
    Json one = {{"step", step.name}, {"bltCalls", step.blt.calls}, {"bltErrors", step.blt.failed}};
    one.update(TrafficJson(step.traffic));
    steps.push_back(std::move(one));
  }
  return {{"index", drawn.index},
          {"mode", drawn.label},
          {"picture", drawn.picture.empty() ? Json(nullptr) : Json(drawn.picture)},
          {"setMode", std::move(setMode)},
          {"steps", std::move(steps)}};
}

}  // namespace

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

Json FindingsJson(const Findings& findings) {
  Json json;
  json["command"] = findings.command;
  json["card"] = {{"name", findings.cardName}, {"source", findings.cardSource}};
  json["vbeEnabled"] = findings.vbeEnabled;
  json["backend"] = BackendName(findings.table.backend);
  Json modes = Json::array();
  for (const ModeEntry& entry : findings.table.modes) {
    modes.push_back(ModeJson(entry));
  }
  json["modes"] = std::move(modes);
  json["edidDiscovered"] = EdidJson(findings.published.edidDiscovered);
  json["edidActive"] = EdidJson(findings.published.edidActive);
  const auto& ddc = findings.published.ddc;
  json["ddc"] = ddc ? Json{{"edidReadOk", ddc->edidReadOk}, {"noDdc2Reported", ddc->noDdc2Reported},
                           {"size", ddc->size}}
                    : Json(nullptr);
  const auto& rom = findings.published.rom;
  // The simulated bus keeps ROM images at fixed addresses, so romImage is
  // the same on every run and for every build of the driver; the offset
  // says where in the card's expansion ROM that is.
  json["romInfo"] = rom ? Json{{"romImage", rom->romImage},
                               {"romImageOffset", rom->romOffset ? Json(*rom->romOffset) : Json(nullptr)},
                               {"romSize", rom->romSize}}
                        : Json(nullptr);
  Json codes = Json::array();
  for (const sim::StatusCodeReport& report : findings.statusCodes) {
    codes.push_back({{"type", report.type}, {"value", report.value}});
  }
  json["statusCodes"] = std::move(codes);
  if (findings.command == "run") {
    Json drawn = Json::array();
    for (const DrawnMode& mode : findings.drawn) {
      drawn.push_back(DrawnJson(mode));
    }
    json["drawn"] = std::move(drawn);
    json["textScreen"] = findings.textScreenPicture.empty() ? Json(nullptr) : Json(findings.textScreenPicture);
    json["outDir"] = findings.outDir.empty() ? Json(nullptr) : Json(findings.outDir);
  }
  json["violations"] = findings.violations;
  json["notes"] = findings.notes;
  return json;
}

}  // namespace lvtool
