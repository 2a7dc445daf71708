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
  // The sandbox could not be set up here (no mount namespaces, say): the
  // tool did not run, and `err` says why.
  bool sandboxUnavailable = false;
  // In a sandbox with a tmpfs: what was on it when the tool had ended
  // (paths relative to the mount, sorted).
  std::vector<std::string> leftOnTmpfs;

  std::vector<std::string> ErrLines() const;
  // Standard output parsed as JSON; a test failure (and null) if it is not.
  nlohmann::json Json() const;
};

// Runs the tool with `args`; standard input is /dev/null.
ToolResult RunTool(const std::vector<std::string>& args);

// Another program (edid-decode, say), the same way. `standardOutput`, when
// given, is where its standard output goes instead (/dev/full, say); `out`
// is then empty.
ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& standardOutput = "");

// Writes `bytes` to `path`.
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::filesystem::path& path, const std::string& text);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
// Bytes from lowercase or uppercase hex digits, as the JSON gives them.
std::vector<uint8_t> FromHex(const std::string& hex);

// Where the tool runs when a test needs a file system or a user that the
// test machine does not offer as it is.
struct Sandbox {
  // A tmpfs of `tmpfsBytes` bytes mounted on the folder `tmpfsAt` (read-only
  // when `readOnly`), in a mount namespace of the tool's own, so that the
  // mount ends with the tool; what the tool left on it is listed first.
  // Needs root, or user namespaces.
  std::filesystem::path tmpfsAt;
  size_t tmpfsBytes = 64 * 1024;
  bool readOnly = false;
  // The tool runs as user and group nobody (65534) when the test runs as
  // root, so that file permissions apply to it.
  bool unprivileged = false;
};
ToolResult RunTool(const std::vector<std::string>& args, const Sandbox& sandbox);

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
