/*
 * Starts the maker's server as a child, learns its address from what it prints, and talks to it
 * over HTTP with libcurl. start() runs in the constructor and returns only once the address is
 * known, so url_ and port_ are set for every later call. The child's output goes to a temporary
 * file, which both the start and console() read. Most test controls go through control and
 * control_text to fetch and throw on an error status, while code_for calls fetch directly and
 * answers a missing code with an empty string.
 */
#include "support/maker_server.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "core/curl.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace vpm::test {
namespace {

constexpr auto start_limit = std::chrono::seconds(60);
constexpr auto stop_limit = std::chrono::seconds(15);

// libcurl hands over the body in pieces without a closing zero; a return value other than the
// piece's size would abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* out) {
  auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(out);
  const std::string_view line(data, size * count);
  // A new status line (after a 100 Continue, say) starts the headers afresh.
  if (line.starts_with("HTTP/")) headers.clear();
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    headers.emplace_back(std::string(line.substr(0, colon)), core::trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Reaps the child once it has ended, waiting at most `limit` (its pidfd turns readable
// when it ends); true when it ended.
bool wait_for_exit(int pid, int pidfd, std::chrono::milliseconds limit) {
  if (wait_readable({pidfd}, std::chrono::steady_clock::now() + limit) != 0) return false;
  waitpid(pid, nullptr, 0);
  return true;
}

}  // namespace

MakerServer::MakerServer() : MakerServer(Options{}) {}

MakerServer::MakerServer(Options options) {
  start(options);
}

// Asks with SIGTERM first and kills only when the child has not ended within stop_limit; both ways
// reap it, so no zombie is left.
MakerServer::~MakerServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!wait_for_exit(pid_, pidfd_, stop_limit)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (pidfd_ >= 0) close(pidfd_);
  if (out_fd_ >= 0) close(out_fd_);
  if (!console_path_.empty()) unlink(console_path_.c_str());
}

void MakerServer::start(const Options& options) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vessik-maker-console-XXXXXX";
  out_fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (out_fd_ < 0) throw std::runtime_error("cannot make the server's console file");
  // mkostemp has replaced the X's in place, so pattern now holds the real name.
  console_path_ = pattern;

  const std::string program = VPM_MAKER_SERVER_PATH;
  // Port 0 lets the system pick a free port, so servers of parallel tests do not collide; the real
  // number comes from the console line below.
  std::vector<std::string> args = {program, "--port", "0", "--test-controls"};
  if (options.tls) {
    args.emplace_back("--tls");
    args.emplace_back("auto");
  }
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Appending puts each write at the end of the file, and stderr shares the same open file, so the
  // two streams do not overwrite each other.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console_path_.c_str(), O_WRONLY | O_APPEND, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  pid_ = pid;
  // The constructor's failure runs no destructor: a child that did not come up goes here.
  const auto abandon = [this](const std::string& why) {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (pidfd_ >= 0) close(pidfd_);
    close(out_fd_);
    unlink(console_path_.c_str());
    throw std::runtime_error(why);
  };
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) abandon("cannot watch the maker's server (pidfd_open)");

  // Woken by each write to the console and by the child's end; the watch is in place
  // before the first look, so no line can slip between a look and the wait.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, console_path_.c_str(), IN_MODIFY) < 0) {
    if (watch >= 0) close(watch);
    abandon("cannot watch the maker's server's console (inotify)");
  }
  const auto deadline = std::chrono::steady_clock::now() + start_limit;
  std::string failure;
  while (true) {
    const std::string text = console();
    const auto at = text.find("listening on ");
    // The line counts only with its newline, so a half-written address is not taken.
    const auto end = at == std::string::npos ? std::string::npos : text.find('\n', at);
    if (end != std::string::npos) {
      url_ = text.substr(at + 13, end - at - 13);
      port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
      break;
    }
    const int woken = wait_readable({watch, pidfd_}, deadline);
    if (woken == 0) {
      char events[4096];
      // Pending events are emptied, or the next wait would return at once; several writes may
      // share one new look.
      while (read(watch, events, sizeof events) > 0) {
      }
      continue;
    }
    if (woken == 1) {
      waitpid(pid_, nullptr, 0);
      // Already reaped, so abandon must not signal a pid that may belong to another process by
      // then.
      pid_ = -1;
      failure = "the maker's server did not start:\n" + console();
    } else {
      failure = "the maker's server did not start in time:\n" + text;
    }
    break;
  }
  // abandon knows only the members' descriptors, so the watch is closed first.
  close(watch);
  if (!failure.empty()) abandon(failure);
}

