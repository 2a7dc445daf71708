/*
 * Runs the tool, or another program, as a child process whose output goes to files in a scratch
 * folder, and gathers exit status and texts in a ToolResult. A plain run is one posix_spawn. A
 * sandboxed run forks twice: the outer child sets up the mount namespace and the tmpfs, the inner
 * one drops its privileges and becomes the tool. The outer child then lists the tmpfs into a file,
 * because the mount is visible in its namespace only, and the test process reads that list back.
 * The remaining helpers manage scratch folders and test files.
 */
#include "tests/tool/tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tool_test {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string; the sandboxed run relies on this when no
// list of left files was written.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// A newline at the end adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> ToolResult::ErrLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Parses without exceptions. Output that is not JSON is recorded as a failure with its first 400
// characters, and the caller gets a null value.
nlohmann::json ToolResult::Json() const {
  nlohmann::json json = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(json.is_discarded()) << "standard output is not JSON:\n" << out.substr(0, 400);
  return json.is_discarded() ? nlohmann::json() : json;
}

namespace {

// A tool could exit with this status too, so the result also looks for the "sandbox: " prefix on
// standard error.
constexpr int kSandboxUnavailable = 125;
constexpr uid_t kNobody = 65534;

// Reads errno, so it has to follow the failed call directly. write and _exit bypass the stdio
// buffers and exit handlers that the forked child inherited from the test process.
[[noreturn]] void SandboxFails(const std::string& what) {
  std::string line = "sandbox: " + what + ": " + std::strerror(errno) + "\n";
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  _exit(kSandboxUnavailable);
}

bool WriteProcFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) {
    return false;
  }
  // One write for the whole text, as the kernel accepts an id map only once; a short write counts
  // as failure.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// In the child, before exec: its own mount namespace (as root, or as
// root of a user namespace of its own) with the tmpfs mounted.
void EnterNamespace(const Sandbox& sandbox) {
  if (!sandbox.tmpfsAt.empty()) {
    if (unshare(CLONE_NEWNS) != 0) {
      // Read before unshare: inside the new user namespace the ids are unmapped and would no
      // longer be the real ones.
      uid_t uid = getuid();
      gid_t gid = getgid();
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        SandboxFails("no mount namespace");
      }
      // The order matters: without privileges the kernel refuses a gid_map until setgroups is
      // denied. The map "0 1000 1" makes user 1000 outside root inside, for that single id.
      if (!WriteProcFile("/proc/self/setgroups", "deny") ||
          !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        SandboxFails("no user namespace");
      }
    }
    // Otherwise the tmpfs could propagate to the mount namespace this one was copied from.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      SandboxFails("cannot make the mounts private");
    }
    std::string options = "size=" + std::to_string(sandbox.tmpfsBytes);
    unsigned long flags = sandbox.readOnly ? MS_RDONLY : 0;
    if (mount("tmpfs", sandbox.tmpfsAt.c_str(), "tmpfs", flags, options.c_str()) != 0) {
      SandboxFails("cannot mount a tmpfs on " + sandbox.tmpfsAt.string());
    }
  }
}

// Groups go first, since after setuid the process may no longer change them. In a user namespace
// of its own the process also counts as root, but setgroups is denied there, so the run ends as a
// sandbox failure.
void DropPrivileges(const Sandbox& sandbox) {
  if (sandbox.unprivileged && geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      SandboxFails("cannot become nobody");
    }
  }
}

