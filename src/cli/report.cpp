#include "cli/report.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "core/env.hpp"
#include "core/text.hpp"

namespace vpm::cli {
namespace {

using model::kAppUpdateProgress;
using model::kInstallProgress;
constexpr const char* kAppLabel = "Vessik Plugins Manager";

constexpr std::size_t kBarCells = 24;
constexpr std::size_t kMinBarCells = 10;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr auto kSpeedWindow = std::chrono::seconds(3);
constexpr auto kSampleEvery = std::chrono::milliseconds(100);
// Less than this much history gives wild speeds; the bar shows none until then.
constexpr auto kSpeedKnownAfter = std::chrono::milliseconds(500);

constexpr const char* kBold = "\x1b[1m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kBoldGreen = "\x1b[1;32m";
constexpr const char* kBoldRed = "\x1b[1;31m";
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kEraseToEnd = "\x1b[K";

// printf-style text (std::format is not in every compiler the project builds with).
[[gnu::format(printf, 1, 2)]] std::string text_of(const char* pattern, ...) {
  char buffer[256];
  std::va_list args;
  va_start(args, pattern);
  const int n = std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return std::string(buffer, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buffer) - 1)));
}

bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Columns the text takes: one per code point (the text is valid UTF-8).
std::size_t width(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return !continuation(c); }));
}

// The first `cells` code points of the text.
std::string first_cells(std::string_view text, std::size_t cells) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if (!continuation(text[i]) && seen++ == cells) break;
  }
  return std::string(text.substr(0, i));
}

