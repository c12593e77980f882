#include "server.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "api.hpp"
#include "http_answers.hpp"
#include "test_controls.hpp"

namespace vpm::maker {
namespace {

// Tests hold connections open on purpose (stalled downloads, answers that never
// come); a fixed pool would run dry and stop answering anyone. Each connection
// gets its own thread instead, and stopping waits for all of them.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      const std::lock_guard lock(mutex_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;
      const std::lock_guard lock(mutex_);
      --running_;
      done_.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int running_ = 0;
};

// Answers one request; `answering` hears the status of a download written straight
// onto the connection before it goes out.
void answer(Site& site, const httplib::Request& req, httplib::Response& res,
            std::function<void(int)> answering) {
  if (handle_api(site, req, res)) return;
  if (req.path.starts_with("/files/")) {
    if (req.method != "GET" && req.method != "HEAD") return answer_error(res, 405, "method not allowed");
    auto downloads = site.download_site();
    downloads.answering = std::move(answering);
    return serve_download(downloads, req, res);
  }
  answer_error(res, 404, "not found");
}

void dispatch(Site& site, const httplib::Request& req, httplib::Response& res) {
  // Byte ranges are the downloads' own (only they know the validators If-Range names):
  // the library must not cut any answer again.
  const_cast<httplib::Request&>(req).ranges.clear();
  try {
    if (req.path.starts_with("/test/")) {
      if (!site.options.test_controls) return answer_error(res, 404, "not found");
      if (!from_loopback(req)) return answer_error(res, 403, "test controls answer only this computer");
      return handle_test_control(site, req, res);
    }
    if (!site.options.test_controls) return answer(site, req, res, {});
    const std::uint64_t ticket = site.test.record(req);
    const auto answered = [&site, &req, ticket](int status) { site.test.answered(req.path, ticket, status); };
    if (auto next = site.test.take_next(req.path)) {
      apply_next_answer(*next, req, res);
      // "hang" and "drop" send no answer: the logged status stays null.
      if (next->mode == "answer") answered(res.status);
      return;
    }
    answer(site, req, res, answered);
    answered(res.status);
  } catch (const std::exception& error) {
    answer_error(res, 500, error.what());
  }
}

// The library answers 416 itself, before any route sees the request, when it cannot
// read a Range header. A download ignores such a header and sends the whole file, so
// the request is answered here after all. (Over HTTPS the library has not yet named
// the request's TLS session at that point, which the body modifiers need: there the
// library's 416 stands.)
httplib::Server::HandlerResponse answer_refused_range(Site& site, const httplib::Request& req,
                                                      httplib::Response& res) {
  if (res.status != 416 || site.options.tls || (req.method != "GET" && req.method != "HEAD") ||
      !req.has_header("Range")) {
    return httplib::Server::HandlerResponse::Unhandled;
  }
  httplib::Ranges readable;
  if (httplib::detail::parse_range_header(req.get_header_value("Range"), readable)) {
    return httplib::Server::HandlerResponse::Unhandled;  // a route's own 416
  }
  res.status = 200;
  dispatch(site, req, res);
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

std::unique_ptr<httplib::Server> make_server(const Options& options, const std::filesystem::path& cert,
                                             const std::filesystem::path& key) {
  std::unique_ptr<httplib::Server> server;
  if (options.tls) {
    auto tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!tls->is_valid()) {
      std::fprintf(stderr, "cannot serve HTTPS with %s and %s\n", cert.c_str(), key.c_str());
      return nullptr;
    }
    server = std::move(tls);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  server->new_task_queue = [] { return new ThreadPerConnection(); };
  // Idle kept-alive connections are closed soon, so stopping never waits long for them.
  server->set_keep_alive_timeout(1);
  server->set_tcp_nodelay(true);
  return server;
}

void install_routes(httplib::Server& server, Site& site) {
  const auto handler = [&site](const httplib::Request& req, httplib::Response& res) {
    dispatch(site, req, res);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([&site](const httplib::Request& req, httplib::Response& res) {
        return answer_refused_range(site, req, res);
      }));
}

}  // namespace vpm::maker
