// Standard output, checked: a report that cannot be written (a full disk,
// /dev/full, a closed descriptor) is a failure of the command, not a
// silent success with an empty file. A reader that has gone away (a pipe
// into head) ends the tool by SIGPIPE, as it ends any Unix tool.
#pragma once

#include <string_view>

namespace lvtool {

// Writes all of `text`. Throws InternalError "standard output: REASON".
void WriteStandardOutput(std::string_view text);

}  // namespace lvtool