// Text from the server or the command table made safe for a terminal: valid UTF-8,
// and no control characters (C0, DEL, C1) that could move the cursor or recolour it.
std::string printable(std::string_view text) {
  const std::string valid = core::lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7F) {
      out += "\xEF\xBF\xBD";
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Sizes under a megabyte in whole kilobytes ("620 kB"), larger ones in megabytes with
// one decimal ("41.9 MB"), so that a small file does not read "0.0 MB".
std::string size_text(std::uint64_t bytes) {
  if (bytes < 999'500) return text_of("%.0f kB", static_cast<double>(bytes) / 1e3);
  return text_of("%.1f MB", static_cast<double>(bytes) / 1e6);
}

// "300 of 620 kB", "12.4 of 80.0 MB": both in the total's unit.
std::string sizes_text(std::uint64_t done, std::uint64_t total) {
  if (total < 999'500)
    return text_of("%.0f of %.0f kB", static_cast<double>(done) / 1e3, static_cast<double>(total) / 1e3);
  return text_of("%.1f of %.1f MB", static_cast<double>(done) / 1e6, static_cast<double>(total) / 1e6);
}

// Speeds under a megabyte a second in whole kilobytes, so a slow line does not read "0.0".
std::string speed_text(double bytes_per_second) {
  if (bytes_per_second < 999'500) return text_of("%.0f kB/s", bytes_per_second / 1e3);
  return text_of("%.1f MB/s", bytes_per_second / 1e6);
}

std::string time_left(double seconds) {
  const auto s = static_cast<std::uint64_t>(std::ceil(seconds));
  if (s < 3600)
    return text_of("%llu:%02llu", static_cast<unsigned long long>(s / 60),
                   static_cast<unsigned long long>(s % 60));
  return text_of("%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                 static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
}

// Whole per cent, 100 only when everything is there.
int percent(std::uint64_t done, std::uint64_t total) {
  if (done >= total) return 100;
  const auto p = static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total));
  return std::clamp(p, 0, 99);
}

// Columns of the terminal behind `out`, or nothing when it is no terminal (or unknown).
// COLUMNS, when set to a number, says it instead (as for other terminal programs).
std::optional<std::size_t> columns(std::FILE* out) {
  const int fd = fileno(out);
  if (fd < 0 || !isatty(fd)) return std::nullopt;
  if (const auto given = core::env_nonempty_text("COLUMNS")) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), value);
    if (error == std::errc() && end == given->data() + given->size() && value >= 10 && value < 10'000)
      return value;
  }
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

bool term_is_dumb() {
  return core::env("TERM") == std::optional<std::string>("dumb");
}

}  // namespace

Style choose_style(bool json, int out_fd) {
  if (json) return Style::json;
  return isatty(out_fd) ? Style::terminal : Style::plain;
}

Report::Report(Style style, std::FILE* out, std::FILE* err, bool quiet)
    : style_(style),
      quiet_(quiet),
      out_(out),
      err_(err),
      colour_(style == Style::terminal && !core::env("NO_COLOR") && !term_is_dumb()),
      erase_(!term_is_dumb()),
      clock_([] { return Clock::now(); }) {}

void Report::set_clock_for_tests(std::function<Clock::time_point()> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void Report::emit(const std::string& name, const Json& payload) {
  std::lock_guard lock(mutex_);
  if (name == "run-waiting") {
    // Said even with -q: the run seems to hang otherwise.
    const auto product = core::text_member(payload, "product");
    const auto found = labels_.find(product);
    const auto pid = payload.is_object() && payload.contains("pid") && payload["pid"].is_number_integer()
                         ? " (pid " + std::to_string(payload["pid"].get<long>()) + ")"
                         : std::string();
    end_bar_locked();
    line_locked(err_, "waiting for another run on " +
                          (found != labels_.end() ? found->second : printable(product)) + pid);
    if (style_ == Style::json)
      line_locked(out_, core::dump_compact(Json{{"event", name}, {"payload", payload}}));
    return;
  }
  if (quiet_) return;
  if (style_ == Style::json) {
    if ((name == kInstallProgress || name == kAppUpdateProgress) && !json_progress_due_locked(name, payload))
      return;
    line_locked(out_, core::dump_compact(Json{{"event", name}, {"payload", payload}}));
    return;
  }
  if (name == kInstallProgress || name == kAppUpdateProgress) progress_locked(name, payload);
}

bool Report::json_progress_due_locked(const std::string& name, const Json& payload) {
  const auto progress = model::read_progress(payload);
  if (!progress) return true;
  const auto now = clock_();
  const std::string key = name + '\n' + progress->product;
  auto& last = json_progress_[key];
  // The first event of a download, its last, a start over and one every interval.
  const bool first = !last.at || progress->done < last.done;
  const bool final = progress->total > 0 && progress->done >= progress->total;
  const bool due = first || final || now - *last.at >= kJsonProgressEvery;
  if (due) last = {now, progress->done};
  return due;
}

void Report::label(const std::string& product, const std::string& name) {
  std::lock_guard lock(mutex_);
  labels_[product] = printable(name);
}

void Report::news(const std::string& text, const Json& record) {
  std::lock_guard lock(mutex_);
  if (style_ == Style::json) {
    line_locked(out_, core::dump_compact(Json{{"item", record}}));
    return;
  }
  end_bar_locked();
  if (!text.empty() && !quiet_) line_locked(out_, printable(text));
}

void Report::answer(const std::string& text, const Json& record) {
  std::lock_guard lock(mutex_);
  if (style_ == Style::json) {
    line_locked(out_, core::dump_compact(Json{{"item", record}}));
    return;
  }
  end_bar_locked();
  line_locked(out_, printable(text));
}

void Report::failure(const std::string& text, const Json& record) {
  std::lock_guard lock(mutex_);
  end_bar_locked();
  line_locked(err_, printable(text));
  if (style_ == Style::json) line_locked(out_, core::dump_compact(Json{{"failed", record}}));
}

void Report::table(const std::vector<std::vector<std::string>>& rows) {
  std::lock_guard lock(mutex_);
  if (style_ == Style::json) return;
  end_bar_locked();
  std::vector<std::vector<std::string>> cells;
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    auto& safe = cells.emplace_back();
    for (std::size_t c = 0; c < row.size(); ++c) {
      safe.push_back(printable(row[c]));
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], width(safe.back()));
    }
  }
  for (std::size_t r = 0; r < cells.size(); ++r) {
    std::string line;
    for (std::size_t c = 0; c < cells[r].size(); ++c) {
      if (c > 0) line += "  ";
      line += cells[r][c];
      // The last cell of a row is not padded: no trailing blanks.
      if (c + 1 < cells[r].size()) line.append(widths[c] - width(cells[r][c]), ' ');
    }
    // On a narrow terminal a row is cut, its end marked, rather than wrapped.
    if (style_ == Style::terminal) {
      if (const auto cols = columns(out_); cols && width(line) > *cols - 1)
        line = first_cells(line, *cols - 2) + "…";
    }
    if (r == 0 && colour_) line = kDim + line + kReset;
    line_locked(out_, line);
  }
}

