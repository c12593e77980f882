#pragma once
// The one shape of a fallible operation: a value, or the text the user reads.
//
// The error is already the user-facing text (operating-system failures written as
// "<description> (os error <n>)", paths in full lossy UTF-8); only the command table
// turns it into an answer.

#include <expected>
#include <string>
#include <utility>

namespace vpm {

using Error = std::string;

template <class T = void>
using Result = std::expected<T, Error>;

// The failure of any Result, whatever its value type: `return fail("sign in first");`
inline std::unexpected<Error> fail(Error text) {
  return std::unexpected<Error>(std::move(text));
}

}  // namespace vpm
