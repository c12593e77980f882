// Installs against hostile names, peers and computers: product ids that are no
// file name, a server whose certificate is not trusted, a connection cut in the
// middle of the file, a disk that fills, a plug-in folder that cannot be written
// and a temporary folder that is missing. Real server, real archives, real mounts
// (tmpfs and read-only bind mounts: skipped where mounting is not permitted).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "manager/plugins/dirs.hpp"
#include "manager/transfer/download.hpp"
#include "model/release.hpp"
#include "platform/platform.hpp"
#include "support/app_fixture.hpp"

namespace vpm::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every path below the folder (links not followed), with each file's content.
std::vector<std::string> snapshot(const fs::path& folder) {
  std::vector<std::string> seen;
  if (!fs::exists(fs::symlink_status(folder))) return seen;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string line = entry.path().string();
    if (entry.is_regular_file() && !entry.is_symlink()) {
      std::ifstream in(entry.path(), std::ios::binary);
      line += "=" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    seen.push_back(line);
  }
  std::sort(seen.begin(), seen.end());
  return seen;
}

// A mount made for one test and undone at its end; `ok` false when not permitted here.
class Mount {
 public:
  // A tmpfs of `size` (e.g. "1m") at the folder.
  static Mount tmpfs(const fs::path& at, const std::string& size) {
    fs::create_directories(at);
    Mount m(at);
    m.ok = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    return m;
  }
  // The folder itself, bound onto itself read-only.
  static Mount read_only(const fs::path& at) {
    Mount m(at);
    m.ok = ::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (m.ok && ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::umount(at.c_str());
      m.ok = false;
    }
    return m;
  }
  Mount(Mount&& other) noexcept : ok(other.ok), at_(other.at_) { other.ok = false; }
  ~Mount() {
    if (ok) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool ok = false;

 private:
  explicit Mount(fs::path at) : at_(std::move(at)) {}
  fs::path at_;
};

class Hostile : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    sign_in("ann@example.com");
  }

  // The server's newest release of the product, as the catalogue gives it.
  Json latest(const std::string& id) {
    const auto listed = table.call_sync("products", Json::object());
    if (!listed) throw std::runtime_error(listed.error());
    for (const auto& product : listed->at("products")) {
      if (product.at("id") == id) return product.at("latest");
    }
    throw std::runtime_error("no product " + id);
  }

  commands::Outcome install(const std::string& id, const Json& release) {
    return table.call_sync("install", {{"product", id}, {"release", release}});
  }

  // The work folders of this process in the temporary folder.
  std::vector<std::string> leftovers(const fs::path& folder) const {
    std::vector<std::string> names;
    const auto prefix = "vessik-plugins-manager-" + std::to_string(getpid()) + "-";
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename());
    }
    return names;
  }
};

TEST_F(Hostile, IdsThatAreNoFileNameTouchNothing) {
  const Json release = latest("Contour");
  fs::create_directories(vst3 / "Contour.vst3/Contents");
  std::ofstream(vst3 / "Contour.vst3/Contents/keep") << "keep";
  const auto before = snapshot(dir.path());
  const std::string ids[] = {
      std::string("Contour\0/../../x", 16),
      std::string("\0", 1),
      std::string(10'000, 'C'),
      "Contour/../../../x",
      "../Contour",
      "/",
      "..",
  };
  for (const auto& id : ids) {
    const auto shown = id.size() > 40 ? id.substr(0, 40) + "..." : id;
    for (const char* command : {"install", "uninstall", "prefs_files", "delete_prefs"}) {
      Json args = {{"product", id}};
      if (std::string(command) == "install") args["release"] = release;
      if (std::string(command).find("prefs") != std::string::npos) args["name"] = id;
      const auto result = table.call_sync(command, args);
      // Refused, failed with a clean text, or nothing found: never a change on disk.
      if (!result) {
        EXPECT_FALSE(result.error().text.empty()) << command << " " << shown;
        EXPECT_TRUE(core::valid_utf8(result.error().text)) << command << " " << shown;
      } else {
        EXPECT_EQ(*result, Json::array()) << command << " " << shown;
      }
      EXPECT_EQ(snapshot(dir.path()), before) << command << " " << shown;
    }
  }
}

TEST_F(Hostile, AnUntrustedCertificateIsRefusedByTheDownload) {
  MakerServer::Options tls;
  tls.tls = true;
  MakerServer secure(tls);
  Json release = latest("Contour");
  // The same archive (the catalogue is the same) from the server with the untrusted certificate.
  auto url = release.at("url").get<std::string>();
  release["url"] = secure.url() + url.substr(url.find("/files/"));
  const auto read = model::read_release(release);
  ASSERT_TRUE(read) << read.error();
  const fs::path file = dir.path() / "download.zip";
  const auto result = transfer::download_release(*read, file, [](std::uint64_t, std::uint64_t) {});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), StartsWith("download failed ("));
  EXPECT_FALSE(fs::exists(file));

  const auto installed = install("Contour", release);
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error(), StartsWith("download failed ("));
  EXPECT_FALSE(fs::exists(vst3));
  EXPECT_THAT(leftovers(tmp), ::testing::IsEmpty());
}