void Report::finish(const std::string& text, const Json& result, int exit_code) {
  std::lock_guard lock(mutex_);
  if (style_ == Style::json) {
    line_locked(out_, core::dump_compact(Json{{"result", result}, {"exit", exit_code}}));
    return;
  }
  end_bar_locked();
  if (text.empty() || quiet_) return;
  std::string line = printable(text);
  if (colour_) line = (exit_code == 0 ? kBoldGreen : kBoldRed) + line + kReset;
  line_locked(out_, line);
}

void Report::progress_locked(const std::string& name, const Json& payload) {
  if (!payload.is_object()) return;
  const auto progress = model::read_progress(payload);
  if (!progress || (name == kInstallProgress && progress->product.empty())) return;
  std::uint64_t done = progress->done;
  const std::uint64_t total = progress->total;
  const std::string product = name == kInstallProgress ? progress->product : std::string();
  if (total > 0) done = std::min(done, total);
  const std::string key = name + '\n' + product;
  const auto now = clock_();

  // A new download: a product not seen yet, or one starting over (a retry, or a second
  // install after the first finished).
  auto found = bars_.find(key);
  const bool fresh = found == bars_.end() || done < found->second.done || found->second.total != total;
  if (fresh) {
    Bar made;
    made.key = key;
    made.product = product;
    made.total = total;
    made.samples.emplace_back(now, done);
    found = bars_.insert_or_assign(key, std::move(made)).first;
  }
  Bar& bar = found->second;
  const bool final = total > 0 && done == total;
  const bool moved = fresh || done != bar.done;
  bar.done = done;
  if (now - bar.samples.back().first >= kSampleEvery || (final && moved)) bar.samples.emplace_back(now, done);
  // Keep one sample at least a window old, so the speed spans the whole window.
  while (bar.samples.size() > 2 && now - bar.samples[1].first >= kSpeedWindow) bar.samples.pop_front();

  const std::string label = label_locked(bar);
  if (style_ == Style::plain) {
    if (fresh) {
      line_locked(out_, total > 0 ? label + ": downloading " + size_text(total) : label + ": downloading");
    }
    if (total == 0) return;
    // Only the highest step passed is written, so a jump does not print a burst.
    const int quarters = percent(done, total) / 25;
    if (quarters > bar.quarters) {
      bar.quarters = quarters;
      line_locked(out_, label + ": " + std::to_string(quarters * 25) + "%");
    }
    return;
  }
  // One line for the bars of downloads running at once: the download on it keeps it to
  // its end, then the next one that moves takes it on a line of its own.
  const bool taking = fresh || line_key_ != key;
  if (bar_open_ && line_key_ != key) {
    const auto owner = bars_.find(line_key_);
    const bool owner_running =
        owner != bars_.end() && !(owner->second.total > 0 && owner->second.done >= owner->second.total);
    if (owner_running) return;
  }
  if (taking) {
    end_bar_locked();
    line_key_ = key;
  }
  if (taking || (final && moved) || !bar.drawn_at || now - *bar.drawn_at >= kRedrawEvery)
    draw_locked(bar, now);
}

