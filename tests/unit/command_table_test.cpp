#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "commands/table.hpp"
#include "support/recording_sink.hpp"

namespace vpm::commands {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  test::EventRecorder sink;
  std::atomic<int> body_runs{0};
  std::mutex meeting;
  std::condition_variable met;
  int arrived = 0;
  Context context{sink, platform::system_platform(), [](int) {}};

  std::vector<CommandSpec> specs() {
    return {
        command("echo", {"text", "extra"},
                [this](Context&, const std::string& text, const Json& extra) -> Outcome {
                  ++body_runs;
                  return Json{{"text", text}, {"extra", extra}};
                }),
        command("fails", {},
                [](Context&) -> Outcome { return std::unexpected(std::string("sign in first")); }),
        command("throws", {}, [](Context&) -> Outcome { throw std::runtime_error("boom"); }),
        command("nothing", {}, [](Context&) -> Outcome { return nullptr; }),
        command("emits", {},
                [](Context& c) -> Outcome {
                  for (int i = 0; i < 500; ++i) c.emit("tick", Json{{"i", i}});
                  return nullptr;
                }),
        // Each "slow" body waits (up to 2 s) for the other to arrive: two calls end
        // together only when they run at the same time.
        command("slow", {},
                [this](Context&) -> Outcome {
                  std::unique_lock lock(meeting);
                  ++arrived;
                  met.notify_all();
                  return met.wait_for(lock, 2s, [this] { return arrived >= 2; });
                }),
    };
  }
};

Outcome call_async(CommandTable& table, const std::string& name, const Json& args) {
  std::promise<Outcome> promise;
  auto future = promise.get_future();
  table.call(name, args, [&promise](Outcome outcome) { promise.set_value(std::move(outcome)); });
  return future.get();
}

TEST(CommandTable, RefusesUnknownNamesAndBadArgumentsWithoutRunningTheBody) {
  Fixture f;
  CommandTable table(f.context, f.specs());
  const Json release_without_sha = {{"version", "1.0"}, {"platform", "macos"}, {"url", "u"}, {"size", 1}};
  struct Case {
    std::string name;
    Json args;
    std::string error_part;
  } cases[] = {
      {"Echo", {{"text", "a"}, {"extra", Json::object()}}, "not found"},
      {"echo", {{"extra", Json::object()}}, "missing argument \"text\""},
      {"echo", {{"text", 5}, {"extra", Json::object()}}, "argument \"text\" must be a string"},
      {"echo", {{"text", "a"}, {"extra", "x"}}, "argument \"extra\" must be an object"},
      {"echo", Json::array(), "missing argument \"text\""},
  };
  for (const auto& c : cases) {
    const auto outcome = call_async(table, c.name, c.args);
    ASSERT_FALSE(outcome) << c.name << " " << c.args.dump();
    EXPECT_NE(outcome.error().text.find(c.error_part), std::string::npos) << outcome.error();
  }
  EXPECT_EQ(f.body_runs, 0);

  // The install body reads its release argument itself, before any work.
  CommandTable app(f.context, app_commands());
  const auto not_a_release =
      call_async(app, "install", {{"product", "Fizz"}, {"release", release_without_sha}});
  ASSERT_FALSE(not_a_release);
  EXPECT_NE(not_a_release.error().text.find("missing key \"sha256\""), std::string::npos)
      << not_a_release.error();
}

TEST(CommandTable, AnswersResultsFailuresAndFaults) {
  Fixture f;
  CommandTable table(f.context, f.specs());
  auto echoed = call_async(table, "echo", {{"text", "hi"}, {"extra", {{"k", 1}}}, {"ignored", true}});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(*echoed, (Json{{"text", "hi"}, {"extra", {{"k", 1}}}}));
  EXPECT_EQ(call_async(table, "fails", Json::object()).error(), "sign in first");
  EXPECT_EQ(*call_async(table, "nothing", Json::object()), nullptr);
  const auto thrown = call_async(table, "throws", Json::object());
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().text.find("boom"), std::string::npos);
  // The table goes on after a fault.
  EXPECT_TRUE(call_async(table, "nothing", Json::object()));
}

TEST(CommandTable, EventsOfOneBodyArriveInOrderFromItsWorkerThread) {
  Fixture f;
  CommandTable table(f.context, f.specs());
  ASSERT_TRUE(call_async(table, "emits", Json::object()));
  const auto events = f.sink.events();
  ASSERT_EQ(events.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(events[i].payload["i"], i);
}

TEST(CommandTable, CallsRunAtTheSameTime) {
  Fixture f;
  CommandTable table(f.context, f.specs());
  std::promise<void> a_done, b_done;
  const auto start = std::chrono::steady_clock::now();
  table.call("slow", Json::object(), [&](Outcome) { a_done.set_value(); });
  table.call("slow", Json::object(), [&](Outcome) { b_done.set_value(); });
  a_done.get_future().wait();
  b_done.get_future().wait();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // One after the other, the first body would wait out its 2 s for the second.
  EXPECT_LT(elapsed, 700ms);
}

TEST(CommandTable, AppTableHasTheWindowsCommandsAndTheCommandLinesOwn) {
  const auto specs = app_commands();
  std::vector<std::string> names;
  for (const auto& s : specs) names.push_back(s.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "state",          "products",          "send_code",      "sign_in",         "sign_out",
                "install",        "cancel_install",    "uninstall",      "prefs_files",     "delete_prefs",
                "reveal",         "bundle_places",     "kept_downloads", "app_update",      "can_self_update",
                "self_update",    "cancel_app_update", "download_app",   "open_site",       "kept_products",
                "plugin_folders", "session_export",    "session_import", "download_release"}));
}

}  // namespace
}  // namespace vpm::commands
