// vessik-maker-server: the local stand-in of the maker's server (see README.md).

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "app_releases.hpp"
#include "app_signing.hpp"
#include "catalogue.hpp"
#include "console.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "options.hpp"
#include "server.hpp"
#include "site.hpp"
#include "stop.hpp"
#include "tls_identity.hpp"

namespace {

using namespace vpm;
using namespace vpm::maker;

// Hands back exit status 1, so that a caller can report and leave in one return statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "vessik-maker-server: %s\n", message.c_str());
  return 1;
}

std::optional<std::filesystem::path> make_temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp overwrites the six X in place, so the pattern must be a writable string; afterwards it
  // holds the real path. An empty TMPDIR counts as unset.
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vessik-maker-server-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

// Removes the temporary data folder on every way out of main.
struct TemporaryFolder {
  // Set only for a folder that run() made itself; one given with --data stays empty here and so is
  // never removed.
  std::optional<std::filesystem::path> path;
  ~TemporaryFolder() {
    if (path) core::remove_tree(*path);
  }
};

// The order matters: the port is bound first, because the catalogue and the app releases are built
// with addresses that contain it, and connections are accepted only once the routes and their data
// stand.
int run(const Options& options, sigset_t stop_signals) {
  // Declared first, so destroyed last: the folder goes only after the server and the site that use
  // it.
  TemporaryFolder temporary;
  std::filesystem::path data;
  if (options.data) {
    data = *options.data;
  } else {
    temporary.path = make_temporary_folder();
    if (!temporary.path) return fail("cannot make a temporary folder: " + core::last_os_error_text());
    data = *temporary.path;
  }
  const auto files_dir = data / "files";
  if (auto made = core::make_dirs(files_dir); !made)
    return fail(core::path_text(files_dir) + ": " + made.error().text);

  std::filesystem::path cert = options.tls_cert;
  std::filesystem::path key = options.tls_key;
  if (options.tls_auto) {
    cert = data / "tls-cert.pem";
    key = data / "tls-key.pem";
    if (auto made = make_self_signed(cert, key); !made) return fail(made.error());
  }
  // Must outlive the server, whose handlers keep a reference to it; hence it is declared before
  // it.
  Site site;
  if (options.app_key) {
    auto loaded = AppSigner::load(*options.app_key);
    if (!loaded) return fail(loaded.error());
    site.signer = std::move(*loaded);
  }

  auto server = make_server(options, cert, key);
  // make_server has already printed the reason.
  if (!server) return 1;
  // The two bind calls report differently: one returns the chosen port or a negative number, the
  // other a bool. Both are folded into one port number, with -1 for failure.
  const int port = options.port == 0 ? server->bind_to_any_port("127.0.0.1")
                                     : (server->bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) return fail("cannot listen on 127.0.0.1:" + std::to_string(options.port));

  site.options = options;
  site.base_url = std::string(options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  site.files_dir = files_dir;
  auto data_file = read_data_file(options.catalogue);
  if (!data_file) return fail(data_file.error());
  auto catalogue = build_catalogue(*data_file, site.base_url, files_dir);
  if (!catalogue) return fail(catalogue.error());
  site.products = std::move(catalogue->products);
  auto app = build_app_releases(catalogue->app, site.base_url, files_dir, options.app_bundle,
                                site.signer ? &*site.signer : nullptr);
  if (!app) return fail(app.error());
  site.app = std::move(*app);
  install_routes(*server, site);

  std::atomic<bool> listening_done = false;
  std::thread stopper([&] {
    int received = 0;
    sigwait(&stop_signals, &received);
    // Comes before stop(): handlers parked in wait_for_stop must wake, since the server's shutdown
    // waits for every running connection.
    request_stop();
    // stop() does nothing until the accept loop runs: repeat until it has ended.
    while (!listening_done) {
      server->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  say("listening on " + site.base_url);
  if (options.tls_auto) say("certificate " + core::path_text(cert));
  if (site.signer) say("app key " + site.signer->public_hex());
  // Blocks here until the accept loop ends.
  const bool clean = server->listen_after_bind();
  listening_done = true;
  // If the loop ended without a signal, the stopper still sits in sigwait and join() would block
  // for ever. A SIGTERM sent to that thread releases it.
  if (!stop_requested()) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return clean || stop_requested() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "vessik-maker-server: %s\n%s", options.error().c_str(), usage_text().c_str());
    // Status 2 marks a bad command line, 1 a failure while starting.
    return 2;
  }
  if (options->help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  // Writing to a connection the client already closed must fail, not kill the server.
  signal(SIGPIPE, SIG_IGN);
  // The stop signals are taken by one thread with sigwait; every other thread,
  // started after this, inherits the mask and never sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return run(*options, stop_signals);
}
