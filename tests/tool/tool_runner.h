// Running build/bin/legacy-video as a child process, as a user or a script
// does, and a scratch folder for what it writes.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tool_test {

struct ToolResult {
  int exitStatus = -1;  // -1: killed by a signal
  std::string out;
  std::string err;

  std::vector<std::string> ErrLines() const;
  // Standard output parsed as JSON; a test failure (and null) if it is not.
  nlohmann::json Json() const;
};

// Runs the tool with `args`; standard input is /dev/null.
ToolResult RunTool(const std::vector<std::string>& args);

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

std::filesystem::path ProfileDir();
// Every shipped profile, sorted by name.
std::vector<std::filesystem::path> ShippedProfiles();

}  // namespace tool_test
