// Placing a 300 MiB plug-in bundle the two ways the installer does, against the
// everyday tools, on the same bundle in the same run:
//   - by rename, the work folder on the plug-in folder's volume, against `mv`
//   - by the copy fallback (copy_tree through the platform's file copy), the work
//     folder on another volume (/dev/shm), against `cp -a` and a cross-volume `mv`
//   - durably: a freshly written bundle flushed and renamed in as the installer places
//     it, against a bare rename (the cost of the flush) and `mv` then `sync -f`
//
//   build/bench/install_bench [--size-mib N] [--runs N]
//
// The plug-in folder side lies under TMPDIR (else /tmp); both sides are removed afterwards.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "manager/plugins/placement.hpp"
#include "platform/copy_tree.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = seconds_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// A bundle shaped like a plug-in: one large program, resources of a few MiB, many
// small files in nested folders, and a link to a file inside it.
void make_bundle(const fs::path& bundle, std::uint64_t total) {
  std::vector<char> block(1 << 20);
  std::uint64_t x = 88172645463325252ull;
  const auto fill = [&] {
    for (auto& c : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
  };
  const auto write = [&](const fs::path& file, std::uint64_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    while (size > 0) {
      fill();
      const auto n = std::min<std::uint64_t>(size, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      size -= n;
    }
  };
  const std::uint64_t program = total * 2 / 3;
  write(bundle / "Contents/MacOS/plugin", program);
  std::uint64_t left = total - program;
  for (int i = 0; left > 0; ++i) {
    const std::uint64_t size =
        i % 10 == 0 ? std::min<std::uint64_t>(left, 4 << 20) : std::min<std::uint64_t>(left, 16 << 10);
    write(bundle / "Contents/Resources" / ("group" + std::to_string(i % 17)) /
              ("res" + std::to_string(i) + ".bin"),
          size);
    left -= size;
  }
  std::ofstream(bundle / "Contents/Info.plist") << "<plist/>";
  fs::create_symlink("MacOS/plugin", bundle / "Contents/current");
}

double best(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

fs::path fresh_dir(const fs::path& parent, const char* name) {
  std::string pattern = (parent / name).string() + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror(pattern.c_str());
    std::exit(1);
  }
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 300;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--size-mib") mib = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const char* tmp = std::getenv("TMPDIR");
  const auto local = fresh_dir(tmp && *tmp ? tmp : "/tmp", "vpm-install-bench");
  const auto other = fresh_dir("/dev/shm", "vpm-install-bench");
  const auto source = local / "Fizz.vst3";
  const auto shm_source = other / "Fizz.vst3";
  make_bundle(source, mib << 20);
  make_bundle(shm_source, mib << 20);
  auto& platform = vpm::platform::system_platform();

  std::vector<double> renames, mvs, copies, cps, cross_mvs, fresh_renames, flushed, synced;
  int failures = 0;
  for (int r = 0; r < runs; ++r) {
    // Durably, each time from a bundle just written, whose pages are not on the disk yet.
    const auto fresh = local / ".fresh.vst3";
    const auto durable = local / "durable.vst3";
    make_bundle(fresh, mib << 20);
    auto begin = Clock::now();
    failures += std::rename(fresh.c_str(), durable.c_str()) != 0;
    fresh_renames.push_back(seconds_since(begin));
    fs::remove_all(durable);
    make_bundle(fresh, mib << 20);
    begin = Clock::now();
    failures += !vpm::plugins::place_bundle(fresh, durable, false).has_value();
    flushed.push_back(seconds_since(begin));
    fs::remove_all(durable);
    make_bundle(fresh, mib << 20);
    const double mv_sync =
        run({"sh", "-c", "mv \"$0\" \"$1\" && sync -f \"$1\"", fresh.string(), durable.string()});
    failures += mv_sync < 0;
    synced.push_back(mv_sync);
    fs::remove_all(durable);

    // Same volume: the bundle goes back and forth between the stage and the plug-in folder.
    const auto placed = local / "placed.vst3";
    auto start = Clock::now();
    failures += std::rename(source.c_str(), placed.c_str()) != 0;
    renames.push_back(seconds_since(start));
    const double mv = run({"mv", placed.string(), source.string()});
    failures += mv < 0;
    mvs.push_back(mv);

    // Across volumes, from /dev/shm into the plug-in folder's volume.
    const auto copied = local / "copied.vst3";
    start = Clock::now();
    failures += !vpm::platform::copy_tree(shm_source, copied, platform);
    copies.push_back(seconds_since(start));
    fs::remove_all(copied);
    const double cp = run({"cp", "-a", shm_source.string(), copied.string()});
    failures += cp < 0;
    cps.push_back(cp);
    fs::remove_all(copied);
    // A cross-volume mv copies and then deletes its source; it gets a copy of its own.
    const auto movable = other / "movable.vst3";
    failures += run({"cp", "-a", shm_source.string(), movable.string()}) < 0;
    const double cross = run({"mv", movable.string(), copied.string()});
    failures += cross < 0;
    cross_mvs.push_back(cross);
    fs::remove_all(copied);
  }
  fs::remove_all(local);
  fs::remove_all(other);

  std::printf("placing a %llu MiB bundle, best of %d runs (ratio: time / the installer's way)\n\n",
              static_cast<unsigned long long>(mib), runs);
  std::printf("same volume (%s)\n", local.parent_path().c_str());
  std::printf("  %-40s %10.6f s\n", "rename (installer)", best(renames));
  std::printf("  %-40s %10.6f s  ratio %.1f\n", "mv", best(mvs), best(mvs) / best(renames));
  std::printf("across volumes (/dev/shm to %s)\n", local.parent_path().c_str());
  const double mb = static_cast<double>(mib);
  std::printf("  %-40s %10.3f s  %7.1f MiB/s\n", "copy_tree fallback (installer)", best(copies),
              mb / best(copies));
  std::printf("  %-40s %10.3f s  %7.1f MiB/s  ratio %.2f\n", "cp -a", best(cps), mb / best(cps),
              best(cps) / best(copies));
  std::printf("  %-40s %10.3f s  %7.1f MiB/s  ratio %.2f\n", "mv (copy and delete)", best(cross_mvs),
              mb / best(cross_mvs), best(cross_mvs) / best(copies));
  std::printf("durably, a freshly written bundle (%s)\n", local.parent_path().c_str());
  std::printf("  %-40s %10.3f s\n", "flushed, then renamed (installer)", best(flushed));
  std::printf("  %-40s %10.3f s  the flush costs %.3f s\n", "rename alone, nothing flushed",
              best(fresh_renames), best(flushed) - best(fresh_renames));
  std::printf("  %-40s %10.3f s  ratio %.2f\n", "mv, then sync -f", best(synced),
              best(synced) / best(flushed));
  if (failures != 0) std::printf("\n%d steps failed\n", failures);
  return failures == 0 ? 0 : 1;
}
