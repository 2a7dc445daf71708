#include "tools/output_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/errors.h"

namespace lvtool {

namespace {

namespace fs = std::filesystem;

const char kTextScreenName[] = "text-after-disconnect.png";

fs::path Normal(fs::path dir) {
  dir = dir.lexically_normal();
  if (!dir.has_filename() && dir.has_parent_path()) {
    dir = dir.parent_path();
  }
  return dir;
}

fs::path ParentOf(const fs::path& dir) { return dir.has_parent_path() ? dir.parent_path() : fs::path("."); }

// A fresh folder beside `dir`: .NAME.TAG-XXXXXX
fs::path MakeBeside(const fs::path& dir, const char* tag) {
  std::string pattern = (ParentOf(dir) / ("." + dir.filename().string() + "." + tag + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw InternalError(dir.string() + ": cannot create a folder beside it: " + std::strerror(errno));
  }
  // mkdtemp makes the folder private; the output gets what the user's
  // umask gives any new folder.
  mode_t mask = umask(0);
  umask(mask);
  std::error_code ignored;
  fs::permissions(buffer.data(), static_cast<fs::perms>(0777 & ~mask), ignored);
  return fs::path(buffer.data());
}

// What an interrupted run (Ctrl-C, a kill) must take away: the temporary
// folder and the files written into it so far. Kept as plain strings so
// that the signal handler needs nothing but unlink and rmdir.
struct PendingOutput {
  static constexpr size_t kMaxFiles = 256;
  static constexpr size_t kMaxPath = 4096;
  char folder[kMaxPath] = {};
  char files[kMaxFiles][kMaxPath] = {};
  volatile sig_atomic_t fileCount = 0;
  volatile sig_atomic_t active = 0;
};

PendingOutput& Pending() {
  static PendingOutput pending;
  return pending;
}

void CopyPath(char* to, const std::string& from) {
  size_t length = std::min(from.size(), PendingOutput::kMaxPath - 1);
  std::memcpy(to, from.data(), length);
  to[length] = '\0';
}

extern "C" void RemovePendingOutput(int signal) {
  PendingOutput& pending = Pending();
  if (pending.active) {
    for (sig_atomic_t i = 0; i < pending.fileCount; i++) {
      unlink(pending.files[i]);
    }
    rmdir(pending.folder);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void Track(const fs::path& temporary) {
  PendingOutput& pending = Pending();
  pending.active = 0;
  pending.fileCount = 0;
  CopyPath(pending.folder, temporary.string());
  pending.active = 1;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    std::signal(signal, RemovePendingOutput);
  }
}

void TrackFile(const fs::path& file) {
  PendingOutput& pending = Pending();
  if (pending.active && pending.fileCount < static_cast<sig_atomic_t>(PendingOutput::kMaxFiles)) {
    CopyPath(pending.files[pending.fileCount], file.string());
    pending.fileCount = pending.fileCount + 1;
  }
}

void Untrack() { Pending().active = 0; }

}  // namespace

bool IsToolPicture(const std::string& name) {
  static const std::regex kModePicture(R"(mode-[0-9]+-[0-9]+x[0-9]+x[0-9]+\.png)");
  return name == kTextScreenName || std::regex_match(name, kModePicture);
}

void OutputDir::Check(const fs::path& given) {
  fs::path dir = Normal(given);
  std::error_code error;
  fs::path parent = ParentOf(dir);
  if (dir.filename() == "." || dir.filename() == "..") {
    throw UsageError("--out " + given.string() + ": name the folder to write, not . or ..");
  }
  if (!fs::is_directory(parent, error)) {
    throw UsageError("--out " + given.string() + ": the folder " + parent.string() + " does not exist");
  }
  fs::file_status status = fs::symlink_status(dir, error);
  if (!fs::exists(status)) {
    return;
  }
  if (!fs::is_directory(status)) {
    throw UsageError("--out " + given.string() + ": exists and is not a folder");
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    if (!entry.is_regular_file() || !IsToolPicture(entry.path().filename().string())) {
      throw UsageError("--out " + given.string() + ": holds files that this tool did not write (" +
                       entry.path().filename().string() + ")");
    }
  }
  if (error) {
    throw UsageError("--out " + given.string() + ": cannot be read: " + error.message());
  }
}

OutputDir::OutputDir(fs::path dir) : dir_(Normal(std::move(dir))), temporary_(MakeBeside(dir_, "tmp")) {
  Track(temporary_);
}

std::filesystem::path OutputDir::File(const std::string& name) const {
  fs::path file = temporary_ / name;
  TrackFile(file);
  return file;
}

OutputDir::~OutputDir() {
  Untrack();
  if (!committed_) {
    std::error_code ignored;
    fs::remove_all(temporary_, ignored);
  }
}

void OutputDir::Commit() {
  std::error_code error;
  if (fs::exists(fs::symlink_status(dir_, error))) {
    // The old output moves aside first, so that a failure here leaves it
    // as it was.
    fs::path old = MakeBeside(dir_, "old");
    fs::remove(old, error);
    fs::rename(dir_, old, error);
    if (error) {
      throw InternalError(dir_.string() + ": cannot replace it: " + error.message());
    }
    fs::rename(temporary_, dir_, error);
    if (error) {
      std::string why = error.message();
      fs::rename(old, dir_, error);
      throw InternalError(dir_.string() + ": cannot put the new pictures in place: " + why);
    }
    fs::remove_all(old, error);
  } else {
    fs::rename(temporary_, dir_, error);
    if (error) {
      throw InternalError(dir_.string() + ": cannot put the pictures in place: " + error.message());
    }
  }
  Untrack();
  committed_ = true;
}

}  // namespace lvtool
