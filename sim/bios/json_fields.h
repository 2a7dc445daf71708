// Typed, range-checked access to the members of a JSON object, naming each
// field by its path ("modes[3].bitsPerPixel") in the error it throws. Every
// member must be asked for: Finish() refuses the ones nobody asked for, so
// a misspelt field is an error rather than a silently missing value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::profile {

// A field that fails its check: where and what.
struct FieldError {
  std::string path;
  std::string message;
};

using Json = nlohmann::json;

// Checks that `value` is an integer (or, with `allowHex`, a "0x" hex string)
// from min to max.
uint64_t ToInteger(const Json& value, const std::string& path, uint64_t min, uint64_t max, bool allowHex);

class ObjectReader {
 public:
  // Throws FieldError when `value` is not an object.
  ObjectReader(const Json& value, std::string path);

  std::string PathOf(std::string_view key) const;
  bool Has(std::string_view key) const;
  const Json& Require(std::string_view key);
  const Json* Optional(std::string_view key);

  uint64_t Integer(std::string_view key, uint64_t min, uint64_t max);
  uint64_t HexInteger(std::string_view key, uint64_t min, uint64_t max);
  uint64_t HexInteger(std::string_view key, uint64_t min, uint64_t max, uint64_t fallback);
  bool Boolean(std::string_view key, std::optional<bool> fallback = std::nullopt);
  // A string of at most maxLength printable ASCII characters.
  std::string Text(std::string_view key, size_t minLength, size_t maxLength,
                   std::optional<std::string> fallback = std::nullopt);
  // One of `choices`; returns its index.
  size_t Choice(std::string_view key, std::initializer_list<std::string_view> choices);
  const Json& Array(std::string_view key);
  const Json& Object(std::string_view key);

  // Throws FieldError for the first member that was never asked for.
  void Finish() const;

 private:
  const Json& value_;
  std::string path_;
  std::set<std::string, std::less<>> used_;
};

// Error text for integer ranges, in decimal or (hex fields) in hex.
std::string RangeText(uint64_t min, uint64_t max, bool hex);

// The path of element `index` of the array at `path`: "modes[3]".
std::string ElementPath(const std::string& path, size_t index);

}  // namespace sim::profile
