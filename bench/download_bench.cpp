// download_release against everyday tools, on the same file from the local maker's
// server in the same run:
//   - download_release (in a child process of its own, so that its peak memory is its own)
//   - curl -s URL | tee FILE | openssl dgst -sha256
//   - curl -s -o FILE URL && sha256sum FILE
//   - curl -s -o FILE URL alone (no hashing: the floor of fetching onto the disk)
// and download_release's peak resident memory for 100 MiB and for 1 GiB.
//
//   build/bench/download_bench [--server PATH-TO-vessik-maker-server] [--runs N]
//
// The files are written under TMPDIR (else /tmp) and removed afterwards.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/curl.hpp"
#include "core/fd.hpp"
#include "core/json.hpp"
#include "manager/transfer/download.hpp"

// Times one HTTP download done four ways and prints the best time of each. The parent process
// starts a local server, asks it for a file of each size, then in each round runs the four fetches
// one after another as child processes. For download_release the child is this same program,
// started with --one. All four write the same path, which is removed between runs. A bad exit
// status, digest or file size adds to a failure count that decides the exit status.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The defaults describe a child that never started; status is also -1 when a signal ended it, so
// any non-zero value means failure.
struct Run {
  double seconds = 0;
  long max_rss_kib = 0;
  int status = -1;
};

// Starts argv[0] with stdout sent to out and waits for it, so the time includes process start-up.
// posix_spawn does not search PATH, so argv[0] has to be a full path.
Run run(const std::vector<std::string>& argv, const fs::path& out = "/dev/null") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC leaves only this run's output in the file, so a digest from an earlier run cannot be
  // matched by mistake.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto start = Clock::now();
  pid_t pid = 0;
  Run result;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return result;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, because it also hands back the resource usage of this one child;
  // ru_maxrss is in KiB on Linux.
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.max_rss_kib = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Run shell(const std::string& command, const fs::path& out) {
  return run({"/bin/sh", "-c", command}, out);
}