std::string MakerServer::console() const {
  auto text = core::read_file(console_path_);
  return text ? *text : std::string();
}

std::string MakerServer::Answer::header(const std::string& name) const {
  const std::string wanted = core::ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (core::ascii_lower(key) == wanted) return value;
  }
  return {};
}

MakerServer::Answer MakerServer::fetch(const std::string& method, const std::string& target,
                                       const std::string& body, const std::vector<std::string>& headers,
                                       std::chrono::milliseconds timeout) const {
  const std::string address =
      target.starts_with("http://") || target.starts_with("https://") ? target : url_ + target;
  Answer answer;
  core::CurlEasy easy;
  if (!easy) throw std::runtime_error("no HTTP client");
  core::CurlHeaders header_list;
  for (const auto& header : headers) header_list.append(header);
  core::set_common_options(easy);
  CURL* curl = easy.get();
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // the tests' own requests never go through a proxy
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // The custom method changes only the word sent; without NOBODY curl would wait for a body that
  // an answer to HEAD does not have.
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // POST, PUT and PATCH send a body even when it is empty, with length 0. The explicit size lets a
  // body hold zero bytes.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  const CURLcode rc = easy.perform();
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Stays 0 when no status line came; an exchange that breaks off later, in the body, has both a
  // status and an error.
  answer.status = static_cast<int>(status);
  if (rc != CURLE_OK) answer.error = easy.failure_text(rc);
  return answer;
}

Json MakerServer::control_text(const std::string& method, const std::string& path,
                               const std::string& body) const {
  const Answer answer = fetch(method, path, body, {"Content-Type: application/json"});
  if (answer.status == 0) throw std::runtime_error("test control " + path + ": " + answer.error);
  auto parsed = core::parse_json(answer.body);
  if (answer.status >= 400 || !parsed) {
    throw std::runtime_error("test control " + path + " answered " + std::to_string(answer.status) + ": " +
                             answer.body);
  }
  return std::move(*parsed);
}

Json MakerServer::control(const std::string& method, const std::string& path, const Json& body) const {
  // A null body is sent as nothing at all, not as the text null.
  return control_text(method, path, body.is_null() ? std::string() : core::dump_compact(body));
}

std::string MakerServer::code_for(const std::string& email) const {
  // Escaped because a query may read a bare plus sign as a space; it goes out as %2B.
  char* escaped = curl_escape(email.c_str(), static_cast<int>(email.size()));
  const Answer answer = fetch("GET", std::string("/test/code?email=") + escaped);
  curl_free(escaped);
  if (answer.status != 200) return {};
  auto parsed = core::parse_json(answer.body);
  if (!parsed || !parsed->contains("code")) return {};
  return parsed->at("code").get<std::string>();
}

std::string MakerServer::token_for(const std::string& email) const {
  return control("POST", "/test/token", Json{{"email", email}}).at("token").get<std::string>();
}

int MakerServer::request_count(const std::string& path) const {
  char* escaped = curl_escape(path.c_str(), static_cast<int>(path.size()));
  const Json answer = control("GET", std::string("/test/requests?path=") + escaped);
  curl_free(escaped);
  return answer.at("count").get<int>();
}

Json MakerServer::last_request(const std::string& path) const {
  char* escaped = curl_escape(path.c_str(), static_cast<int>(path.size()));
  Json answer = control("GET", std::string("/test/requests?path=") + escaped);
  curl_free(escaped);
  return answer.at("last");
}

void MakerServer::next_answer(const std::string& path, int status, const std::string& body,
                              const std::string& content_type, const std::string& mode) const {
  // body travels as a JSON string, so it need not be JSON itself. The control's answer is dropped,
  // but a refusal throws, so a test does not go on without its prepared answer.
  control("POST", "/test/next",
          Json{{"path", path},
               {"status", status},
               {"body", body},
               {"content_type", content_type},
               {"mode", mode}});
}

}  // namespace vpm::test
