/*
 * Turns the values of --mode into GOP mode numbers in two steps. ParseModeRequests looks at the
 * text alone and sorts each value into a kind; ChooseModes then resolves the requests against a
 * card's mode table. A malformed value is thus reported without a table, and a well-formed one
 * that the card can't meet only in the second step, both as a UsageError.
 */
#include "tools/mode_select.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <regex>

#include "tools/errors.h"

namespace lvtool {

namespace {

std::optional<uint32_t> Number(const std::string& text) {
  uint32_t value = 0;
  // The whole text must be a decimal number: "12x" fails because parsing stops early, 4294967296
  // because it overflows, and an empty text because it has no digits.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string Lower(std::string text) {
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// "0x118" or "118h", either case.
std::optional<uint32_t> HexNumber(std::string text) {
  text = Lower(std::move(text));
  std::string digits;
  // The size tests refuse a bare "0x" or "h". "0x18h" is refused further down, where parsing stops
  // at the "h".
  if (text.size() > 2 && text.starts_with("0x")) {
    digits = text.substr(2);
  } else if (text.size() > 1 && text.ends_with('h')) {
    digits = text.substr(0, text.size() - 1);
  } else {
    return std::nullopt;
  }
  uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

uint64_t Pixels(const ModeEntry& entry) {
  // Widened first, so that the product of two 32-bit sizes can't wrap.
  return uint64_t(entry.info.HorizontalResolution) * entry.info.VerticalResolution;
}

// Whether `a` is the better pick than `b` for "largest": more pixels, then
// deeper, then the lower number.
bool Larger(const ModeEntry& a, const ModeEntry& b) {
  if (Pixels(a) != Pixels(b)) {
    return Pixels(a) > Pixels(b);
  }
  if (a.bitsPerPixel != b.bitsPerPixel) {
    return a.bitsPerPixel > b.bitsPerPixel;
  }
  return a.index < b.index;
}

uint32_t Largest(const ModeTable& table) {
  // Needs a table with at least one mode; ChooseModes returns early for an empty one.
  const ModeEntry* best = &table.modes.front();
  for (const ModeEntry& entry : table.modes) {
    if (Larger(entry, *best)) {
      best = &entry;
    }
  }
  return best->index;
}

uint32_t ResolveBiosMode(const ModeRequest& request, const ModeTable& table) {
  for (const ModeEntry& entry : table.modes) {
    // Modes without a BIOS number never match. If several share one, the first in the table wins.
    if (entry.biosMode && *entry.biosMode == request.number) {
      return entry.index;
    }
  }
  char number[16];
  std::snprintf(number, sizeof number, "%03Xh", request.number);
  throw UsageError("--mode " + request.text + ": no GOP mode of the card is BIOS mode " + number +
                   " (see the modes command)");
}

uint32_t Resolve(const ModeRequest& request, const ModeTable& table) {
  if (request.kind == ModeRequest::Kind::BiosMode) {
    return ResolveBiosMode(request, table);
  }
  if (request.kind == ModeRequest::Kind::Number) {
    // The number is checked against the table's length and returned as it is, so this relies on
    // the modes being numbered from 0 without gaps.
    if (request.number >= table.modes.size()) {
      throw UsageError("--mode " + request.text + ": no such mode; the card's modes are 0 to " +
                       std::to_string(table.modes.size() - 1));
    }
    return request.number;
  }
  // Without a depth in the request, the deepest mode of that size wins: 1024x768 picks 32 bits
  // over 16. The pixel counts are equal here, so Larger decides by depth, then by the lower
  // number.
  const ModeEntry* best = nullptr;
  for (const ModeEntry& entry : table.modes) {
    bool fits = entry.info.HorizontalResolution == request.width && entry.info.VerticalResolution == request.height &&
                (!request.bitsPerPixel || *request.bitsPerPixel == entry.bitsPerPixel);
    if (fits && (best == nullptr || Larger(entry, *best))) {
      best = &entry;
    }
  }
  if (best == nullptr) {
    throw UsageError("--mode " + request.text + ": the card has no such mode (see the modes command)");
  }
  return best->index;
}

}  // namespace

std::vector<ModeRequest> ParseModeRequests(const std::vector<std::string>& values) {
  // The digit limits keep each part within 32 bits (at most 99999), so the Number calls on the
  // matched parts always yield a value.
  static const std::regex kGeometry(R"(([0-9]{1,5})x([0-9]{1,5})(?:x([0-9]{1,2}))?)", std::regex::icase);
  std::vector<ModeRequest> requests;
  for (const std::string& value : values) {
    ModeRequest request;
    request.text = value;
    std::smatch parts;
    // The order of these tests matters. "118" is a GOP mode number, since decimal is tried before
    // hex, and "0x118" is a BIOS mode, though the geometry pattern would also accept it as width
    // 0, height 118.
    if (Lower(value) == "all") {
      request.kind = ModeRequest::Kind::All;
    } else if (auto number = Number(value)) {
      request.kind = ModeRequest::Kind::Number;
      request.number = *number;
    } else if (auto bios = HexNumber(value)) {
      request.kind = ModeRequest::Kind::BiosMode;
      request.number = *bios;
    } else if (std::regex_match(value, parts, kGeometry)) {
      request.kind = ModeRequest::Kind::Geometry;
      request.width = *Number(parts[1].str());
      request.height = *Number(parts[2].str());
      if (parts[3].matched) {
        request.bitsPerPixel = *Number(parts[3].str());
      }
    } else {
      throw UsageError("--mode " + value +
                       ": expected a GOP mode number, a BIOS mode number in hex (0x118 or 118h), "
                       "WIDTHxHEIGHT[xBPP] or all");
    }
    requests.push_back(request);
  }
  return requests;
}

std::vector<uint32_t> ChooseModes(const std::vector<ModeRequest>& requests, const ModeTable& table) {
  // With no modes to choose from, requests are not resolved at all, so none of them raises an
  // error here.
  if (table.modes.empty()) {
    return {};
  }
  // By default the first and the largest mode are chosen, or mode 0 alone when it is the largest
  // itself.
  if (requests.empty()) {
    uint32_t largest = Largest(table);
    return largest == 0 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{0, largest};
  }
  // The order of the requests is kept and repeats are not removed: "0" followed by "all" lists
  // mode 0 twice.
  std::vector<uint32_t> chosen;
  for (const ModeRequest& request : requests) {
    if (request.kind == ModeRequest::Kind::All) {
      for (const ModeEntry& entry : table.modes) {
        chosen.push_back(entry.index);
      }
    } else {
      chosen.push_back(Resolve(request, table));
    }
  }
  return chosen;
}

}  // namespace lvtool
