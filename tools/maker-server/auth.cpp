#include "auth.hpp"

#include <algorithm>
#include <cctype>

#include "core/text.hpp"
#include "random.hpp"

namespace vpm::maker {

bool is_email_address(const std::string& text) {
  // The cast matters: isspace is undefined for negative values, which a plain char can hold for
  // bytes above 127.
  if (std::ranges::any_of(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; })) {
    return false;
  }
  const auto at = text.find('@');
  if (at == std::string::npos || text.find('@', at + 1) != std::string::npos) return false;
  if (at == 0 || at + 1 == text.size()) return false;
  return text.find('.', at + 1) != std::string::npos;
}

std::expected<std::string, AuthError> Auth::start(const std::string& email) {
  if (!is_email_address(email)) return std::unexpected(AuthError{400, "not an e-mail address"});
  const std::string key = core::ascii_lower(email);
  const auto now = Clock::now();
  const std::lock_guard lock(mutex_);
  auto& times = issued_[key];
  while (!times.empty() && now - times.front() >= code_window) times.pop_front();
  // Times an hour old or more were dropped from the front just above, so this counts the current
  // window. A refused request is not recorded and does not prolong the wait.
  if (static_cast<int>(times.size()) >= codes_per_window) {
    return std::unexpected(AuthError{429, "too many codes: try again in an hour"});
  }
  times.push_back(now);
  PendingCode pending{random_digits(6), now};
  // Overwriting the entry also resets its wrong tries and used flag, and makes the earlier code
  // worthless.
  codes_[key] = pending;
  return pending.code;
}

std::expected<std::pair<std::string, std::string>, AuthError> Auth::verify(const std::string& email,
                                                                           const std::string& code) {
  const std::string key = core::ascii_lower(email);
  const std::lock_guard lock(mutex_);
  auto found = codes_.find(key);
  if (found == codes_.end() || found->second.used || Clock::now() - found->second.issued >= code_lifetime) {
    return std::unexpected(AuthError{400, "no valid code: ask for a new one"});
  }
  auto& pending = found->second;
  // Checked before the comparison, so after five wrong tries even the right code is refused.
  if (pending.wrong >= wrong_tries) {
    return std::unexpected(AuthError{400, "too many wrong codes: ask for a new one"});
  }
  if (code != pending.code) {
    ++pending.wrong;
    return std::unexpected(AuthError{400, "wrong code"});
  }
  // The entry stays in the map, marked as used: a second verify fails, while last_code can still
  // give the code.
  pending.used = true;
  std::string token = random_hex(32);
  tokens_[token] = key;
  return std::pair{token, key};
}

std::string Auth::issue_token(const std::string& email) {
  std::string token = random_hex(32);
  const std::lock_guard lock(mutex_);
  tokens_[token] = core::ascii_lower(email);
  return token;
}

// Tokens carry no expiry time; one stays live until it is revoked or this object goes away.
std::optional<std::string> Auth::session(const std::string& token) const {
  const std::lock_guard lock(mutex_);
  const auto found = tokens_.find(token);
  if (found == tokens_.end()) return std::nullopt;
  return found->second;
}

bool Auth::revoke(const std::string& token) {
  const std::lock_guard lock(mutex_);
  return tokens_.erase(token) > 0;
}

std::optional<std::string> Auth::last_code(const std::string& email) const {
  const std::lock_guard lock(mutex_);
  const auto found = codes_.find(core::ascii_lower(email));
  if (found == codes_.end()) return std::nullopt;
  return found->second.code;
}

}  // namespace vpm::maker
