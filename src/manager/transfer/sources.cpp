/*
 * Gets a release's archive from a download folder, a mirror or the release's own address, and
 * fills such a folder for other machines. fetch_release tries the folder first and falls back on
 * fetch_remote. store_in_folder fetches only when the folder lacks a matching file, going straight
 * to fetch_remote, and then records the file in the folder's index. Both name the file through
 * folder_file, so what one stores the other finds. The folder and the mirror come from the
 * environment, read afresh at each call.
 */
#include "manager/transfer/sources.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/durable.hpp"
#include "core/env.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace vpm::transfer {
namespace {

namespace fs = std::filesystem;

// An index lists a folder's files; a larger one is no index of ours.
constexpr std::size_t kMaxIndex = 16 << 20;

// Digests are compared as text and Sha256::hex() gives lower case, so a release's digest goes
// through here before each comparison and before it names a file.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The SHA-256 of a regular file, read through its descriptor; nothing when it cannot be read.
std::optional<std::string> file_sha256(int fd) {
  core::Sha256 hash;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has delivered nothing and is simply repeated; any other error
    // gives up the digest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hash.update(buffer, static_cast<std::size_t>(n));
  }
  return hash.hex();
}

// Copies the folder's file of the release to `destination` when it matches, hashing
// it as it goes; false when there is none or it does not match (a damaged or foreign
// file is passed over; the caller removes what was copied).
bool take_from_folder(const fs::path& folder, const model::Release& release, const fs::path& destination,
                      const Progress& progress) {
  // Without O_NONBLOCK, opening a FIFO of this name would wait for a writer; this way the open
  // returns and the S_ISREG test below turns it away.
  core::Fd in(::open(folder_file(folder, release).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return false;
  struct stat st {};
  if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto total = static_cast<std::uint64_t>(st.st_size);
  // A size of 0 in the release means that none is known, and then the digest alone decides. A
  // wrong size is refused here, before the destination is created or truncated.
  if (release.size > 0 && total != release.size) return false;
  core::Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return false;
  core::Sha256 hash;
  char buffer[1 << 16];
  std::uint64_t done = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    hash.update(buffer, static_cast<std::size_t>(n));
    // A write may take fewer bytes than asked. If 40000 of 65536 go out, the next turn starts at
    // buffer + 40000 with the remaining 25536.
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out.get(), buffer + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      written += w;
    }
    done += static_cast<std::uint64_t>(n);
    progress(done, total);
  }
  // The digest is known only after the last byte, so on a mismatch the whole copy already lies at
  // the destination when this answers false.
  return hash.hex() == lower(release.sha256);
}

