/*
 * Parses JSON while a callback follows the nesting in a stack of frames, so that a repeated key
 * can be reported with its full path. Each object frame remembers the keys it has seen, and each
 * array frame counts its finished elements. Library parse errors are converted to SyntaxError; the
 * FieldError thrown for a repeated key passes through unchanged.
 */
#include "sim/bios/profile_json.h"

#include <algorithm>
#include <set>
#include <vector>

namespace sim::profile {
namespace {

// Where the parser is: one frame per open object or array.
struct Frame {
  bool object = false;
  size_t index = 0;  // arrays: the element being read
  std::string key;   // objects: the member being read
  std::set<std::string> seen;
};

// The innermost frame is left out because `key` stands for its member. With frames for member
// "modes", element 1 and an open object, key "width" gives "modes[1].width".
std::string PathOf(const std::vector<Frame>& frames, const std::string& key) {
  std::string path;
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    const Frame& frame = frames[i];
    path = frame.object ? (path.empty() ? frame.key : path + "." + frame.key) : ElementPath(path, frame.index);
  }
  return path.empty() ? key : path + "." + key;
}

SyntaxError ToSyntaxError(std::string_view text, const Json::parse_error& error) {
  // `byte` counts the characters read, the offending one included.
  size_t offset = std::min<size_t>(error.byte == 0 ? 0 : error.byte - 1, text.size());
  std::string_view before = text.substr(0, offset);
  SyntaxError result;
  result.line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  size_t lineStart = before.rfind('\n');
  result.column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
  // The library's text starts with its own id and position; keep the rest.
  std::string what = error.what();
  size_t column = what.find("column ");
  // Searching from "column " finds the colon that ends the position; if either is absent, the
  // whole text is kept.
  size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
  result.message = colon == std::string::npos ? what : what.substr(colon + 2);
  if (offset < text.size() && text[offset] == '/') {
    result.message = "a comment, which JSON does not have";
  }
  return result;
}

}  // namespace

Json ParseProfileJson(std::string_view text) {
  std::vector<Frame> frames;
  auto track = [&frames](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: frames.emplace_back().object = true; break;
      case Json::parse_event_t::array_start: frames.emplace_back(); break;
      case Json::parse_event_t::key: {
        std::string key = parsed.get<std::string>();
        // The set belongs to one object, so sibling objects may use the same key.
        if (!frames.back().seen.insert(key).second) {
          throw FieldError{PathOf(frames, key), "given twice"};
        }
        frames.back().key = key;
        break;
      }
      case Json::parse_event_t::object_end:
      // The closed frame must go first, so that the step below counts the finished container as an
      // element of its parent array.
      case Json::parse_event_t::array_end: frames.pop_back(); [[fallthrough]];
      case Json::parse_event_t::value:
        if (!frames.empty() && !frames.back().object) {
          ++frames.back().index;
        }
        break;
    }
    return true;
  };
  try {
    // `true` makes failures throw and `false` makes comments a syntax error.
    return Json::parse(text.begin(), text.end(), track, true, false);
  } catch (const Json::parse_error& error) {
    throw ToSyntaxError(text, error);
  }
}

}  // namespace sim::profile
