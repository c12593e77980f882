/*
 * Gives each failure kind a word spelled like its enumerator; the return after the switch catches
 * a value that is none of them.
 */
#include "core/result.hpp"

namespace vpm {

std::string_view kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::other:
      return "other";
    case FailureKind::not_signed_in:
      return "not_signed_in";
    case FailureKind::unreachable:
      return "unreachable";
    case FailureKind::cancelled:
      return "cancelled";
    case FailureKind::busy:
      return "busy";
    case FailureKind::bad_input:
      return "bad_input";
  }
  return "other";
}

}  // namespace vpm
