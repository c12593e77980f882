#pragma once
// The one shape of a fallible operation: a value, or a failure with its kind and the
// text the user reads.
//
// The text is already the user-facing one (operating-system failures written as
// "<description> (os error <n>)", paths in full lossy UTF-8); only the command table
// turns it into an answer, and the page receives the text alone. The kind is for the
// program's own decisions (the command line's exit codes, whether another try may
// help): nobody ever finds it again by reading the text.

#include <concepts>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vpm {

enum class FailureKind {
  other,
  not_signed_in,  // no session, or the server ended it
  unreachable,    // the server, a proxy or a download host could not be reached
  cancelled,      // stopped on request
  busy,           // another run holds what this one needs
  bad_input,      // the arguments or a file given by the user are wrong
};

// The kind as a word, for logs and JSON ("not_signed_in", …).
std::string_view kind_name(FailureKind kind);

struct Error {
  FailureKind kind = FailureKind::other;
  std::string text;

  Error() = default;
  // A text alone is a failure of no particular kind.
  Error(std::string message) : text(std::move(message)) {}  // NOLINT(google-explicit-constructor)
  Error(const char* message) : text(message) {}             // NOLINT(google-explicit-constructor)
  Error(FailureKind of, std::string message) : kind(of), text(std::move(message)) {}

  // The text, where a plain text is wanted.
  operator const std::string&() const { return text; }  // NOLINT(google-explicit-constructor)
  const char* c_str() const { return text.c_str(); }

  friend bool operator==(const Error& error, std::string_view message) { return error.text == message; }
  // Two failures are the same when kind and text are (a template, so that a text
  // compares as a text above and never becomes an Error first).
  template <std::same_as<Error> E>
  friend bool operator==(const E& a, const E& b) {
    return a.kind == b.kind && a.text == b.text;
  }
  friend std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text; }
};

template <class T = void>
using Result = std::expected<T, Error>;

// The failure of any Result, whatever its value type: `return fail("sign in first");`.
// An Error passed on keeps its kind.
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

inline std::unexpected<Error> fail(FailureKind kind, std::string text) {
  return std::unexpected<Error>(Error(kind, std::move(text)));
}

// The same failure with other words around its text: the kind stays.
inline std::unexpected<Error> fail_as(const Error& cause, std::string text) {
  return std::unexpected<Error>(Error(cause.kind, std::move(text)));
}

}  // namespace vpm
