/*
 * Checks own_bundle_path, which takes the app's path from ZQM_APP_BUNDLE and answers with that
 * path or with nothing. The helper bundle_for sets the variable around a single call, and the
 * tests compare its answer. An accepted path depends on its name, its place and on whether a test
 * file can be created in the folder around it, so the tests build real folders and look for
 * leftovers of that file. The last test covers the variable being unset or empty.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "manager/selfupdate/own_bundle.hpp"
#include "support/selfupdate_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vpm::selfupdate {
namespace {

namespace fs = std::filesystem;
using test::selfupdate::Immutable;

// The result is built before the local `bundle` is destroyed, so the call still sees the value set
// here.
std::optional<fs::path> bundle_for(const std::string& value) {
  test::ScopedEnv bundle("ZQM_APP_BUNDLE", value.c_str());
  return own_bundle_path();
}

// Looks at the folder's direct entries only. The prefix has to match the name of the test file
// that own_bundle_path creates; with another one this would find nothing and the checks would pass
// idly.
bool leftover_test_file(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".vessik-write-test-")) return true;
  }
  return false;
}

TEST(OwnBundlePath, TakesAnAppPathInAWritableFolderAndLeavesNoTestFile) {
  test::TempDir temp;
  const auto apps = temp.path() / "Applications";
  fs::create_directories(apps / "Present.app");
  struct Case {
    std::string value;
    std::optional<fs::path> expected;
  };
  // The ending must be exactly ".app" with a name before it, and its letter case counts. A slash
  // at the end is dropped from the answer; kept, it would leave an empty last component and the
  // paths would compare unequal.
  const Case cases[] = {
      {(apps / "Present.app").string(), apps / "Present.app"},
      {(apps / "Missing.app").string(), apps / "Missing.app"},  // need not exist
      {(apps / "Present.app/").string(), apps / "Present.app"},
      {(apps / "Present").string(), std::nullopt},
      {(apps / "Present.App").string(), std::nullopt},
      {(apps / "Present.app.old").string(), std::nullopt},
      {(apps / ".app").string(), std::nullopt},
      {(apps / "Nowhere" / "Missing.app").string(), std::nullopt},  // the folder must take the test file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bundle_for(c.value), c.expected) << c.value;
  }
  EXPECT_FALSE(leftover_test_file(apps));
}

TEST(OwnBundlePath, RefusesTranslocatedAndMountedCopies) {
  // On macOS, mounted disk images appear under /Volumes, and AppTranslocation is where the system
  // runs a downloaded app from a read-only copy. Neither is the installed app that an update
  // should replace.
  for (const char* value : {"/Volumes/Vessik Plugins Manager/Vessik Plugins Manager.app",
                            "/private/var/folders/x/AppTranslocation/1234/d/Vessik Plugins Manager.app"}) {
    EXPECT_EQ(bundle_for(value), std::nullopt) << value;
  }
}

TEST(OwnBundlePath, RefusesAFolderThatCannotBeWritten) {
  test::TempDir temp;
  const auto locked = temp.path() / "Locked";
  fs::create_directories(locked);
  const auto bundle = (locked / "Vessik Plugins Manager.app").string();
  // The same path is accepted while the folder is writable, so the refusal further down can only
  // come from the lock.
  ASSERT_NE(bundle_for(bundle), std::nullopt);

  // Permission bits stop an ordinary user; root passes them, so the folder is also made
  // immutable, which stops root from creating the test file too.
  chmod(locked.c_str(), 0555);
  // Held in an optional so that the flag is set only for root and can be cleared before the end of
  // the test.
  std::optional<Immutable> immutable;
  if (geteuid() == 0) {
    immutable.emplace(locked);
    if (!immutable->ok()) GTEST_SKIP() << "the immutable flag cannot be set here";
  }
  EXPECT_EQ(bundle_for(bundle), std::nullopt);
  // The flag goes first: an immutable folder refuses a change of its mode, and the temporary
  // folder could not be removed either.
  immutable.reset();
  chmod(locked.c_str(), 0755);
  EXPECT_FALSE(leftover_test_file(locked));
}

TEST(OwnBundlePath, RefusesAFolderThatIsAFile) {
  test::TempDir temp;
  // Nothing can be created below an ordinary file, not even by root, so this case needs no
  // permission bits.
  test::selfupdate::write_file(temp.path() / "file", "not a folder");
  EXPECT_EQ(bundle_for((temp.path() / "file" / "Vessik Plugins Manager.app").string()), std::nullopt);
}

TEST(OwnBundlePath, RelativeBundleIsTestedInTheCurrentFolder) {
  test::TempDir temp;
  // The current folder belongs to the whole process, so it is put back before the temporary folder
  // is removed and before other tests run.
  const auto saved = fs::current_path();
  fs::current_path(temp.path());
  // A bare name has an empty parent path; the test file then belongs in the current folder, and
  // the answer stays relative.
  EXPECT_EQ(bundle_for("Vessik Plugins Manager.app"), fs::path("Vessik Plugins Manager.app"));
  EXPECT_FALSE(leftover_test_file(temp.path()));
  fs::current_path(saved);
}

TEST(OwnBundlePath, WithoutTheVariableTheTestProgramIsNoBundle) {
  // An empty value counts as unset. What is left to go by is the running program, and the test
  // executable is not inside an app bundle.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    test::ScopedEnv bundle("ZQM_APP_BUNDLE", value);
    EXPECT_EQ(own_bundle_path(), std::nullopt);
  }
}

}  // namespace
}  // namespace vpm::selfupdate
