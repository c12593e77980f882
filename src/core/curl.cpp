/*
 * Wraps libcurl's handle and header list so that they are freed with their owners. The constructor
 * runs the global setup before making its handle; set_common_options must then register the error
 * buffer before perform, or failure_text has only the generic text to give.
 */
#include "core/curl.hpp"

#include <mutex>

namespace vpm::core {

void curl_global_setup() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy::CurlEasy() : error_(std::make_unique<char[]>(CURL_ERROR_SIZE)) {
  curl_global_setup();
  handle_.reset(curl_easy_init());
}

CURLcode CurlEasy::perform() noexcept {
  // Tested before the buffer is touched, because a moved-from holder has neither handle nor
  // buffer.
  if (!handle_) return CURLE_FAILED_INIT;
  error_[0] = '\0';
  return curl_easy_perform(handle_.get());
}

std::string CurlEasy::failure_text(CURLcode code) const {
  if (error_ && error_[0] != '\0') return error_.get();
  return curl_easy_strerror(code);
}

bool CurlHeaders::append(const std::string& line) {
  curl_slist* grown = curl_slist_append(list_.get(), line.c_str());
  if (grown == nullptr) return false;
  // The list's head stays the same once it has one; the first line makes the head.
  (void)list_.release();
  // Without the release above, reset would free the old list, which grown still contains.
  list_.reset(grown);
  return true;
}

void set_common_options(CurlEasy& easy) {
  CURL* handle = easy.get();
  if (handle == nullptr) return;
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, easy.error_buffer());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

}  // namespace vpm::core