// A file that cannot be opened reads as empty text.
std::string read_all(const fs::path& file) {
  std::string text;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char buffer[4096];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Owns the server process: the constructor blocks until the first line of output or its end, and
// the destructor stops and reaps it. An empty url() means that the start failed.
class Server {
 public:
  explicit Server(const std::string& program) {
    int fds[2];
    if (pipe(fds) != 0) return;
    vpm::core::Fd read_end(fds[0]);
    vpm::core::Fd write_end(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    posix_spawn_file_actions_addclose(&actions, read_end.get());
    std::vector<std::string> argv = {program, "--port", "0", "--test-controls"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading; otherwise a server that dies without
    // printing a line would never give end of file, and the loop below would hang.
    write_end.reset();
    std::string line;
    char c;
    while (pid_ > 0 && read(read_end.get(), &c, 1) == 1 && c != '\n') line += c;
    // 13 is the length of "listening on ", so the rest of the line is the address.
    if (line.starts_with("listening on ")) url_ = line.substr(13);
  }
  ~Server() {
    // The check matters: kill with a pid of -1 would signal every process this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& url() const { return url_; }

  // POST /test/file {name, size}: the file's {url, sha256, size}.
  vpm::Json file(const std::string& name, std::uint64_t size) const {
    const std::string body = vpm::core::dump_compact({{"name", name}, {"size", size}});
    std::string answer;
    vpm::core::CurlEasy easy;
    if (!easy) return nullptr;
    vpm::core::set_common_options(easy);
    CURL* curl = easy.get();
    curl_easy_setopt(curl, CURLOPT_URL, (url_ + "/test/file").c_str());
    // libcurl keeps only the pointer to the body, so the string has to live until perform returns.
    // Setting it also makes the request a POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // The unary plus turns the lambda into a plain function pointer, which a variadic call needs.
    // Returning less than the bytes given would abort the transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    easy.perform();
    // An answer that does not parse becomes null, which main catches with is_object.
    return vpm::core::parse_json(answer).value_or(nullptr);
  }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

// Child mode: one download, exit status 0 when it was accepted.
int download_once(const std::string& url, const std::string& sha256, const std::string& destination) {
  vpm::model::Release release;
  release.url = url;
  release.sha256 = sha256;
  std::uint64_t reports = 0;
  const auto result =
      vpm::transfer::download_release(release, destination, [&](std::uint64_t, std::uint64_t) { ++reports; });
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  std::printf("%llu reports\n", static_cast<unsigned long long>(reports));
  return 0;
}

// The list must not be empty; main ensures this by doing at least one run.
double best(std::vector<double> times) {
  return *std::min_element(times.begin(), times.end());
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before anything else, so that the child neither starts a server nor makes a folder.
  if (argc == 5 && std::string(argv[1]) == "--one") return download_once(argv[2], argv[3], argv[4]);

  // Gives the full path of this program, needed both to spawn it again and to find the default
  // server beside its build folder.
  const auto self = fs::read_symlink("/proc/self/exe");
  std::string server_program =
      (self.parent_path() / "../tools/maker-server/vessik-maker-server").lexically_normal();
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--server") server_program = argv[i + 1];
    // atoi gives 0 for text that is not a number, which is raised to 1 here.
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  Server server(server_program);
  if (server.url().empty()) {
    std::fprintf(stderr, "cannot start %s\n", server_program.c_str());
    return 1;
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "vpm-download-bench-XXXXXX").string();
  // mkdtemp replaces the X's inside pattern itself, so the folder's name is only known after this
  // call.
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const auto file = dir / "release.bin";
  const auto out = dir / "out.txt";

  std::printf("download of one file from %s, best of %d runs, files under %s\n\n", server.url().c_str(), runs,
              dir.c_str());
  int failures = 0;
  for (const auto& [name, size] : {std::pair{"bench-100m.bin", std::uint64_t{100} << 20},
                                   std::pair{"bench-1g.bin", std::uint64_t{1} << 30}}) {
    const auto info = server.file(name, size);
    if (!info.is_object()) {
      std::fprintf(stderr, "the server gave no file\n");
      return 1;
    }
    const auto url = info["url"].get<std::string>();
    const auto sha = info["sha256"].get<std::string>();
    std::vector<double> ours, tee, two, plain;
    long rss = 0;
    for (int r = 0; r < runs; ++r) {
      const auto a = run({self.string(), "--one", url, sha, file.string()}, out);
      failures += a.status != 0;
      ours.push_back(a.seconds);
      // Keeps the highest peak of all rounds, unlike the times, where the lowest counts.
      rss = std::max(rss, a.max_rss_kib);
      fs::remove(file);
      const auto b = shell("curl -s '" + url + "' | tee '" + file.string() + "' | openssl dgst -sha256", out);
      // A pipeline's status is that of its last command, here openssl, so a failed curl shows up
      // only through the digest.
      failures += b.status != 0 || read_all(out).find(sha) == std::string::npos;
      tee.push_back(b.seconds);
      fs::remove(file);
      const auto c =
          shell("curl -s -o '" + file.string() + "' '" + url + "' && sha256sum '" + file.string() + "'", out);
      failures += c.status != 0 || read_all(out).find(sha) == std::string::npos;
      two.push_back(c.seconds);
      fs::remove(file);
      const auto d = run({"/usr/bin/curl", "-s", "-o", file.string(), url});
      std::error_code missing;
      // With the error_code, a missing file gives the largest integer instead of throwing, and so
      // counts as a wrong size.
      failures += d.status != 0 || fs::file_size(file, missing) != size;
      plain.push_back(d.seconds);
      fs::remove(file);
    }
    const double mib = static_cast<double>(size) / (1 << 20);
    // For example, 1024 MiB in 2 s is 512 MiB/s; if download_release took 1.6 s, the ratio is
    // 1.25. Above 1 means slower than download_release.
    const auto line = [&](const char* label, double seconds) {
      std::printf("  %-52s %7.3f s  %7.1f MiB/s  ratio %.2f\n", label, seconds, mib / seconds,
                  seconds / best(ours));
    };
    std::printf("%s (%.0f MiB)\n", name, mib);
    line("download_release (ratio: time / download_release)", best(ours));
    line("curl -s URL | tee FILE | openssl dgst -sha256", best(tee));
    line("curl -s -o FILE URL && sha256sum FILE", best(two));
    line("curl -s -o FILE URL (no hashing)", best(plain));
    // The other way up from the table's ratios: here above 1 means that download_release is slower
    // than plain curl.
    std::printf("  download_release / curl -s -o FILE URL: %.2f\n", best(ours) / best(plain));
    std::printf("  download_release peak resident memory: %.1f MiB\n\n", static_cast<double>(rss) / 1024);
  }
  fs::remove_all(dir);
  if (failures != 0) std::printf("%d runs failed or gave another digest\n", failures);
  return failures == 0 ? 0 : 1;
}
