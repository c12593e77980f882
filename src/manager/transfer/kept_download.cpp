#include "manager/transfer/kept_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/durable.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "manager/transfer/cache_folder.hpp"

namespace vpm::transfer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxValidator = 256;

// Only a digest's 64 hex digits name an entry, so that nothing from outside can
// point the cache at another path.
std::optional<std::string> entry_name(std::string_view sha256) {
  if (sha256.size() != 64) return std::nullopt;
  for (const char c : sha256) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return core::ascii_lower(sha256);
}

fs::path data_path(const std::string& name) {
  return kept_downloads_folder() / (name + ".part");
}
fs::path validator_path(const std::string& name) {
  return kept_downloads_folder() / (name + ".validator");
}

void remove_entry(const std::string& name) {
  (void)::unlink(data_path(name).c_str());
  (void)::unlink(validator_path(name).c_str());
}

// Copies a regular file (no link followed) to a new file; false on any failure, with
// nothing left at `to`.
bool copy_bytes(const fs::path& from, const fs::path& to) {
  core::Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!in || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  core::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) return false;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
  }
  if (out.close() != 0) ok = false;
  if (!ok) (void)::unlink(to.c_str());
  return ok;
}

// Renames, or copies and removes across volumes.
bool move_file(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  if (!copy_bytes(from, to)) return false;
  (void)::unlink(from.c_str());
  return true;
}

// Drops the oldest entries until at most the limit remain.
void prune() {
  struct Entry {
    std::string name;
    struct timespec changed;
  };
  std::vector<Entry> entries;
  auto dir = core::Dir::open(kept_downloads_folder());
  if (!dir) return;
  while (const auto* entry = dir.next()) {
    std::string_view text(entry->d_name);
    if (!text.ends_with(".part")) continue;
    struct stat st {};
    if (fstatat(dir.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({std::string(text.substr(0, text.size() - 5)), st.st_mtim});
  }
  if (entries.size() <= kMaxKeptDownloads) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.changed.tv_sec != b.changed.tv_sec ? a.changed.tv_sec > b.changed.tv_sec
                                                : a.changed.tv_nsec > b.changed.tv_nsec;
  });
  for (std::size_t i = kMaxKeptDownloads; i < entries.size(); ++i) remove_entry(entries[i].name);
}

}  // namespace

fs::path kept_downloads_folder() {
  return cache_folder() / "downloads";
}

bool valid_validator(std::string_view text) {
  if (text.empty() || text.size() > kMaxValidator) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::optional<KeptBytes> take_kept(std::string_view sha256, const fs::path& destination,
                                   std::uint64_t limit) {
  const auto name = entry_name(sha256);
  if (!name) return std::nullopt;
  const auto validator = core::read_regular_file(validator_path(*name), kMaxValidator);
  struct stat st {};
  const bool usable = validator && valid_validator(*validator) && lstat(data_path(*name).c_str(), &st) == 0 &&
                      S_ISREG(st.st_mode) && st.st_size > 0 &&
                      (limit == 0 || static_cast<std::uint64_t>(st.st_size) < limit);
  if (!usable || !move_file(data_path(*name), destination)) {
    remove_entry(*name);
    return std::nullopt;
  }
  (void)::unlink(validator_path(*name).c_str());
  return KeptBytes{static_cast<std::uint64_t>(st.st_size), *validator};
}

void keep_partial(std::string_view sha256, const fs::path& file, const std::string& validator) {
  const auto name = entry_name(sha256);
  if (!name || !valid_validator(validator)) return;
  const auto folder = kept_downloads_folder();
  if (!core::make_dirs(folder)) return;
  remove_entry(*name);
  // The validator first: bytes without one are never used, so a stop between the two
  // steps leaves nothing that could be taken for a valid entry.
  if (!core::write_durable_file(validator_path(*name), validator, 0600)) return;
  // The bytes are on the disk before they count as kept, and so is their new name.
  core::Fd bytes(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!bytes || core::sync_file(bytes.get()) || !move_file(file, data_path(*name)) ||
      core::sync_folder(folder)) {
    remove_entry(*name);
    return;
  }
  prune();
}

std::vector<std::pair<std::string, std::uint64_t>> kept_sizes() {
  std::vector<std::pair<std::string, std::uint64_t>> sizes;
  auto dir = core::Dir::open(kept_downloads_folder());
  if (!dir) return sizes;
  while (const auto* entry = dir.next()) {
    std::string_view text(entry->d_name);
    if (!text.ends_with(".part")) continue;
    const auto name = entry_name(text.substr(0, text.size() - 5));
    if (!name || *name != text.substr(0, text.size() - 5)) continue;
    // Bytes without their validator are never resumed: they do not count.
    const auto regular = [&](const std::string& file, struct stat& st) {
      return fstatat(dir.fd(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    };
    struct stat st {};
    struct stat validator {};
    if (!regular(entry->d_name, st) || st.st_size <= 0 || !regular(*name + ".validator", validator)) continue;
    sizes.emplace_back(*name, static_cast<std::uint64_t>(st.st_size));
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

void forget_kept(std::string_view sha256) {
  if (const auto name = entry_name(sha256)) remove_entry(*name);
}

}  // namespace vpm::transfer
