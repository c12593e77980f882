#include "core/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace vpm::core {

std::string os_error_text(int errnum) {
  char buffer[256];
  // The GNU variant returns a pointer that may or may not be the buffer.
  const char* description = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::string last_os_error_text() {
  return os_error_text(errno);
}

}  // namespace vpm::core
