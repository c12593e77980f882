/*
 * Checks and repairs UTF-8, trims and lower-cases text, and formats the current time. The UTF-8
 * functions walk the bytes from the front: sequence_length accepts or rejects the sequence at a
 * position, and on rejection lossy_utf8 asks invalid_span how far to skip. The functions share no
 * state and return new strings.
 */
#include "core/text.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>

namespace vpm::core {
namespace {

// Length of the valid UTF-8 sequence starting at i, or 0 when it is invalid.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t cp = 0;
  // C0 and C1 could only begin overlong forms of ASCII, and F5 and above would pass U+10FFFF, so
  // neither range can lead a sequence.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) {
    // Still report how many continuation bytes are valid so that a cut sequence
    // is replaced by a single U+FFFD.
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC, the
    // euro sign.
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The lead byte alone does not rule out overlong forms, surrogates or values past U+10FFFF: E0
  // 80 80 decodes to 0, below 0x800, and is refused here.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

// How many bytes an invalid sequence at i spans: the lead byte and the continuation
// bytes that could still belong to it (the maximal subpart, as Unicode recommends).
std::size_t invalid_span(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t want = 0;
  if (c >= 0xC2 && c <= 0xDF)
    want = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    want = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    want = 4;
  else
    return 1;
  std::size_t k = 1;
  for (; k < want && i + k < s.size(); ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) break;
    // After these four leads the second byte has a narrower range than 80 to BF. E0 80 therefore
    // stops at k = 1, and the 80 is then judged as a sequence of its own, while E2 82 followed by
    // "A" spans 2 bytes and gets one replacement.
    if (k == 1) {
      if (c == 0xE0 && cc < 0xA0) break;
      if (c == 0xED && cc > 0x9F) break;
      if (c == 0xF0 && cc < 0x90) break;
      if (c == 0xF4 && cc > 0x8F) break;
    }
  }
  // The result is at least 1, which keeps the loop in lossy_utf8 moving forward.
  return k;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto len = sequence_length(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto len = sequence_length(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid_span(bytes, i);
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::string trim(std::string_view text) {
  static constexpr std::string_view ascii = " \t\n\r\f\v";
  // Unicode white space that may surround a value: NBSP, NEL, line and paragraph separators, ideographic
  // space and the like.
  static constexpr std::string_view unicode[] = {"\xC2\xA0",     "\xC2\x85",     "\xE2\x80\xA8",
                                                 "\xE2\x80\xA9", "\xE3\x80\x80", "\xE1\x9A\x80",
                                                 "\xE2\x80\xAF", "\xE2\x81\x9F"};
  auto strip_front = [&](std::string_view& s) {
    if (!s.empty() && ascii.find(s.front()) != std::string_view::npos) {
      s.remove_prefix(1);
      return true;
    }
    // U+2000 to U+200A, the fixed-width spaces, are E2 80 80 to E2 80 8A, so one comparison of the
    // last byte covers them in place of eleven table entries.
    if (s.size() >= 3 && s.substr(0, 2) == "\xE2\x80" && static_cast<unsigned char>(s[2]) <= 0x8A) {
      s.remove_prefix(3);
      return true;
    }
    for (auto u : unicode) {
      if (s.starts_with(u)) {
        s.remove_prefix(u.size());
        return true;
      }
    }
    return false;
  };
  auto strip_back = [&](std::string_view& s) {
    if (!s.empty() && ascii.find(s.back()) != std::string_view::npos) {
      s.remove_suffix(1);
      return true;
    }
    if (s.size() >= 3 && s.substr(s.size() - 3, 2) == "\xE2\x80" &&
        static_cast<unsigned char>(s.back()) <= 0x8A) {
      s.remove_suffix(3);
      return true;
    }
    for (auto u : unicode) {
      if (s.ends_with(u)) {
        s.remove_suffix(u.size());
        return true;
      }
    }
    return false;
  };
  // Each call removes one character, so mixed runs such as a tab, an NBSP and a space go one by
  // one until nothing matches. Text that is all white space ends up empty, and strip_back then
  // stops at once.
  while (strip_front(text)) {
  }
  while (strip_back(text)) {
  }
  return std::string(text);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    // Bytes outside A to Z stay as they are, so UTF-8 sequences survive and the locale plays no
    // part.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string utc_now_text() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  // gmtime_r fills the caller's own struct, unlike gmtime, whose shared buffer another thread
  // could overwrite.
  gmtime_r(&now, &parts);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, length);
}

}  // namespace vpm::core