// Adds or replaces the file's entry in the folder's index, under a lock on the index.
Result<void> record_in_index(const fs::path& folder, const model::Release& release,
                             const std::string& product) {
  const auto index = folder / "index.json";
  // The lock is held on a file of its own until this function returns, so that two processes
  // cannot both read the old index and then overwrite each other's entry.
  core::Fd lock(::open((folder / ".index.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock || flock(lock.get(), LOCK_EX) != 0)
    return fail("cannot lock " + core::path_text(index) + ": " + core::last_os_error_text());
  // The starting point when there is no index or its content lacks a "files" array. A usable index
  // replaces it whole, so its other top-level members are written back unchanged.
  Json document = {{"format", 1}, {"files", Json::array()}};
  if (auto bytes = core::read_regular_file(index, kMaxIndex)) {
    auto parsed = core::parse_json(*bytes);
    if (parsed && parsed->is_object() && parsed->contains("files") && (*parsed)["files"].is_array())
      document = std::move(*parsed);
  }
  Json entry = {{"file", folder_file(folder, release).filename().string()},
                {"product", product},
                {"version", release.version},
                {"platform", release.platform},
                {"sha256", lower(release.sha256)},
                {"size", release.size}};
  const std::string sha256 = lower(release.sha256);
  Json files = Json::array();
  // Drops the earlier entry of the same digest, and the new one goes to the end: recording A again
  // in A, B, C gives B, C, A. Elements that are no objects are carried over as they are.
  for (auto& old : document["files"]) {
    if (!old.is_object() || core::text_member(old, "sha256") != sha256) files.push_back(std::move(old));
  }
  files.push_back(std::move(entry));
  document["files"] = std::move(files);
  if (auto written = core::write_durable_file(index, core::dump_compact(document) + "\n", 0644); !written)
    return fail("cannot write " + core::path_text(index) + ": " + written.error().text);
  return {};
}

}  // namespace

std::optional<fs::path> download_folder() {
  if (auto folder = core::env_nonempty_text("ZQM_DOWNLOAD_FOLDER")) return fs::path(*folder);
  return std::nullopt;
}

fs::path folder_file(const fs::path& folder, const model::Release& release) {
  return folder / (lower(release.sha256) + ".zip");
}

std::optional<std::string> mirrored_url(const std::string& url) {
  auto mirror = core::env_nonempty_text("ZQM_MIRROR");
  if (!mirror) return std::nullopt;
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  // The search starts after the three characters of "://", whose own slashes would otherwise be
  // taken for the path: with a five-letter scheme the separator is at 5 and the search begins at
  // 8.
  const auto path = url.find('/', scheme + 3);
  if (path == std::string::npos) return std::nullopt;
  // Trailing slashes go because the part appended below begins with one.
  std::string base = *mirror;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + url.substr(path);
}

namespace {

// From the mirror, and when that fails (not when cancelled) from the release's address.
Result<void> fetch_remote(const model::Release& release, const fs::path& destination,
                          const Progress& progress, const CancelFlag* cancel) {
  if (const auto mirrored = mirrored_url(release.url)) {
    model::Release from_mirror = release;
    from_mirror.url = *mirrored;
    auto fetched = download_release(from_mirror, destination, progress, cancel);
    // A cancelled download returns at once, since trying the second address would go on with work
    // the user has stopped.
    if (fetched || fetched.error().kind == FailureKind::cancelled) return fetched;
  }
  return download_release(release, destination, progress, cancel);
}

}  // namespace

Result<void> fetch_release(const model::Release& release, const fs::path& destination,
                           const Progress& progress, const CancelFlag* cancel) {
  if (const auto folder = download_folder()) {
    if (take_from_folder(*folder, release, destination, progress)) return {};
    (void)::unlink(destination.c_str());
  }
  return fetch_remote(release, destination, progress, cancel);
}

Result<bool> store_in_folder(const model::Release& release, const std::string& product,
                             const fs::path& folder, const Progress& progress, const CancelFlag* cancel) {
  if (auto made = core::make_dirs(folder); !made) return fail(made.error());
  const auto file = folder_file(folder, release);
  bool fetched = false;
  // A file already there is kept when it matches; anything else there is replaced.
  const auto partial =
      folder / ("." + file.filename().string() + "." + std::to_string(getpid()) + ".partial");
  {
    core::Fd in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    const auto digest =
        in && fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode) ? file_sha256(in.get()) : std::nullopt;
    // No digest means that the file is absent, unreadable or not a regular file, and it is fetched
    // just as after a mismatch.
    if (!digest || *digest != lower(release.sha256)) {
      // Not from the folder being filled, but from the mirror or the maker.
      auto got = fetch_remote(release, partial, progress, cancel);
      if (!got) {
        (void)::unlink(partial.c_str());
        return fail(got.error());
      }
      // The bytes must be on the disk before the rename gives them their final name, or a power
      // cut could leave that name on an incomplete file.
      if (auto error = core::sync_tree(partial)) {
        (void)::unlink(partial.c_str());
        return fail("cannot write " + core::path_text(file) + ": " + core::os_error_text(error));
      }
      // The partial file is in the same folder, so the rename replaces the old file in one step
      // and readers see either the old or the new one.
      if (std::rename(partial.c_str(), file.c_str()) != 0) {
        // Taken before the unlink, which may change errno.
        const auto reason = core::last_os_error_text();
        (void)::unlink(partial.c_str());
        return fail("cannot write " + core::path_text(file) + ": " + reason);
      }
      fetched = true;
    }
  }
  // Done even when nothing was fetched, which restores a lost entry. If it fails the file stays,
  // and the next call has only the entry to write.
  if (auto recorded = record_in_index(folder, release, product); !recorded) return fail(recorded.error());
  return fetched;
}

}  // namespace vpm::transfer
