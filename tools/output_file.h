// Writing the tool's output files, with errors that name the file and say
// what the system said ("No space left on device").
//
// OutputFile is one file, all or nothing (--edid-out FILE): the bytes go
// into a temporary file beside it, which takes its name only once they are
// all written. A path that is not a regular file (a FIFO, /dev/stdout) is
// written as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace lvtool {

// Writes `bytes` to `path` (created or truncated). Throws InternalError
// naming `shown` (the name the user knows the file by) and the system's
// reason.
void WriteFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes, const std::string& shown);

// The mkstemp/mkdtemp pattern of a hidden temporary beside `name` in
// `folder`: FOLDER/.NAME.TAG-XXXXXX.
std::string TemporaryPatternBeside(const std::filesystem::path& folder, const std::filesystem::path& name,
                                   std::string_view tag);

class OutputFile {
 public:
  // Checks that the file can be written (its folder exists, it is no
  // folder, a temporary file can be made beside it) before anything runs.
  // Throws UsageError naming `option` and the file otherwise.
  OutputFile(std::string option, std::filesystem::path file);
  // Removes the temporary file unless Commit went through.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes the file. Throws InternalError naming it.
  void Commit(std::span<const uint8_t> bytes);
  // The file as given.
  const std::filesystem::path& Path() const { return given_; }

 private:
  std::string option_;
  std::filesystem::path given_;
  std::filesystem::path file_;       // a symbolic link followed
  std::filesystem::path temporary_;  // empty for a file written in place
  int pendingSlot_ = -1;
};

}  // namespace lvtool