std::optional<double> Report::speed_locked(const Bar& bar) const {
  const auto& [since, from] = bar.samples.front();
  const auto& [until, to] = bar.samples.back();
  const std::chrono::duration<double> elapsed = until - since;
  if (until - since < kSpeedKnownAfter || to < from) return std::nullopt;
  return static_cast<double>(to - from) / elapsed.count();
}

std::string Report::label_locked(const Bar& bar) const {
  if (bar.key.starts_with(kAppUpdateProgress)) return kAppLabel;
  const auto found = labels_.find(bar.product);
  return found != labels_.end() ? found->second : printable(bar.product);
}

void Report::draw_locked(Bar& bar, Clock::time_point now) {
  std::string label = label_locked(bar);
  std::string figures;
  std::size_t cells = 0;
  if (bar.total > 0) {
    figures = text_of(" %3d%%  ", percent(bar.done, bar.total)) + sizes_text(bar.done, bar.total);
    cells = kBarCells;
  } else {
    figures = "  " + size_text(bar.done);
  }
  if (const auto speed = speed_locked(bar)) {
    figures += "  " + speed_text(*speed);
    if (bar.total > 0 && *speed > 0.0 && bar.done < bar.total)
      figures += "  " + time_left(static_cast<double>(bar.total - bar.done) / *speed) + " left";
  }

  // A line longer than the terminal wraps and "\r" then redraws only its tail: narrow
  // the bar, then cut the label, to keep it on one line.
  if (const auto cols = columns(out_)) {
    const std::size_t room = *cols - 1;
    const auto line_width = [&] { return width(label) + (cells > 0 ? cells + 4 : 0) + width(figures); };
    if (line_width() > room && cells > 0)
      cells = std::max(kMinBarCells, cells - std::min(cells, line_width() - room));
    if (line_width() > room) {
      const std::size_t rest = line_width() - width(label);
      label = rest < room ? first_cells(label, room - rest) : std::string();
    }
  }

  std::string line = label;
  if (cells > 0) {
    const auto full = static_cast<std::size_t>(static_cast<double>(cells) * static_cast<double>(bar.done) /
                                               static_cast<double>(bar.total));
    const std::size_t filled = bar.done == bar.total ? cells : std::min(full, cells - 1);
    line += "  [" + std::string(filled, '#') + std::string(cells - filled, '-') + "]";
  }
  line += figures;
  // Figures alone wider than a narrow terminal: the line is cut, never wrapped.
  if (const auto cols = columns(out_); cols && width(line) > *cols - 1) {
    line = first_cells(line, *cols - 1);
    if (label.size() > line.size()) label = line;
  }

  const std::size_t drawn = width(line);
  std::string text = "\r" + (colour_ ? kBold + label + kReset + line.substr(label.size()) : line);
  if (erase_) {
    text += kEraseToEnd;
  } else if (bar_open_ && bar_width_ > drawn) {
    text.append(bar_width_ - drawn, ' ');
  }
  put_locked(out_, text);
  bar_open_ = true;
  bar_width_ = drawn;
  bar.drawn_at = now;
}

void Report::end_bar_locked() {
  if (!bar_open_) return;
  put_locked(out_, "\n");
  bar_open_ = false;
  bar_width_ = 0;
}

void Report::line_locked(std::FILE* to, const std::string& text) {
  put_locked(to, text + "\n");
}

// A stream whose reader has gone (a pipe into "head") is written no more: the work goes
// on, and the exit status tells (output_closed).
void Report::put_locked(std::FILE* to, const std::string& text) {
  bool& closed = to == out_ ? out_closed_ : err_closed_;
  if (closed) return;
  errno = 0;
  std::fputs(text.c_str(), to);
  std::fflush(to);
  if (std::ferror(to) && errno == EPIPE) closed = true;
  std::clearerr(to);
}

bool Report::output_closed() const {
  std::lock_guard lock(mutex_);
  return out_closed_;
}

}  // namespace vpm::cli
