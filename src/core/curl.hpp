#pragma once
// libcurl handles owned like unique_ptr, and the options every transfer of the
// program shares. Each caller adds the options of its own kind of transfer.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace vpm::core {

// Sets libcurl's global state up once for the process, whichever thread comes first;
// libcurl requires it before any handle is made.
void curl_global_setup();

class CurlEasy {
 public:
  // A fresh handle (the global state set up first); false when libcurl cannot make one.
  CurlEasy();
  CurlEasy(CurlEasy&&) noexcept = default;
  CurlEasy& operator=(CurlEasy&&) noexcept = default;
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  CURL* get() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return handle_ != nullptr; }

  // The handle's error buffer (CURL_ERROR_SIZE bytes). It lives on the heap, so the
  // address libcurl was given stays valid when the holder moves.
  char* error_buffer() noexcept { return error_.get(); }

  // Runs the transfer, the error buffer emptied first so that a handle performing
  // several transfers never reports an earlier one's detail.
  CURLcode perform() noexcept;

  // libcurl's words for a failed transfer: the error buffer's detail where it holds
  // one, else the code's generic text.
  std::string failure_text(CURLcode code) const;

 private:
  struct Cleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
  };
  std::unique_ptr<CURL, Cleanup> handle_;
  std::unique_ptr<char[]> error_;
};

class CurlHeaders {
 public:
  // Adds one header line; false when libcurl has no memory for it (the lines so far stay).
  bool append(const std::string& line);
  curl_slist* get() const noexcept { return list_.get(); }
  explicit operator bool() const noexcept { return list_ != nullptr; }

 private:
  struct Free {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, Free> list_;
};

// The options every transfer shares: no signals (transfers run on worker threads,
// where a time-out must not raise SIGALRM), the holder's error buffer, and only http
// and https, for the first address and for every redirect.
void set_common_options(CurlEasy& easy);

}  // namespace vpm::core
