// The folder a command writes its pictures into, all or nothing: the files
// go into a temporary folder beside it, which takes the folder's name only
// when everything is written. A command that fails leaves no half output,
// and an earlier output of the tool stays until the new one replaces it.
//
// The folder must be absent, empty, or hold only this tool's pictures, so
// that a mistyped --out never replaces somebody's files.
#pragma once

#include <filesystem>
#include <string>

namespace lvtool {

class OutputDir {
 public:
  // Throws UsageError, naming the folder, when it cannot be the output.
  static void Check(const std::filesystem::path& dir);

  // Creates the temporary folder. Throws InternalError when it cannot.
  explicit OutputDir(std::filesystem::path dir);
  // Removes the temporary folder unless Commit went through.
  ~OutputDir();
  OutputDir(const OutputDir&) = delete;
  OutputDir& operator=(const OutputDir&) = delete;

  // Where a file of the output is written until Commit. A run interrupted
  // by a signal removes the files named so far and the temporary folder.
  std::filesystem::path File(const std::string& name) const;
  const std::filesystem::path& Dir() const { return dir_; }
  // Puts the new folder in place of the old one. Throws InternalError.
  void Commit();

 private:
  std::filesystem::path dir_;
  std::filesystem::path temporary_;
  bool committed_ = false;
};

// Whether `name` is one of the files the run command writes.
bool IsToolPicture(const std::string& name);

}  // namespace lvtool
