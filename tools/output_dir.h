// The folder a command writes its pictures into (--out DIR), all or
// nothing: the files go into a temporary folder beside it, which takes the
// folder's name only when everything is written. A command that fails
// leaves no half output, and an earlier output of the tool stays until the
// new one replaces it. A symbolic link to a folder is that folder.
//
// The folder must be absent, empty, or hold only the command's own output
// (the names it writes), so that a mistyped --out never replaces
// somebody's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace lvtool {

// Whether `name` is one of the files the run command writes.
bool IsToolOutput(const std::string& name);

// Whether a file name is one the command writes.
using OutputNames = bool (*)(const std::string& name);

class OutputDir {
 public:
  // Checks the folder and creates the temporary one, before anything runs.
  // Throws UsageError, naming the folder as given, when it cannot be the
  // output: . or .., no parent folder, not a folder, files in it that are
  // not `names` (somebody else's), or no way to write there (permissions,
  // a read-only file system).
  explicit OutputDir(std::filesystem::path given, OutputNames names = IsToolOutput);
  // Removes the temporary folder unless Commit went through.
  ~OutputDir();
  OutputDir(const OutputDir&) = delete;
  OutputDir& operator=(const OutputDir&) = delete;

  // Writes a file of the output. Throws InternalError naming it as it will
  // be in the folder.
  void Write(const std::string& name, std::span<const uint8_t> bytes);
  // Where a file of the output that another writer fills (QEMU's logs)
  // goes until Commit.
  std::filesystem::path Reserve(const std::string& name);
  // The folder as given.
  const std::filesystem::path& Given() const { return given_; }
  // Puts the new folder in place of the old one. Throws InternalError.
  void Commit();

 private:
  std::filesystem::path given_;
  std::filesystem::path dir_;  // where the folder is, a symbolic link followed
  std::filesystem::path temporary_;
  int pendingSlot_ = -1;
  bool committed_ = false;
};

}  // namespace lvtool
