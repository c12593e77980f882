#pragma once
// The server's console: whole lines, flushed at once, so a parent process that
// reads the output (the tests' fixture) sees each line as soon as it is printed.

#include <string_view>

namespace vpm::maker {

void say(std::string_view line);

}  // namespace vpm::maker
