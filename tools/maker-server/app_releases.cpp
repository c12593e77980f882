/*
 * Turns the release list of the data file into the list the server publishes. A first pass, run
 * only with a bundle folder, picks or creates one release per platform to carry the real build. A
 * second pass writes a zip for each release that has no "url" yet, measures the written file and
 * signs the result. The passes are joined by indices into the working copy, so these must stay
 * right when that list grows.
 */
#include "app_releases.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bundles.hpp"
#include "catalogue.hpp"
#include "core/text.hpp"
#include "core/version_order.hpp"
#include "digest.hpp"
#include "support/zip_writer.hpp"

namespace vpm::maker {
namespace {

// The folder's bundle: the one named after the manager, else the first ".app" in it.
std::optional<std::filesystem::path> find_app(const std::filesystem::path& folder) {
  if (std::filesystem::is_directory(folder / app_bundle_name)) return folder / app_bundle_name;
  std::error_code error;
  // With the error code overload an unreadable folder ends the loop at once instead of throwing,
  // and the caller sees "no bundle".
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".app" && entry.is_directory() && !entry.is_symlink())
      return entry.path();
  }
  return std::nullopt;
}

}  // namespace

std::expected<Json, std::string> build_app_releases(const Json& app, const std::string& base_url,
                                                    const std::filesystem::path& files_dir,
                                                    const std::optional<std::filesystem::path>& bundle_dir,
                                                    const AppSigner* signer) {
  // A working copy, so the caller's JSON stays as it was. A missing or malformed list counts as
  // empty, which still lets a bundle create its own releases below.
  Json releases = app.is_object() && app.contains("releases") && app.at("releases").is_array()
                      ? app.at("releases")
                      : Json::array();

  // The newest "macos" and the newest "linux" release are the ones a newer build
  // replaces: both platforms' copies update to the same bundle.
  std::vector<std::size_t> newest;
  std::optional<std::filesystem::path> bundle;
  std::string bundle_version;
  if (bundle_dir) {
    bundle = find_app(*bundle_dir);
    if (!bundle) return std::unexpected(core::path_text(*bundle_dir) + " holds no .app bundle");
    auto version = bundle_short_version(*bundle);
    if (!version) return std::unexpected(core::path_text(*bundle) + " has no CFBundleShortVersionString");
    bundle_version = *version;
    for (const char* platform : {"macos", "linux"}) {
      std::optional<std::size_t> found;
      for (std::size_t i = 0; i < releases.size(); ++i) {
        // Entries that are not objects, belong to another platform or already have a "url" cannot
        // carry the build, since the second pass writes no file for them.
        const Json& release = releases[i];
        if (!release.is_object() || core::text_member(release, "platform") != platform ||
            release.contains("url"))
          continue;
        if (!found || core::version_newer(core::text_member(release, "version"),
                                          core::text_member(releases[*found], "version"))) {
          found = i;
        }
      }
      if (!found) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        // No release to replace, so one is made at the front of the list with the bundle's version
        // and the current time in seconds.
        releases.insert(releases.begin(), Json{{"version", bundle_version},
                                               {"platform", platform},
                                               {"notes", ""},
                                               {"created", now.count()}});
        // The insertion moved every entry up by one, so indices noted earlier must follow. With a
        // "macos" release at 0 and no "linux" one, newest goes from {0} to {1}, and then 0 is
        // added for the new entry.
        for (auto& index : newest) ++index;
        found = 0;
      } else {
        // Only the version changes; the notes and other members of the replaced release stay.
        releases[*found]["version"] = bundle_version;
      }
      newest.push_back(*found);
    }
  }

  Json out = Json::array();
  for (std::size_t i = 0; i < releases.size(); ++i) {
    const Json& release = releases[i];
    // Passed on untouched: no zip, digest or signature is made for it.
    if (!release.is_object() || release.contains("url")) {
      out.push_back(release);
      continue;
    }
    const std::string version = core::text_member(release, "version");
    const std::string platform = core::text_member(release, "platform");
    // Only "macos" goes without a platform suffix, so the same version on two platforms gets two
    // files: "app-1.2.0" and "app-1.2.0-linux" before file_name_part and ".zip".
    const std::string name =
        file_name_part(platform == "macos" ? "app-" + version : "app-" + version + "-" + platform) + ".zip";
    const auto path = files_dir / name;
    std::vector<test::ZipEntry> entries;
    // A bundle is set only when bundle_dir is, so the dereference below holds. The folder's
    // contents are packed, not the bundle alone, which puts the bundle at the zip's top level.
    if (bundle && std::ranges::find(newest, i) != newest.end()) {
      auto found = test::folder_entries(*bundle_dir);
      if (!found) return std::unexpected(found.error());
      entries = std::move(*found);
    } else {
      entries = app_image_entries(version);
    }
    if (auto written = test::write_zip(path, entries, archive_time(release)); !written) {
      return std::unexpected(written.error());
    }
    // Taken from the file just written, so the digest published and signed belongs to the bytes on
    // disk.
    auto facts = file_facts(path);
    if (!facts) return std::unexpected(facts.error());
    Json published = with_file(release, base_url + "/files/" + name, *facts);
    // A signature given in the data file wins over a fresh one, even when a key is loaded.
    if (signer != nullptr && !published.contains("signature")) {
      published["signature"] = signer->sign_hex(app_signed_message(version, platform, facts->sha256));
    }
    out.push_back(std::move(published));
  }
  return Json{{"releases", std::move(out)}};
}

}  // namespace vpm::maker
