/*
 * Sorts libcurl's failure codes into a few words and decides from them what is worth another try.
 * The two transport predicates compare those words, so moving a code to another case changes both
 * the failure text and the retrying. Retries separately keeps the count and the next pause for one
 * exchange.
 */
#include "core/retry.hpp"

#include "core/limits.hpp"

namespace vpm::core {

std::string_view transport_failure_word(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "bad address";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "name resolution";
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
      return "connect";
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
      return "tls";
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return "read";
    default:
      return "request";
  }
}

bool transient_transport(CURLcode code) {
  const auto word = transport_failure_word(code);
  return word == "connect" || word == "timeout" || word == "read";
}

bool unreachable_transport(CURLcode code) {
  const auto word = transport_failure_word(code);
  // Leaves out "bad address" and "request", the word for codes the switch does not list.
  return transient_transport(code) || word == "name resolution" || word == "tls";
}

bool transient_status(long status) {
  return status == 502 || status == 503 || status == 504;
}

Retries::Retries() : attempts_(limits().attempts), pause_(limits().retry_pause) {}

std::optional<std::chrono::milliseconds> Retries::pause_before_next(
    std::optional<SteadyClock::time_point> deadline) {
  // tries_ starts at 1 for the try already made: with 3 attempts and a 200 ms pause, the calls
  // give 200, 400, then nothing.
  if (tries_ >= attempts_) return std::nullopt;
  if (deadline && SteadyClock::now() + pause_ >= *deadline) return std::nullopt;
  ++tries_;
  const auto pause = pause_;
  pause_ *= 2;
  return pause;
}

}  // namespace vpm::core
