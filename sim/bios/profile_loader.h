// Card profiles (profiles/*.json) to CardProfile. A profile is taken whole
// or not at all: any syntax error, missing, mistyped, unknown or
// out-of-range field refuses it with one line naming the file and the
// field ("default.json: field 'modes[3].bitsPerPixel': expected an integer
// from 1 to 32"), syntax errors with line and column ("default.json:12:7:
// ..."). docs/profiles.md describes every field.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/bios/card_profile.h"

namespace sim {

class ProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ProfileError. The message names the file by `path` as given.
CardProfile LoadProfile(const std::filesystem::path& path);
// The same for profile text already in memory; `sourceName` stands for the
// file in messages and in CardProfile::source.
CardProfile ParseProfile(std::string_view text, const std::string& sourceName);
// The default card, compiled in from profiles/default.json.
const CardProfile& DefaultProfile();

}  // namespace sim
