/*
 * Turns a failure's kind into the run's exit code, and keeps the more serious of two codes by a
 * private ranking.
 */
#include "cli/exit_codes.hpp"

namespace vpm::cli {
namespace {

int weight(int code) {
  switch (code) {
    case kDone:
      return 0;
    case kSomeFailed:
      return 1;
    case kInterrupted:
      return 3;
    default:
      return 2;
  }
}

}  // namespace

int exit_code_for(const Error& error, bool interrupted) {
  switch (error.kind) {
    case FailureKind::not_signed_in:
      return kNotSignedIn;
    case FailureKind::unreachable:
      return kUnreachable;
    case FailureKind::busy:
      return kBusy;
    case FailureKind::bad_input:
      return kUsage;
    case FailureKind::cancelled:
      return interrupted ? kInterrupted : kSomeFailed;
    case FailureKind::other:
      return kSomeFailed;
  }
  return kSomeFailed;
}

// On a tie the first code stays: kBusy and kUsage both weigh 2, so (kBusy, kUsage) gives kBusy.
int more_telling(int a, int b) {
  return weight(b) > weight(a) ? b : a;
}

}  // namespace vpm::cli
