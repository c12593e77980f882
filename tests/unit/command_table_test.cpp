#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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
  Context context{sink, platform::system_platform(), [](int) {}};

  std::vector<CommandSpec> specs() {
    return {
        {"echo", {{"text", ArgType::String}, {"extra", ArgType::Object}},
         [this](Context&, const Args& a) -> Outcome {
           ++body_runs;
           return Json{{"text", a.str(0)}, {"extra", a.object(1)}};
         }},
        {"fails", {}, [](Context&, const Args&) -> Outcome { return std::unexpected(std::string("sign in first")); }},
        {"throws", {}, [](Context&, const Args&) -> Outcome { throw std::runtime_error("boom"); }},
        {"nothing", {}, [](Context&, const Args&) -> Outcome { return nullptr; }},
        {"release", {{"release", ArgType::Release}},
         [this](Context&, const Args& a) -> Outcome {
           ++body_runs;
           return a.release(0).version;
         }},
        {"emits", {},
         [](Context& c, const Args&) -> Outcome {
           for (int i = 0; i < 500; ++i) c.emit("tick", Json{{"i", i}});
           return nullptr;
         }},
        {"slow", {},
         [](Context&, const Args&) -> Outcome {
           std::this_thread::sleep_for(400ms);
           return true;
         }},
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
      {"release", {{"release", release_without_sha}}, "missing key \"sha256\""},
  };
  for (const auto& c : cases) {
    const auto outcome = call_async(table, c.name, c.args);
    ASSERT_FALSE(outcome) << c.name << " " << c.args.dump();
    EXPECT_NE(outcome.error().find(c.error_part), std::string::npos) << outcome.error();
  }
  EXPECT_EQ(f.body_runs, 0);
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
  EXPECT_NE(thrown.error().find("boom"), std::string::npos);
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
  // Two bodies of 400 ms each, one after the other, would take 800 ms.
  EXPECT_LT(elapsed, 700ms);
}

TEST(CommandTable, AppTableHasTheFourteenCommands) {
  const auto specs = app_commands();
  std::vector<std::string> names;
  for (const auto& s : specs) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"state", "products", "send_code", "sign_in", "sign_out", "install",
                                             "uninstall", "prefs_files", "delete_prefs", "app_update",
                                             "can_self_update", "self_update", "download_app", "open_site"}));
}

}  // namespace
}  // namespace vpm::commands
