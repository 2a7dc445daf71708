/*
 * Saves the JSON in a scratch file and has a Python checker validate it in a process of its own;
 * any exit status but 0 fails the test with the checker's output.
 */
#include "tests/tool/schema_check.h"

#include <gtest/gtest.h>

#include "tests/tool/tool_runner.h"

namespace tool_test {

void ExpectSchemaValid(const std::string& json) {
  ScratchDir scratch;
  WriteText(scratch / "report.json", json);
  ToolResult valid = RunProgram("/usr/bin/python3", {LEGACY_VIDEO_SCHEMA_CHECK, "--schema", LEGACY_VIDEO_SCHEMA,
                                                     "--validate", (scratch / "report.json").string()});
  EXPECT_EQ(valid.exitStatus, 0) << valid.out << valid.err;
}

}  // namespace tool_test