// The sandbox's process: the namespace, then the tool in it, then the list
// of what the tool left on the tmpfs.
[[noreturn]] void RunSandboxed(const Sandbox& sandbox, const std::string& program, char** argv,
                               const std::string& leftPath) {
  EnterNamespace(sandbox);
  // A second process, because exec replaces the one that calls it and somebody must remain in the
  // namespace to list the tmpfs.
  pid_t tool = fork();
  if (tool == 0) {
    // Only after the mounting, which needs the privileges given up here.
    DropPrivileges(sandbox);
    execve(program.c_str(), argv, environ);
    SandboxFails("cannot run " + program);
  }
  int status = 0;
  waitpid(tool, &status, 0);
  if (!sandbox.tmpfsAt.empty()) {
    std::ofstream left(leftPath);
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sandbox.tmpfsAt, error)) {
      left << fs::relative(entry.path(), sandbox.tmpfsAt).string() << "\n";
    }
  }
  // A tool killed by a signal is reported as 128 plus its number, so signal 9 gives 137.
  // RunProgram gives -1 in that case.
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// The program's name and its arguments, and the argv that points into them.
std::vector<std::string> Words(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// The pointers lead into the strings of words, which must stay alive and unchanged until the
// program has started. exec needs the null at the end.
std::vector<char*> Argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& args) { return RunTool(args, Sandbox{}); }

// With standardOutput given, the program writes to that path and the result's out stays empty. The
// program must be a path, as posix_spawn does not search PATH.
ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& standardOutput) {
  ScratchDir streams;
  std::string outPath = standardOutput.empty() ? (streams / "stdout").string() : standardOutput;
  std::string errPath = (streams / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words = Words(program, args);
  std::vector<char*> argv = Argv(words);
  ToolResult result;
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and need not set errno.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = standardOutput.empty() ? ReadFile(outPath) : "";
  result.err = ReadFile(errPath);
  return result;
}

ToolResult RunTool(const std::vector<std::string>& args, const Sandbox& sandbox) {
  if (sandbox.tmpfsAt.empty() && !sandbox.unprivileged) return RunProgram(LEGACY_VIDEO_TOOL, args);
  ScratchDir streams;
  std::string outPath = (streams / "stdout").string();
  std::string errPath = (streams / "stderr").string();
  std::vector<std::string> words = Words(LEGACY_VIDEO_TOOL, args);
  std::vector<char*> argv = Argv(words);
  // The streams' files belong to the test's user; the tool may run as
  // another.
  for (const std::string& path : {outPath, errPath}) {
    // The umask trims the mode given to open, so fchmod sets it again in full.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    fchmod(fd, 0666);
    close(fd);
  }
  // mkdtemp makes the folder accessible to its owner only, and another user has to get through it.
  fs::permissions(streams.Path(), fs::perms::all);
  // Nobody may not reach the build folder (a checkout under /root, say):
  // a copy of the tool beside the streams is reachable.
  std::string program = LEGACY_VIDEO_TOOL;
  if (sandbox.unprivileged) {
    program = (streams / "legacy-video").string();
    fs::copy_file(LEGACY_VIDEO_TOOL, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  }
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Does not return, so the child never runs the test code below.
    RunSandboxed(sandbox, program, argv.data(), (streams / "left").string());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ToolResult result;
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  result.sandboxUnavailable = result.exitStatus == kSandboxUnavailable && result.err.rfind("sandbox: ", 0) == 0;
  std::istringstream left(ReadFile(streams / "left"));
  for (std::string line; std::getline(left, line);) {
    result.leftOnTmpfs.push_back(line);
  }
  std::sort(result.leftOnTmpfs.begin(), result.leftOnTmpfs.end());
  return result;
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "legacy-video-test-XXXXXX").string();
  // Replaces the X characters in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a scratch folder");
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Errors are dropped because a destructor must not throw.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::Names() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two digits make a byte: "0aff" gives 0x0A, 0xFF. An odd last digit is ignored, and a pair that
// does not start as a number makes stoul throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

fs::path ProfileDir() { return LEGACY_VIDEO_PROFILE_DIR; }

std::vector<fs::path> ShippedProfiles() {
  std::vector<fs::path> profiles;
  for (const fs::directory_entry& entry : fs::directory_iterator(ProfileDir())) {
    if (entry.path().extension() == ".json") {
      profiles.push_back(entry.path());
    }
  }
  // Sorted, so that tests meet the profiles in the same order on every file system.
  std::sort(profiles.begin(), profiles.end());
  return profiles;
}

}  // namespace tool_test