TEST_F(Hostile, AConnectionCutMidFileFailsTheInstallAndChangesNothing) {
  Json release = latest("Contour");
  // Cut on every try, each starting over (the server serves no ranges): the tries run out.
  release["url"] = release.at("url").get<std::string>() +
                   "?no_range=1&drop_after=" + std::to_string(release.at("size").get<std::uint64_t>() / 2);
  const auto result = install("Contour", release);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), StartsWith("download failed ("));
  EXPECT_FALSE(fs::exists(vst3));
  EXPECT_FALSE(fs::exists(au));
  EXPECT_THAT(leftovers(tmp), ::testing::IsEmpty());
}

TEST_F(Hostile, AFullDiskGivesTheSystemText) {
  const fs::path small = dir.path() / "small";
  auto mount = Mount::tmpfs(small, "256k");
  if (!mount.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
  const auto made = server.control("POST", "/test/file", {{"name", "big.zip"}, {"size", 1'000'000}});
  Json release = latest("Contour");
  release["url"] = made.at("url");
  release["sha256"] = made.at("sha256");
  release["size"] = made.at("size");

  const auto read = model::read_release(release);
  ASSERT_TRUE(read) << read.error();
  const auto result =
      transfer::download_release(*read, small / "big.zip", [](std::uint64_t, std::uint64_t) {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No space left on device (os error 28)");
  std::error_code ec;
  fs::remove(small / "big.zip", ec);

  // As the install's temporary folder: the same text, the work folder gone, the plug-ins untouched.
  ScopedEnv on_small("TMPDIR", small.c_str());
  const auto installed = install("Contour", release);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "No space left on device (os error 28)");
  EXPECT_THAT(leftovers(small), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(vst3));
}

TEST_F(Hostile, AReadOnlyPluginFolderFailsWithTheSystemText) {
  fs::create_directories(vst3);
  auto mount = Mount::read_only(vst3);
  if (!mount.ok) GTEST_SKIP() << "a read-only bind mount is not permitted here: " << std::strerror(errno);
  const auto result = install("Contour", latest("Contour"));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr((vst3 / "Contour.vst3").string()));
  EXPECT_THAT(result.error(), HasSubstr("(os error 30)"));
  EXPECT_TRUE(fs::is_empty(vst3));
  EXPECT_FALSE(fs::exists(au / "Contour.component"));  // the VST3 step failed first
  EXPECT_THAT(leftovers(tmp), ::testing::IsEmpty());
}

TEST_F(Hostile, AMissingTemporaryFolderIsCreated) {
  const fs::path nowhere = dir.path() / "no/such/folder";
  ScopedEnv missing("TMPDIR", nowhere.c_str());
  const Json release = latest("Contour");
  const std::string version = release.at("version");
  EXPECT_EQ(install("Contour", release), Json::array({"VST3 " + version, "AU " + version}));
  EXPECT_EQ(plugins::bundle_version(vst3 / "Contour.vst3"), version);
  EXPECT_THAT(leftovers(nowhere), ::testing::IsEmpty());
}

TEST_F(Hostile, PresetNamesThatAreNoUtf8AreListedAndDeletedByTheirRealBytes) {
  const fs::path jsfx = home / "Library/Application Support/Vessik/JSFX";
  fs::create_directories(jsfx);
  const std::string raw = "Contour \xff\xfe.txt";  // no UTF-8
  std::ofstream(jsfx / raw) << "x";
  std::ofstream(jsfx / "Contour \xef\xbf\xbd.txt") << "the real U+FFFD name";  // what the listing shows
  const std::string shown = (jsfx / "Contour \xef\xbf\xbd\xef\xbf\xbd.txt").string();

  const auto listed = table.call_sync("prefs_files", {{"product", "Contour"}, {"name", "Contour"}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_THAT(*listed, ::testing::Contains(shown));
  for (const auto& path : *listed) EXPECT_TRUE(core::valid_utf8(path.get<std::string>()));

  const auto deleted = table.call_sync("delete_prefs", {{"product", "Contour"}, {"name", "Contour"}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_THAT(*deleted, ::testing::Contains(shown));
  EXPECT_FALSE(fs::exists(jsfx / raw));
  EXPECT_FALSE(fs::exists(jsfx / "Contour \xef\xbf\xbd.txt"));
  EXPECT_EQ(table.call_sync("prefs_files", {{"product", "Contour"}, {"name", "Contour"}}), Json::array());
}

}  // namespace
}  // namespace vpm::test
