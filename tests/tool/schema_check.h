// A JSON document the tool printed, against docs/legacy-video.schema.json
// (tests/tool/check_json_schema.py --validate, with Debian's
// python3-jsonschema): a test failure naming what does not fit.
#pragma once

#include <string>

namespace tool_test {

void ExpectSchemaValid(const std::string& json);

}  // namespace tool_test
