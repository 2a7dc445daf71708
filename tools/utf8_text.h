// Text that must be UTF-8 (a JSON string) made from bytes that may not be
// (a file name, a string in a video BIOS): each byte that is not part of a
// well-formed UTF-8 character shows as \xNN, a backslash, x and two
// lowercase hex digits, as Python's "backslashreplace" shows it. Valid
// UTF-8 comes back as it is.
#pragma once

#include <string>
#include <string_view>

namespace lvtool {

std::string Utf8OrEscaped(std::string_view text);

}  // namespace lvtool
