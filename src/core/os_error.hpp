#pragma once
// Operating-system failures as the user reads them: "<description> (os error <n>)".

#include <cerrno>
#include <string>
#include <system_error>

namespace vpm::core {

std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& error);

// The text for the current value of errno.
std::string last_os_error_text();

// The current value of errno as an error code.
inline std::error_code last_os_error() {
  return {errno, std::system_category()};
}

}  // namespace vpm::core
