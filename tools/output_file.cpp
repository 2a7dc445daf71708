#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/errors.h"
#include "tools/pending_removal.h"

namespace lvtool {

namespace {

namespace fs = std::filesystem;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  // Closes it, and returns the error close reported (0 for none).
  int Close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string Cannot(const std::string& shown, int error) { return shown + ": cannot write: " + std::strerror(error); }

void WriteAll(int fd, std::span<const uint8_t> bytes, const std::string& shown) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      throw InternalError(Cannot(shown, written < 0 ? errno : ENOSPC));
    }
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
}

}  // namespace

// Appended piece by piece: a name put in front of a string temporary
// ("." + name) makes GCC 12 at -O3 warn of an overlapping copy that cannot
// happen (-Wrestrict).
std::string TemporaryPatternBeside(const fs::path& folder, const fs::path& name, std::string_view tag) {
  std::string hidden;
  hidden.append(".").append(name.string()).append(".").append(tag).append("-XXXXXX");
  return (folder / hidden).string();
}

void WriteFileBytes(const fs::path& path, std::span<const uint8_t> bytes, const std::string& shown) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Get() < 0) {
    throw InternalError(Cannot(shown, errno));
  }
  WriteAll(fd.Get(), bytes, shown);
  if (int error = fd.Close()) {
    throw InternalError(Cannot(shown, error));
  }
}

OutputFile::OutputFile(std::string option, fs::path file)
    : option_(std::move(option)), given_(std::move(file)), file_(given_) {
  const std::string named = option_ + " " + given_.string();
  std::error_code error;
  // A symbolic link stays one: the file it points to is written.
  if (fs::is_symlink(fs::symlink_status(file_, error)) && fs::exists(file_, error)) {
    file_ = fs::canonical(file_, error);
  }
  fs::file_status status = fs::status(file_, error);
  if (fs::is_directory(status)) {
    throw UsageError(named + ": is a folder; name the file to write");
  }
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    return;  // a device or a FIFO: written as it is
  }
  fs::path folder = file_.has_parent_path() ? file_.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, error)) {
    throw UsageError(named + ": the folder " + folder.string() + " does not exist");
  }
  std::string pattern = TemporaryPatternBeside(folder, file_.filename(), "tmp");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  SignalsHeld held;
  int fd = mkstemp(buffer.data());
  if (fd < 0) {
    throw UsageError(named + ": cannot be written: " + std::strerror(errno));
  }
  ::close(fd);
  temporary_ = buffer.data();
  pendingSlot_ = RemoveOnSignal(temporary_, false);
}

OutputFile::~OutputFile() {
  SignalsHeld held;
  if (!temporary_.empty()) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    Forget(pendingSlot_);
  }
}

void OutputFile::Commit(std::span<const uint8_t> bytes) {
  if (temporary_.empty()) {
    WriteFileBytes(file_, bytes, given_.string());
    return;
  }
  WriteFileBytes(temporary_, bytes, given_.string());
  // A new file gets what the user's umask gives any file; mkstemp made it
  // private.
  mode_t mask = umask(0);
  umask(mask);
  std::error_code error;
  fs::permissions(temporary_, static_cast<fs::perms>(0666 & ~mask), error);
  SignalsHeld held;
  fs::rename(temporary_, file_, error);
  if (error) {
    throw InternalError(given_.string() + ": cannot put it in place: " + error.message());
  }
  Forget(pendingSlot_);
  temporary_.clear();
}

}  // namespace lvtool
