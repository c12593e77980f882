// Many calls at once through one command table, as the window makes them: installs
// of different products side by side, the catalogue read while they run, two
// sign-ins racing for the session file. Everything is real: the local maker's
// server, its zip archives, the plug-in folders and the session file.
//
// The environment is the whole process's: it is set before the first call starts
// and restored only after the last one has answered.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "core/json.hpp"
#include "manager/plugins/dirs.hpp"
#include "platform/platform.hpp"
#include "support/app_fixture.hpp"

namespace vpm::test {
namespace {

namespace fs = std::filesystem;
using commands::Outcome;

// Collects the answers of calls started with CommandTable::call.
class Answers {
 public:
  std::function<void(Outcome)> slot(const std::string& key) {
    return [this, key](Outcome outcome) {
      std::lock_guard lock(mutex_);
      answers_.emplace(key, std::move(outcome));
      changed_.notify_all();
    };
  }
  // Waits for `count` answers in all (a call that never answers fails the test by its time limit).
  std::map<std::string, Outcome> wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answers_.size() >= count; });
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Outcome> answers_;
};

using Concurrency = AppFixture;

TEST_F(Concurrency, TenInstallsAtOnceEachWithItsOwnProgressAndResult) {
  sign_in("ann@example.com");
  const auto listed = table.call_sync("products", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  std::vector<Json> products;
  for (const auto& product : listed->at("products")) {
    if (product.at("latest").is_object() && products.size() < 10) products.push_back(product);
  }
  ASSERT_EQ(products.size(), 10u);

  Answers answers;
  for (const auto& product : products) {
    table.call("install", {{"product", product.at("id")}, {"release", product.at("latest")}},
               answers.slot(product.at("id").get<std::string>()));
  }
  // The catalogue is read while the installs run, twice over.
  for (int i = 0; i < 2; ++i)
    table.call("products", Json::object(), answers.slot("products " + std::to_string(i)));
  const auto results = answers.wait(products.size() + 2);

  for (int i = 0; i < 2; ++i) {
    const auto& during = results.at("products " + std::to_string(i));
    ASSERT_TRUE(during) << during.error();
    EXPECT_EQ(during->at("products").size(), listed->at("products").size());
  }

  std::map<std::string, std::vector<Json>> progress;
  for (const auto& event : sink.events()) {
    ASSERT_EQ(event.name, "install-progress");
    progress[event.payload.at("product").get<std::string>()].push_back(event.payload);
  }
  for (const auto& product : products) {
    const std::string id = product.at("id");
    const std::string version = product.at("latest").at("version");
    const auto& answer = results.at(id);
    ASSERT_TRUE(answer) << id << ": " << answer.error();
    EXPECT_EQ(*answer, Json::array({"VST3 " + version, "AU " + version})) << id;
    EXPECT_EQ(plugins::bundle_version(vst3 / (id + ".vst3")), version) << id;
    EXPECT_EQ(plugins::bundle_version(au / (id + ".component")), version) << id;

    // Each install's own events, in the order sent, ending at its whole size.
    const auto& events = progress[id];
    ASSERT_FALSE(events.empty()) << id;
    std::uint64_t done = 0;
    for (const auto& event : events) {
      EXPECT_GT(event.at("done").get<std::uint64_t>(), done) << id;
      done = event.at("done").get<std::uint64_t>();
      EXPECT_EQ(event.at("total"), product.at("latest").at("size")) << id;
    }
    EXPECT_EQ(done, product.at("latest").at("size").get<std::uint64_t>()) << id;
  }
  EXPECT_EQ(progress.size(), products.size());
  // Every work folder is gone.
  EXPECT_TRUE(fs::is_empty(tmp));

  const auto after = table.call_sync("products", Json::object());
  ASSERT_TRUE(after) << after.error();
  std::set<std::string> installed;
  for (const auto& product : after->at("products")) {
    if (!product.at("installed").at("vst3").is_null()) installed.insert(product.at("id"));
  }
  EXPECT_EQ(installed.size(), products.size());
}

TEST_F(Concurrency, TwoSignInsAtOnceLeaveOneWholeSession) {
  const std::vector<std::string> emails = {"ann@example.com", "bob@example.com"};
  for (const auto& email : emails) ASSERT_TRUE(table.call_sync("send_code", {{"email", email}}));
  Answers answers;
  for (const auto& email : emails) {
    table.call("sign_in", {{"email", email}, {"code", server.code_for(email)}}, answers.slot(email));
  }
  const auto results = answers.wait(emails.size());
  for (const auto& email : emails) {
    ASSERT_TRUE(results.at(email)) << email << ": " << results.at(email).error();
    EXPECT_EQ(*results.at(email), email);
  }
  // The later write wins, whole: the file is one of the two sessions, never a mix.
  std::ifstream in(session_file);
  const auto stored = core::parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(stored->at("email").is_string());
  const std::string email = stored->at("email");
  EXPECT_THAT(emails, ::testing::Contains(email));
  const auto state = table.call_sync("state", Json::object());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->at("signed_in"), true);
  EXPECT_EQ(state->at("email"), email);
  // The stored token is that address's own and works.
  EXPECT_TRUE(table.call_sync("products", Json::object()));
}

}  // namespace
}  // namespace vpm::test
