#pragma once
// Sign-in by e-mail code, as the maker's server does it: six-digit codes valid for
// ten minutes, at most five codes an hour per address, five wrong tries per code,
// and random session tokens that logging out revokes.

#include <chrono>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vpm::maker {

struct AuthError {
  int status;
  std::string message;
};

class Auth {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto code_lifetime = std::chrono::minutes(10);
  static constexpr auto code_window = std::chrono::hours(1);
  static constexpr int codes_per_window = 5;
  static constexpr int wrong_tries = 5;

  // Issues a new code for the address (replacing any earlier one) and gives it.
  std::expected<std::string, AuthError> start(const std::string& email);
  // Exchanges a code for a token; gives the token and the address in lower case.
  std::expected<std::pair<std::string, std::string>, AuthError> verify(const std::string& email,
                                                                       const std::string& code);
  // A token for the address without the mail step (test control).
  std::string issue_token(const std::string& email);
  // The address a live token belongs to.
  std::optional<std::string> session(const std::string& token) const;
  bool revoke(const std::string& token);
  // The last code issued to the address, used or not.
  std::optional<std::string> last_code(const std::string& email) const;

 private:
  struct PendingCode {
    std::string code;
    Clock::time_point issued;
    int wrong = 0;
    bool used = false;
  };
  mutable std::mutex mutex_;
  std::map<std::string, PendingCode> codes_;
  std::map<std::string, std::deque<Clock::time_point>> issued_;
  std::map<std::string, std::string> tokens_;
};

// One "@" with text on both sides, a dot in the domain, no white space.
bool is_email_address(const std::string& text);

}  // namespace vpm::maker
