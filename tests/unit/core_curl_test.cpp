#include <gtest/gtest.h>

#include <string>

#include "core/curl.hpp"
#include "support/scripted_http.hpp"

namespace vpm::core {
namespace {

CURLcode fetch(CurlEasy& easy, const std::string& url, bool follow = false) {
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(
      easy.get(), CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  return easy.perform();
}

TEST(CurlCommonOptions, OnlyHttpAndHttpsForTheAddressAndEveryRedirect) {
  plugins_test::ScriptedHttp server;
  server.on("/ok", plugins_test::ScriptedHttp::answer(200, "", "fine"));
  server.on("/to-file", plugins_test::ScriptedHttp::answer(302, "Location: file:///etc/hostname\r\n", ""));

  CurlEasy easy;
  ASSERT_TRUE(easy);
  set_common_options(easy);
  EXPECT_EQ(fetch(easy, server.url("/ok")), CURLE_OK);
  for (const std::string url : {"file:///etc/hostname", "ftp://127.0.0.1:1/x"}) {
    EXPECT_EQ(fetch(easy, url), CURLE_UNSUPPORTED_PROTOCOL) << url;
  }
  EXPECT_EQ(fetch(easy, server.url("/to-file"), true), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(server.hits("/to-file"), 1);
}

TEST(CurlEasy, FailureTextComesFromTheErrorBufferEvenAfterAMove) {
  CurlEasy first;
  ASSERT_TRUE(first);
  set_common_options(first);
  CurlEasy easy(std::move(first));
  const CURLcode code = fetch(easy, "gopher://127.0.0.1/");
  ASSERT_EQ(code, CURLE_UNSUPPORTED_PROTOCOL);
  // The buffer's detail names the scheme; the generic text does not.
  EXPECT_NE(easy.failure_text(code).find("gopher"), std::string::npos) << easy.failure_text(code);
  EXPECT_EQ(CurlEasy().failure_text(CURLE_COULDNT_CONNECT), curl_easy_strerror(CURLE_COULDNT_CONNECT));

  CurlHeaders headers;
  EXPECT_FALSE(headers);
  EXPECT_TRUE(headers.append("A: 1"));
  EXPECT_TRUE(headers.append("B: 2"));
  ASSERT_TRUE(headers);
  EXPECT_STREQ(headers.get()->data, "A: 1");
  EXPECT_STREQ(headers.get()->next->data, "B: 2");
}

}  // namespace
}  // namespace vpm::core
