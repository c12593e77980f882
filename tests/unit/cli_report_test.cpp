#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cli/report.hpp"
#include "support/capture.hpp"
#include "support/temp_dir.hpp"

namespace vpm::cli {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

using test::Capture;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_control(const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n') || u == 0x7F) return true;
  }
  return false;
}

Json progress(const std::string& product, std::uint64_t done, std::uint64_t total) {
  return {{"product", product}, {"done", done}, {"total", total}};
}

// A report whose clock the test moves.
struct Fixture {
  explicit Fixture(Style style) : report(style, out.file(), err.file()) {
    report.set_clock_for_tests([this] { return now; });
  }
  void at(std::chrono::milliseconds when, const std::string& product, std::uint64_t done,
          std::uint64_t total) {
    now = Report::Clock::time_point(when);
    report.emit("install-progress", progress(product, done, total));
  }
  Capture out;
  Capture err;
  Report::Clock::time_point now{};
  Report report;
};

TEST(CliReportStyle, JsonWinsThenTerminalThenPlain) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);

  EXPECT_EQ(choose_style(true, tty), Style::json);
  EXPECT_EQ(choose_style(false, tty), Style::terminal);
  EXPECT_EQ(choose_style(false, pipe_fds[1]), Style::plain);
  EXPECT_EQ(choose_style(true, pipe_fds[1]), Style::json);
  for (const int fd : {pipe_fds[0], pipe_fds[1], tty, master}) close(fd);
}

TEST(CliReport, PlainWritesTheStartAndEachQuarterOnceWithoutControlCharacters) {
  Fixture f(Style::plain);
  f.report.label("Vise", "Vise Pro");
  f.report.emit("products-changed", Json::object());
  const std::pair<std::uint64_t, std::uint64_t> vise[] = {
      {0, 80'000'000},          {20'000'000, 80'000'000}, {30'000'000, 80'000'000}, {40'000'000, 80'000'000},
      {79'000'000, 80'000'000}, {80'000'000, 80'000'000}, {80'000'000, 80'000'000},
  };
  for (const auto& [done, total] : vise) f.at(0ms, "Vise", done, total);
  // No label given: the product id; a first event past a step writes only the highest.
  f.at(0ms, "Alto", 0, 2'500'000);
  f.at(0ms, "Alto", 1'300'000, 2'500'000);
  f.report.emit("app-update-progress", Json{{"done", 5'000'000}, {"total", 5'000'000}});
  f.report.news("Vise 1.2.0 installed", Json::object());
  f.report.failure("Alto: wrong \x1b[2Jcode", Json::object());
  f.report.finish("2 installed", Json::object(), 0);

  EXPECT_THAT(lines_of(f.out.text()),
              testing::ElementsAre("Vise Pro: downloading 80.0 MB", "Vise Pro: 25%", "Vise Pro: 50%",
                                   "Vise Pro: 75%", "Vise Pro: 100%", "Alto: downloading 2.5 MB", "Alto: 50%",
                                   "Vessik Plugins Manager: downloading 5.0 MB",
                                   "Vessik Plugins Manager: 100%", "Vise 1.2.0 installed", "2 installed"));
  EXPECT_FALSE(has_control(f.out.text()));
  EXPECT_FALSE(has_control(f.err.text())) << f.err.text();
  EXPECT_THAT(f.err.text(), HasSubstr("Alto: wrong "));
}

