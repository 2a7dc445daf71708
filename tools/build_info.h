// Which build of the tool this is: its version and the commit of the
// sources it was built from.
#pragma once

#include <string>

namespace lvtool {

// "0.1.0": the release the driver bindings carry as their Version.
const char* ToolVersion();
// The commit's 12-digit abbreviation with "-modified" when the sources had
// uncommitted changes, or "unknown" for sources outside a git checkout
// (an exported tarball).
const char* BuildCommit();
// "legacy-video 0.1.0 (commit 0123456789ab)", as --version prints it.
std::string VersionText();

}  // namespace lvtool
