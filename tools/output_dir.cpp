/*
 * Builds a command's output in a hidden temporary folder and puts it in place by renaming. The
 * constructor checks the target and makes the temporary folder, Write and Reserve place files in
 * it, and Commit gives it the final name; without a completed Commit the destructor deletes it.
 * The temporary folder shares the target's parent, which lets a plain rename move it.
 */
#include "tools/output_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <vector>

#include "tools/errors.h"
#include "tools/output_file.h"
#include "tools/pending_removal.h"

namespace lvtool {

namespace {

namespace fs = std::filesystem;

const char kTextScreenName[] = "text-after-disconnect.png";
const char kEdidName[] = "edid.bin";

fs::path Normal(fs::path dir) {
  dir = dir.lexically_normal();
  // "out/" has an empty file name, and its parent path is "out". Left as it is, ParentOf would
  // return the folder itself.
  if (!dir.has_filename() && dir.has_parent_path()) {
    dir = dir.parent_path();
  }
  return dir;
}

fs::path ParentOf(const fs::path& dir) { return dir.has_parent_path() ? dir.parent_path() : fs::path("."); }

// A fresh folder beside `dir`: .NAME.TAG-XXXXXX, or nothing with errno set.
std::optional<fs::path> MakeBeside(const fs::path& dir, const char* tag) {
  std::string pattern = TemporaryPatternBeside(ParentOf(dir), dir.filename(), tag);
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    return std::nullopt;
  }
  // mkdtemp makes the folder private; the output gets what the user's
  // umask gives any new folder.
  mode_t mask = umask(0);
  umask(mask);
  std::error_code ignored;
  fs::permissions(buffer.data(), static_cast<fs::perms>(0777 & ~mask), ignored);
  return fs::path(buffer.data());
}

// The folder the output goes to: `given`, or where a symbolic link points.
// Throws UsageError when it cannot be the output.
fs::path CheckedFolder(const fs::path& given, OutputNames names) {
  const std::string named = "--out " + given.string();
  fs::path dir = Normal(given);
  // Tested after normalising, so "a/.." is refused too: it has become ".".
  if (dir.filename() == "." || dir.filename() == "..") {
    throw UsageError(named + ": name the folder to write, not . or ..");
  }
  std::error_code error;
  // symlink_status looks at the link itself; status would already have followed it.
  fs::file_status status = fs::symlink_status(dir, error);
  if (fs::is_symlink(status)) {
    if (!fs::is_directory(fs::status(dir, error))) {
      throw UsageError(named + ": a symbolic link to something that is not a folder");
    }
    // From here on the real folder is meant, so Commit renames that one and the link survives.
    dir = fs::canonical(dir, error);
    status = fs::status(dir, error);
  }
  fs::path parent = ParentOf(dir);
  if (!fs::is_directory(parent, error)) {
    throw UsageError(named + ": the folder " + parent.string() + " does not exist");
  }
  if (!fs::exists(status)) {
    return dir;
  }
  if (!fs::is_directory(status)) {
    throw UsageError(named + ": exists and is not a folder");
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    std::error_code kind;
    if (!entry.is_regular_file(kind) || !names(entry.path().filename().string())) {
      throw UsageError(named + ": holds files that this command did not write (" + entry.path().filename().string() +
                       ")");
    }
  }
  // A folder that cannot be opened yields an end iterator and skips the loop. Without this check
  // it would pass as empty.
  if (error) {
    throw UsageError(named + ": cannot be read: " + error.message());
  }
  return dir;
}

}  // namespace

bool IsToolOutput(const std::string& name) {
  // The whole name must match: mode-03-1024x768x32.png does, and so does
  // mode-03-1024x768x32-2.png.
  static const std::regex kModePicture(R"(mode-[0-9]+-[0-9]+x[0-9]+x[0-9]+(-[0-9]+)?\.png)");
  return name == kTextScreenName || name == kEdidName || std::regex_match(name, kModePicture);
}

// given_ is declared before dir_ and so is initialised first; dir_ must read given_, as `given`
// has been moved from.
OutputDir::OutputDir(fs::path given, OutputNames names) : given_(std::move(given)), dir_(CheckedFolder(given_, names)) {
  SignalsHeld held;
  std::optional<fs::path> temporary = MakeBeside(dir_, "tmp");
  if (!temporary) {
    // Saved at once, because fs::exists below may change errno.
    const int error = errno;
    std::error_code ignored;
    const char* verb = fs::exists(dir_, ignored) ? "cannot be replaced" : "cannot be created";
    throw UsageError("--out " + given_.string() + ": " + verb + ": " + std::strerror(error));
  }
  temporary_ = *temporary;
  pendingSlot_ = RemoveOnSignal(temporary_, true);
}

void OutputDir::Write(const std::string& name, std::span<const uint8_t> bytes) {
  fs::path file = temporary_ / name;
  // Registered before the file is created, so no part of the writing goes unregistered.
  RemoveOnSignal(file, false);
  WriteFileBytes(file, bytes, (given_ / name).string());
}

fs::path OutputDir::Reserve(const std::string& name) {
  fs::path file = temporary_ / name;
  RemoveOnSignal(file, false);
  return file;
}

OutputDir::~OutputDir() {
  SignalsHeld held;
  if (!committed_) {
    std::error_code ignored;
    // The overload with an error code is used because a destructor must not throw.
    fs::remove_all(temporary_, ignored);
    Forget(pendingSlot_);
  }
}

void OutputDir::Commit() {
  SignalsHeld held;
  std::error_code error;
  const std::string named = given_.string();
  if (fs::exists(fs::symlink_status(dir_, error))) {
    // The old output moves aside first, so that a failure here leaves it
    // as it was.
    std::optional<fs::path> old = MakeBeside(dir_, "old");
    if (!old) {
      const int why = errno;
      throw InternalError(named + ": cannot replace it: " + std::strerror(why));
    }
    // MakeBeside serves here to find an unused name; its empty folder makes way for the old
    // output.
    fs::remove(*old, error);
    fs::rename(dir_, *old, error);
    if (error) {
      throw InternalError(named + ": cannot replace it: " + error.message());
    }
    fs::rename(temporary_, dir_, error);
    if (error) {
      // Keeps the reason, since the rename that restores the old output overwrites `error`.
      std::string why = error.message();
      fs::rename(*old, dir_, error);
      throw InternalError(named + ": cannot put the new output in place: " + why);
    }
    // The new output is already in place, so a failure to delete the old one does not fail the
    // command.
    fs::remove_all(*old, error);
  } else {
    fs::rename(temporary_, dir_, error);
    if (error) {
      throw InternalError(named + ": cannot put the output in place: " + error.message());
    }
  }
  Forget(pendingSlot_);
  // Set last: a throw further up leaves it false, and the destructor then removes the temporary
  // folder.
  committed_ = true;
}

}  // namespace lvtool
