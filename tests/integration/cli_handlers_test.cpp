// The command line's handlers in this process, through the window's command table,
// against the local maker's server: exit codes from failures' kinds (the server
// stopped for install, update --all and apply), and work that needs no server asking
// it nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/exit_codes.hpp"
#include "cli/report.hpp"
#include "cli/runner.hpp"
#include "core/limits.hpp"
#include "support/app_fixture.hpp"

namespace vpm::test {
namespace {

using namespace std::chrono_literals;

struct Ran {
  int code = -1;
  std::vector<Json> lines;  // the --json lines

  const Json& result() const { return lines.back().at("result"); }
};

class CliHandlers : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    core::limits().retry_pause = 5ms;
  }
  void TearDown() override { core::limits() = core::Limits{}; }

  // Runs the words as the program would, with --json, in this process.
  Ran run(std::vector<std::string> words) {
    words.insert(words.begin(), "--json");
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    Ran ran;
    auto parsed = cli::parse_words(words, out, stderr);
    if (auto* code = std::get_if<int>(&parsed)) {
      ran.code = *code;
    } else {
      cli::Report report(cli::Style::json, out, stderr);
      cli::Runner runner(report);
      ran.code = std::get<cli::Chosen>(parsed).work(runner);
    }
    std::fclose(out);
    std::istringstream text(std::string(buffer, size));
    std::free(buffer);
    for (std::string line; std::getline(text, line);) ran.lines.push_back(Json::parse(line));
    return ran;
  }
};

TEST_F(CliHandlers, ListInstallAndUpdateAgainstTheServer) {
  EXPECT_EQ(run({"list"}).code, cli::kNotSignedIn);
  sign_in("ann@example.com");

  const auto listed = run({"list", "--free"});
  ASSERT_EQ(listed.code, cli::kDone);
  ASSERT_FALSE(listed.result().at("products").empty());
  for (const auto& record : listed.result().at("products")) EXPECT_EQ(record.at("status"), "not installed");

  const auto installed = run({"install", "Vise"});
  ASSERT_EQ(installed.code, cli::kDone);
  EXPECT_EQ(installed.result().at("installed"), Json::array({"Vise"}));
  EXPECT_TRUE(std::filesystem::exists(vst3 / "Vise.vst3"));

  const auto again = run({"update", "--all"});
  EXPECT_EQ(again.code, cli::kDone);
  EXPECT_EQ(again.result().at("updated"), Json::array());

  const auto unknown = run({"install", "Nope", "Vise@0.0.1"});
  EXPECT_EQ(unknown.code, cli::kSomeFailed);
  EXPECT_EQ(unknown.result().at("failed"), Json::array({"Nope", "Vise"}));
}

TEST_F(CliHandlers, AServerThatCannotBeReachedExitsFourForEveryKindOfWork) {
  // A server that stops after the list was kept and one version installed: install,
  // update and apply get as far as the download, and the download's host is gone.
  auto gone = std::make_unique<MakerServer>();
  app.set_env("ZQM_SERVER", gone->url());
  const Json session = {
      {"server", gone->url()}, {"email", "ann@example.com"}, {"token", gone->token_for("ann@example.com")}};
  std::filesystem::create_directories(session_file.parent_path());
  std::ofstream(session_file) << core::dump_compact(session);
  ASSERT_EQ(run({"install", "Vise@1.9.2"}).code, cli::kDone);
  const auto set = dir.path() / "set.json";
  std::ofstream(set)
      << R"({"format": 1, "platform": "macos", "products": [{"id": "Ceiling", "version": "3.0.4"}]})";
  gone.reset();

  for (const auto& words : std::vector<std::vector<std::string>>{
           {"install", "Ceiling"}, {"update", "--all"}, {"update", "Vise"}, {"apply", set.string()}}) {
    const auto ran = run(words);
    EXPECT_EQ(ran.code, cli::kUnreachable) << words.front();
    EXPECT_EQ(ran.lines.back().at("exit"), cli::kUnreachable) << words.front();
  }
}

TEST_F(CliHandlers, UninstallAndPresetsTakeTheKeptNamesWithoutAskingTheServer) {
  sign_in("ann@example.com");
  ASSERT_EQ(run({"install", "Ladder"}).code, cli::kDone);
  const auto asked = server.request_count("/v1/products");

  EXPECT_EQ(run({"presets", "Ladder"}).code, cli::kDone);
  const auto removed = run({"uninstall", "Ladder"});
  ASSERT_EQ(removed.code, cli::kDone);
  EXPECT_EQ(removed.lines.front().at("item").at("product"), "Ladder");
  EXPECT_EQ(server.request_count("/v1/products"), asked);
  EXPECT_FALSE(std::filesystem::exists(vst3 / "Ladder.vst3"));

  // An id the kept list does not know is asked of the server.
  EXPECT_EQ(run({"uninstall", "Nope"}).code, cli::kSomeFailed);
  EXPECT_EQ(server.request_count("/v1/products"), asked + 1);
}

}  // namespace
}  // namespace vpm::test
