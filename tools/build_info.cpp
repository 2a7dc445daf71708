/*
 * Hands out the release and commit strings fixed at build time, and joins them into one line of
 * text.
 */
#include "tools/build_info.h"

#include "build_commit.h"  // generated at build time by cmake/build_commit.cmake
#include "release.h"

namespace lvtool {

const char* ToolVersion() { return LEGACY_VIDEO_RELEASE_TEXT; }

const char* BuildCommit() { return LEGACY_VIDEO_BUILD_COMMIT; }

std::string VersionText() {
  // A std::string, so that == below compares text, not pointers.
  std::string commit = BuildCommit();
  return std::string("legacy-video ") + ToolVersion() + " (commit " +
         (commit == "unknown" ? "unknown: not built from a git checkout" : commit) + ")";
}

}  // namespace lvtool
