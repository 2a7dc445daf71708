/*
 * Reads members of a JSON object with type and range checks and reports failures as FieldError
 * with the member's full path. The typed getters fetch through Require or Optional, and Optional
 * records the key in used_. Finish compares the object's members with that set, so it belongs
 * after the last read. Integers, decimal or hex, all pass through ToInteger, which gives them the
 * same checks and error text.
 */
#include "sim/bios/json_fields.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace sim::profile {
namespace {

constexpr char kPrintableFirst = 0x20;
constexpr char kPrintableLast = 0x7E;

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::optional<uint64_t> ParseHex(const std::string& text) {
  // Allows the prefix plus 1 to 16 digits, which is as much as 64 bits can hold, so "0x1FF" passes
  // and a bare "0x" does not.
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data() + 2, end, value, 16);
  // Parsing stops at the first character that is not a hex digit; requiring `stop` to reach the
  // end refuses text such as "0x1G".
  if (error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string RangeText(uint64_t min, uint64_t max, bool hex) {
  if (hex) {
    return "an integer or \"0x\" hex string from " + Hex(min) + " to " + Hex(max);
  }
  return "an integer from " + std::to_string(min) + " to " + std::to_string(max);
}

std::string ElementPath(const std::string& path, size_t index) { return path + "[" + std::to_string(index) + "]"; }

uint64_t ToInteger(const Json& value, const std::string& path, uint64_t min, uint64_t max, bool allowHex) {
  std::optional<uint64_t> number;
  // The JSON parser stores non-negative whole numbers as unsigned, so negative numbers and
  // fractions, even 5.0, leave `number` empty and share the range error.
  if (value.is_number_unsigned()) {
    number = value.get<uint64_t>();
  } else if (allowHex && value.is_string()) {
    number = ParseHex(value.get<std::string>());
  }
  if (!number || *number < min || *number > max) {
    throw FieldError{path, "expected " + RangeText(min, max, allowHex)};
  }
  return *number;
}

// Keeps a reference to `value`, which must outlive the reader. An empty path means the top-level
// object, whose members are then named without a leading dot.
ObjectReader::ObjectReader(const Json& value, std::string path) : value_(value), path_(std::move(path)) {
  if (!value_.is_object()) {
    throw FieldError{path_.empty() ? "(top level)" : path_, "expected an object"};
  }
}

std::string ObjectReader::PathOf(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

// Does not mark the key as used: a member that is only tested with Has still fails Finish.
bool ObjectReader::Has(std::string_view key) const { return value_.contains(key); }

// Returns nullptr only for an absent member; an explicit JSON null is found and then fails the
// type check of the typed getters. The pointer refers into the caller's JSON value.
const Json* ObjectReader::Optional(std::string_view key) {
  auto found = value_.find(key);
  if (found == value_.end()) {
    return nullptr;
  }
  used_.emplace(key);
  return &*found;
}

const Json& ObjectReader::Require(std::string_view key) {
  const Json* found = Optional(key);
  if (found == nullptr) {
    throw FieldError{PathOf(key), "missing"};
  }
  return *found;
}

uint64_t ObjectReader::Integer(std::string_view key, uint64_t min, uint64_t max) {
  return ToInteger(Require(key), PathOf(key), min, max, false);
}

uint64_t ObjectReader::HexInteger(std::string_view key, uint64_t min, uint64_t max) {
  return ToInteger(Require(key), PathOf(key), min, max, true);
}

// The fallback is returned as given, without a range check, and only when the member is absent; a
// present but invalid value still throws.
uint64_t ObjectReader::HexInteger(std::string_view key, uint64_t min, uint64_t max, uint64_t fallback) {
  const Json* found = Optional(key);
  return found ? ToInteger(*found, PathOf(key), min, max, true) : fallback;
}

// Passing a fallback is what makes the member optional. Without one, Require throws if it is
// absent, so `found` can be null only when `fallback` holds a value.
bool ObjectReader::Boolean(std::string_view key, std::optional<bool> fallback) {
  const Json* found = fallback ? Optional(key) : &Require(key);
  if (found == nullptr) {
    return *fallback;
  }
  if (!found->is_boolean()) {
    throw FieldError{PathOf(key), "expected true or false"};
  }
  return found->get<bool>();
}

std::string ObjectReader::Text(std::string_view key, size_t minLength, size_t maxLength,
                               std::optional<std::string> fallback) {
  const Json* found = fallback ? Optional(key) : &Require(key);
  if (found == nullptr) {
    return *fallback;
  }
  std::string expected = "expected a string of " + std::to_string(minLength) + " to " + std::to_string(maxLength) +
                         " printable ASCII characters";
  if (!found->is_string()) {
    throw FieldError{PathOf(key), expected};
  }
  std::string text = found->get<std::string>();
  // Bytes of 0x80 and above fail whether char is signed or not: they are either negative or
  // greater than 0x7E. Every accepted character is one byte, so size() counts characters.
  bool printable =
      std::all_of(text.begin(), text.end(), [](char c) { return c >= kPrintableFirst && c <= kPrintableLast; });
  if (!printable || text.size() < minLength || text.size() > maxLength) {
    throw FieldError{PathOf(key), expected};
  }
  return text;
}

// The index follows the order of `choices`, so callers must keep that order in step with what they
// map it to. A value that is not a string gets the same error as an unknown one.
size_t ObjectReader::Choice(std::string_view key, std::initializer_list<std::string_view> choices) {
  const Json& found = Require(key);
  if (found.is_string()) {
    auto hit = std::find(choices.begin(), choices.end(), found.get<std::string>());
    if (hit != choices.end()) {
      return static_cast<size_t>(hit - choices.begin());
    }
  }
  std::string list;
  for (std::string_view choice : choices) {
    list += (list.empty() ? "\"" : ", \"") + std::string(choice) + "\"";
  }
  throw FieldError{PathOf(key), "expected one of " + list};
}

const Json& ObjectReader::Array(std::string_view key) {
  const Json& found = Require(key);
  if (!found.is_array()) {
    throw FieldError{PathOf(key), "expected an array"};
  }
  return found;
}

const Json& ObjectReader::Object(std::string_view key) {
  const Json& found = Require(key);
  if (!found.is_object()) {
    throw FieldError{PathOf(key), "expected an object"};
  }
  return found;
}

// Checks this object only; nested objects need their own reader and their own Finish call.
void ObjectReader::Finish() const {
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    if (!used_.contains(it.key())) {
      throw FieldError{PathOf(it.key()), "unknown field"};
    }
  }
}

}  // namespace sim::profile
