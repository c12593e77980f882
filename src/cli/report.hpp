#pragma once
// How the command line speaks. To a person on a terminal: a progress bar per download,
// redrawn on one line, colour unless NO_COLOR is set, and a one-line summary. To a pipe
// or a file: the same in plain lines, no bar and no colour. To a program (--json): one
// JSON object per line on standard output and nothing else there. Errors always go to
// standard error in plain words.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "core/json.hpp"
#include "model/progress.hpp"

namespace vpm::cli {

enum class Style { terminal, plain, json };

// --json wins; else a terminal on `out_fd` gets the bar, anything else plain lines.
Style choose_style(bool json, int out_fd);

// The events of the command table come in here, from its worker threads.
class Report : public commands::EventSink {
 public:
  // `quiet` (-q): no progress and no news for people, no progress events in json mode;
  // answers, failures and the json records stay.
  Report(Style style, std::FILE* out, std::FILE* err, bool quiet = false);

  Style style() const { return style_; }

  // "install-progress" {product, done, total} and "app-update-progress" {done, total}:
  // terminal: the product's bar, redrawn in place on one line:
  //   "Vise  [#########-----------]  42%  12.4 of 80.0 MB  5.2 MB/s  0:13 left"
  // (of downloads running at once, the one on the line keeps it to its end);
  // plain: one line when a download starts and one at every further 25 %, per download;
  // json: {"event": <name>, "payload": <payload>}, at most four a second per download
  // (its first and last always).
  void emit(const std::string& name, const Json& payload) override;

  // Names the product whose download comes next, as people know it (the bar's label).
  void label(const std::string& product, const std::string& name);

  // A line of news for people ("Vise 1.2.0 installed (VST3 1.2.0, AU 1.2.0)"); in json
  // mode the record instead: {"item": <record>}. Ends any bar first.
  void news(const std::string& text, const Json& record);

  // A line of the command's answer (a path of `presets`, a line of `status`), written
  // even with -q; in json mode the record instead: {"item": <record>}.
  void answer(const std::string& text, const Json& record);

  // A failure in plain words on standard error ("Vise: wrong code"); in json mode also
  // {"failed": <record>} on standard output.
  void failure(const std::string& text, const Json& record);

  // Rows of a table with aligned columns (the first row is the heading, dim on a
  // terminal); in json mode nothing: the final result carries the records.
  void table(const std::vector<std::vector<std::string>>& rows);

  // The last line. For people: `text` (bold on a terminal, green when the exit code is
  // 0, red otherwise), skipped when empty. In json mode: {"result": <result>, "exit": code}.
  void finish(const std::string& text, const Json& result, int exit_code);

  // Standard output was closed by its reader (a pipe into "head", say) before the end.
  bool output_closed() const;

  using Clock = std::chrono::steady_clock;

  // Tests only: the clock that times redraws and speeds (steady_clock::now otherwise).
  void set_clock_for_tests(std::function<Clock::time_point()> clock);

 private:
  // One download's progress: every running download has one, the terminal's line shows
  // one of them.
  struct Bar {
    // Declared, so that the bar can be made before Report is complete (std::optional asks).
    Bar() {}          // NOLINT(modernize-use-equals-default)
    std::string key;  // event name and product id
    std::string product;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    int quarters = 0;  // plain: the last 25 % step written (0 to 4)
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;
    std::optional<Clock::time_point> drawn_at;
  };

  void progress_locked(const std::string& name, const Json& payload);
  bool json_progress_due_locked(const std::string& name, const Json& payload);
  static constexpr auto kJsonProgressEvery = std::chrono::milliseconds(250);
  struct Written {
    std::optional<Clock::time_point> at;
    std::uint64_t done = 0;
  };
  std::map<std::string, Written> json_progress_;  // by event name and product
  void draw_locked(Bar& bar, Clock::time_point now);
  std::string label_locked(const Bar& bar) const;
  std::optional<double> speed_locked(const Bar& bar) const;
  void end_bar_locked();
  void line_locked(std::FILE* to, const std::string& text);
  void put_locked(std::FILE* to, const std::string& text);

  Style style_;
  bool quiet_;
  std::FILE* out_;
  std::FILE* err_;
  bool colour_;
  bool erase_;  // the terminal understands "erase to end of line"
  mutable std::mutex mutex_;
  bool out_closed_ = false;
  bool err_closed_ = false;
  std::function<Clock::time_point()> clock_;
  std::map<std::string, std::string> labels_;
  std::map<std::string, Bar> bars_;  // by event name and product
  std::string line_key_;             // the bar on the terminal's line
  bool bar_open_ = false;            // a bar is on the last line of `out_`, without its newline
  std::size_t bar_width_ = 0;        // cells of the last bar line drawn
};

}  // namespace vpm::cli