TEST(CliReport, SizesUnderAMegabyteAreKilobytes) {
  Fixture f(Style::plain);
  f.at(0ms, "Vise", 0, 620'000);
  f.at(10ms, "Alto", 0, 999'400);
  f.at(20ms, "Lyra", 0, 999'600);
  EXPECT_EQ(lines_of(f.out.text()),
            (std::vector<std::string>{"Vise: downloading 620 kB", "Alto: downloading 999 kB",
                                      "Lyra: downloading 1.0 MB"}));
}

TEST(CliReport, JsonWritesOneObjectPerLineOnStandardOutput) {
  Fixture f(Style::json);
  f.at(0ms, "Vise", 10, 80);
  f.report.emit("products-changed", Json::object());
  f.report.label("Vise", "Vise Pro");
  f.report.news("Vise 1.2.0 installed", Json{{"id", "Vise"}, {"version", "1.2.0"}});
  f.report.failure("Alto: wrong code", Json{{"id", "Alto"}, {"error", "wrong code"}});
  f.report.table({{"Product", "Version"}, {"Vise", "1.2.0"}});
  f.report.finish("1 installed, 1 failed", Json{{"installed", 1}}, 1);

  const Json expected[] = {
      {{"event", "install-progress"}, {"payload", progress("Vise", 10, 80)}},
      {{"event", "products-changed"}, {"payload", Json::object()}},
      {{"item", {{"id", "Vise"}, {"version", "1.2.0"}}}},
      {{"failed", {{"id", "Alto"}, {"error", "wrong code"}}}},
      {{"result", {{"installed", 1}}}, {"exit", 1}},
  };
  const auto lines = lines_of(f.out.text());
  ASSERT_EQ(lines.size(), std::size(expected)) << f.out.text();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto parsed = core::parse_json(lines[i]);
    ASSERT_TRUE(parsed.has_value()) << lines[i];
    EXPECT_EQ(*parsed, expected[i]) << lines[i];
  }
  EXPECT_EQ(f.err.text(), "Alto: wrong code\n");
}

TEST(CliReport, JsonProgressComesAtMostFourTimesASecondPerDownload) {
  Fixture f(Style::json);
  // Two downloads side by side, an event every 10 ms for a second each, then the last
  // byte of each; and one started over (a retry) in the middle.
  for (int ms = 0; ms <= 1000; ms += 10) {
    f.at(std::chrono::milliseconds(ms), "Vise", static_cast<std::uint64_t>(ms), 2000);
    f.at(std::chrono::milliseconds(ms), "Alto", static_cast<std::uint64_t>(ms), 2000);
  }
  f.at(1005ms, "Vise", 2000, 2000);
  f.at(1006ms, "Alto", 5, 2000);
  std::map<std::string, std::vector<std::uint64_t>> written;
  for (const auto& line : lines_of(f.out.text())) {
    const auto event = core::parse_json(line);
    ASSERT_TRUE(event) << line;
    written[(*event)["payload"]["product"]].push_back((*event)["payload"]["done"]);
  }
  EXPECT_EQ(written["Vise"], (std::vector<std::uint64_t>{0, 250, 500, 750, 1000, 2000}));
  EXPECT_EQ(written["Alto"], (std::vector<std::uint64_t>{0, 250, 500, 750, 1000, 5}));

  // -q: none at all.
  Capture out;
  Capture err;
  Report quiet(Style::json, out.file(), err.file(), true);
  quiet.emit("install-progress", progress("Vise", 10, 80));
  EXPECT_EQ(out.text(), "");
}

TEST(CliReport, TerminalRedrawsOneBarInPlaceAndEndsItBeforeOtherLines) {
  test::ScopedEnv no_colour("NO_COLOR", "1");
  test::ScopedEnv term("TERM", "xterm");
  Fixture f(Style::terminal);
  f.at(0ms, "Vise", 2'000'000, 80'000'000);
  f.at(2000ms, "Vise", 12'400'000, 80'000'000);
  f.at(2050ms, "Vise", 13'000'000, 80'000'000);  // within 100 ms of the last redraw
  f.at(2200ms, "Vise", 14'000'000, 80'000'000);
  f.at(2250ms, "Vise", 80'000'000, 80'000'000);  // the final figures are always drawn
  f.at(2300ms, "Alto", 0, 1'000'000);
  f.at(3300ms, "Alto", 10'000, 1'000'000);
  f.report.failure("Alto: wrong code", Json::object());
  f.at(0ms, "Lyra", 0, 80'000'000);
  f.at(1000ms, "Lyra", 10'000, 80'000'000);
  f.report.news("Vise 1.2.0 installed", Json::object());

  const std::string out = f.out.text();
  EXPECT_EQ(std::ranges::count(out, '\r'), 8) << out;
  EXPECT_THAT(
      out, HasSubstr("\rVise  [###---------------------]  15%  12.4 of 80.0 MB  5.2 MB/s  0:13 left\x1b[K"));
  EXPECT_THAT(out, HasSubstr("\rVise  [########################] 100%  80.0 of 80.0 MB"));
  EXPECT_THAT(out, Not(HasSubstr("13.0 of 80.0 MB")));
  // A second download starts on a line of its own; a failure ends the bar on stdout.
  EXPECT_THAT(out, HasSubstr("\x1b[K\n\rAlto  [------------------------]   0%  0.0 of 1.0 MB\x1b[K"));
  EXPECT_THAT(out, HasSubstr("   1%  0.0 of 1.0 MB  10 kB/s  1:39 left\x1b[K\n\rLyra"));
  EXPECT_THAT(out, HasSubstr("10 kB/s  2:13:19 left\x1b[K\nVise 1.2.0 installed\n"));
  EXPECT_EQ(f.err.text(), "Alto: wrong code\n");
  EXPECT_THAT(out, Not(HasSubstr("\x1b[1m")));
}

TEST(CliReport, DownloadsAtOnceShareTheTerminalLineAndKeepTheirOwnPlainLines) {
  test::ScopedEnv no_colour("NO_COLOR", "1");
  test::ScopedEnv term("TERM", "xterm");
  Fixture terminal(Style::terminal);
  terminal.at(0ms, "Vise", 0, 1'000'000);
  terminal.at(10ms, "Alto", 0, 1'000'000);  // Vise keeps the line to its end
  terminal.at(200ms, "Alto", 500'000, 1'000'000);
  terminal.at(300ms, "Vise", 1'000'000, 1'000'000);
  terminal.at(400ms, "Alto", 600'000, 1'000'000);  // then Alto takes a line of its own
  const std::string out = terminal.out.text();
  EXPECT_EQ(std::ranges::count(out, '\r'), 3) << out;
  EXPECT_THAT(out, HasSubstr("100%  1.0 of 1.0 MB\x1b[K\n\rAlto  [##############----------]  60%"));

  Fixture plain(Style::plain);
  for (const std::uint64_t done : {0, 300'000, 500'000}) {
    plain.at(0ms, "Vise", done, 1'000'000);
    plain.at(0ms, "Alto", done, 1'000'000);
  }
  EXPECT_THAT(lines_of(plain.out.text()),
              testing::ElementsAre("Vise: downloading 1.0 MB", "Alto: downloading 1.0 MB", "Vise: 25%",
                                   "Alto: 25%", "Vise: 50%", "Alto: 50%"));
}

TEST(CliReport, ColourOnlyOnATerminalWithoutNoColourOrADumbTerminal) {
  struct Case {
    Style style;
    const char* no_colour;
    const char* term;
    bool colour;
  };
  const Case cases[] = {
      {Style::terminal, nullptr, "xterm-256color", true},
      {Style::terminal, "", "xterm", true},
      {Style::terminal, "1", "xterm", false},
      {Style::terminal, nullptr, "dumb", false},
      {Style::plain, nullptr, "xterm", false},
  };
  test::ScopedEnv keep_no_colour("NO_COLOR");
  test::ScopedEnv keep_term("TERM");
  for (const auto& c : cases) {
    test::set_env("NO_COLOR", c.no_colour);
    test::set_env("TERM", c.term);
    Fixture f(c.style);
    f.report.table({{"Product", "Version"}, {"Vise", "1.2.0"}});
    f.report.finish("1 installed", Json::object(), 0);
    f.report.finish("1 failed", Json::object(), 1);
    const std::string expected = c.colour ? "\x1b[2mProduct  Version\x1b[0m\nVise     1.2.0\n"
                                            "\x1b[1;32m1 installed\x1b[0m\n\x1b[1;31m1 failed\x1b[0m\n"
                                          : "Product  Version\nVise     1.2.0\n1 installed\n1 failed\n";
    EXPECT_EQ(f.out.text(), expected)
        << "NO_COLOR=" << (c.no_colour ? c.no_colour : "(unset)") << " TERM=" << c.term;
  }
}

TEST(CliReport, TableAlignsColumnsByCharactersNotBytes) {
  Fixture f(Style::plain);
  f.report.table({{"Product", "Version", "Maker"},
                  {"Вайз", "1.2.0", "Vessik"},
                  {"Alto Compressor", "10.0.1", "Sørensen Audio"},
                  {"Café", "2.0"}});
  EXPECT_EQ(f.out.text(),
            "Product          Version  Maker\n"
            "Вайз             1.2.0    Vessik\n"
            "Alto Compressor  10.0.1   Sørensen Audio\n"
            "Café             2.0\n");
  Fixture json(Style::json);
  json.report.table({{"Product"}, {"Vise"}});
  json.report.finish("", Json::object(), 0);
  EXPECT_EQ(json.out.text(), "{\"result\":{},\"exit\":0}\n");
}

}  // namespace
}  // namespace vpm::cli
