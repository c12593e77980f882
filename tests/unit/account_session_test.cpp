/*
 * Exercises saving, loading, requiring and deleting the session file, and the choice of its path.
 * The calls under test take no path: they find the file through ZQM_SESSION_FILE and the current
 * server through ZQM_SERVER, so the fixture sets both before each of its tests and a test steers
 * the code by changing them. Files are also written and read back directly, so that the exact
 * bytes and permission bits on disk are checked and not just a round trip.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/fs.hpp"
#include "manager/account/session.hpp"
#include "support/temp_dir.hpp"

namespace vpm::account {
namespace {

// Serves both as ZQM_SERVER and as the server stored in the sessions, so a saved session matches
// until a test changes one of the two.
constexpr const char* kServer = "http://127.0.0.1:9";

class SessionFile : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so dir_ exists and both ScopedEnv objects were built
  // before either variable is changed here.
  void SetUp() override {
    file_ = dir_.path() / "session.json";
    test::set_env("ZQM_SESSION_FILE", file_.c_str());
    test::set_env("ZQM_SERVER", kServer);
  }

  // Opening truncates what was there, and the temporary stream closes at the end of the statement,
  // so the bytes are on disk before the next call reads them. Binary mode keeps them exactly as
  // given.
  void write(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }
  // The marker keeps a failed read apart from an empty file, which gives "".
  std::string contents() { return core::read_file(file_).value_or("<missing>"); }
  // Keeps the permission, set-id and sticky bits and drops the file type. stat follows links, so
  // for a link this is the mode of its target; 0 means that stat failed.
  mode_t mode() {
    struct stat info {};
    return stat(file_.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }

  // Members are destroyed in reverse order, so the two ScopedEnv objects go before the folder that
  // the variables point into.
  test::TempDir dir_;
  std::filesystem::path file_;
  test::ScopedEnv keep_file_{"ZQM_SESSION_FILE"};
  test::ScopedEnv keep_server_{"ZQM_SERVER"};
};

TEST_F(SessionFile, WrittenCompactInFixedOrderOwnerOnly) {
  // With an empty mask the 0600 checked below has to come from save_session itself; under a mask
  // of 077 even a file created with 0666 would end up as 0600. The old mask is put back before the
  // ASSERT, which may leave the test early.
  const mode_t old_mask = umask(0);
  auto saved = save_session({kServer, "Ann@Example.com", "tok en"});
  umask(old_mask);
  ASSERT_TRUE(saved) << saved.error();
  // Compared as text, so member order and spacing count, as do the capitals in the email and the
  // space in the token.
  EXPECT_EQ(contents(), R"({"server":"http://127.0.0.1:9","email":"Ann@Example.com","token":"tok en"})");
  EXPECT_EQ(mode(), 0600);

  auto loaded = load_session();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->server, kServer);
  EXPECT_EQ(loaded->email, "Ann@Example.com");
  EXPECT_EQ(loaded->token, "tok en");
}

// The token is a credential: a rewrite replaces the file with one of the owner's own,
// whatever the bits of the file it replaces, and never writes through a link there.
TEST_F(SessionFile, RewritingReplacesTheFileWithAPrivateOneAndNeverFollowsALink) {
  // The old content is 502 bytes, longer than the new one, so writing over it without truncation
  // would leave blanks behind the object.
  write(std::string(500, ' ') + "{}");
  chmod(file_.c_str(), 0640);
  ASSERT_TRUE(save_session({kServer, "a@b.c", "t"}));
  EXPECT_EQ(contents(), R"({"server":"http://127.0.0.1:9","email":"a@b.c","token":"t"})");
  EXPECT_EQ(mode(), 0600);

  // The target gets a mode other than 0600 and a text of its own, so a write through the link
  // would show in either. It also accounts for one of the two directory entries counted at the
  // end; the other is the session file.
  const auto target = dir_.path() / "elsewhere";
  std::ofstream(target) << "keep";
  chmod(target.c_str(), 0644);
  // create_symlink fails if the name is taken, so the file from the first half has to go first.
  std::filesystem::remove(file_);
  std::filesystem::create_symlink(target, file_);
  ASSERT_TRUE(save_session({kServer, "a@b.c", "t2"}));
  EXPECT_FALSE(std::filesystem::is_symlink(file_));
  EXPECT_EQ(mode(), 0600);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  // Nothing of the write is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file_.parent_path()), {}), 2);
}

TEST_F(SessionFile, MissingFoldersAreCreated) {
  // Neither a nor a/b exists yet. Changing file_ alone would not move the session, because the
  // variable still holds the path from SetUp.
  file_ = dir_.path() / "a/b/session.json";
  test::set_env("ZQM_SESSION_FILE", file_.c_str());
  ASSERT_TRUE(save_session({kServer, "a@b.c", "t"}));
  EXPECT_TRUE(load_session());
}

TEST_F(SessionFile, WriteFailuresAreOperatingSystemTexts) {
  // A regular file stands where the path needs a folder, so the parent can be neither created nor
  // entered.
  std::ofstream(dir_.path() / "plain") << "x";
  test::set_env("ZQM_SESSION_FILE", (dir_.path() / "plain/session.json").c_str());
  auto under_file = save_session({kServer, "a@b.c", "t"});
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");

  // Here the parent is fine and the name itself is an existing folder.
  test::set_env("ZQM_SESSION_FILE", dir_.path().c_str());
  auto onto_folder = save_session({kServer, "a@b.c", "t"});
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
}

// A file counts as signed in only if it is one whole JSON object in UTF-8 with string members and
// the current server, character for character: a trailing slash is already another server. Unknown
// members and another order are accepted, a repeated email is not.
TEST_F(SessionFile, ReadStrictlyAndTiedToTheServer) {
  struct Case {
    const char* name;
    std::string bytes;
    bool signed_in;
  } cases[] = {
      {"plain", R"({"server":"http://127.0.0.1:9","email":"a@b.c","token":"t"})", true},
      {"white space around", " \n{\"server\":\"http://127.0.0.1:9\",\"email\":\"a@b.c\",\"token\":\"t\"}\n\t",
       true},
      {"extra member", R"({"server":"http://127.0.0.1:9","email":"a@b.c","token":"t","since":5})", true},
      {"other member order", R"({"token":"t","email":"a@b.c","server":"http://127.0.0.1:9"})", true},
      {"no server", R"({"email":"a@b.c","token":"t"})", false},
      {"no token", R"({"server":"http://127.0.0.1:9","email":"a@b.c"})", false},
      {"server with a trailing slash", R"({"server":"http://127.0.0.1:9/","email":"a@b.c","token":"t"})",
       false},
      {"another server", R"({"server":"https://api.vessik.com","email":"a@b.c","token":"t"})", false},
      {"email given twice", R"({"server":"http://127.0.0.1:9","email":"a@b.c","email":"x@y.z","token":"t"})",
       false},
      {"token a number", R"({"server":"http://127.0.0.1:9","email":"a@b.c","token":7})", false},
      {"token null", R"({"server":"http://127.0.0.1:9","email":"a@b.c","token":null})", false},
      {"something after the object", R"({"server":"http://127.0.0.1:9","email":"a@b.c","token":"t"} x)",
       false},
      {"an array", R"([{"server":"http://127.0.0.1:9","email":"a@b.c","token":"t"}])", false},
      {"not UTF-8", "{\"server\":\"http://127.0.0.1:9\",\"email\":\"a\xFF@b.c\",\"token\":\"t\"}", false},
      {"cut short", R"({"server":"http://127.0.0.1:9","email":"a@b.c","tok)", false},
      {"empty", "", false},
  };
  // load_session and require_session must agree on each case; the second adds a single error text,
  // whatever made the file unusable.
  for (const auto& c : cases) {
    write(c.bytes);
    EXPECT_EQ(load_session().has_value(), c.signed_in) << c.name;
    auto required = require_session();
    EXPECT_EQ(required.has_value(), c.signed_in) << c.name;
    if (!required) {
      EXPECT_EQ(required.error(), "sign in first") << c.name;
    }
    // Reading never repairs or removes the file.
    EXPECT_EQ(contents(), c.bytes) << c.name;
  }
}

TEST_F(SessionFile, ComesBackWhenTheServerComesBack) {
  ASSERT_TRUE(save_session({kServer, "a@b.c", "t"}));
  // Only the variable changes, not the file, so the comparison is made at each load. It goes by
  // text: localhost does not match the numeric loopback address.
  test::set_env("ZQM_SERVER", "http://localhost:9");
  EXPECT_FALSE(load_session());
  test::set_env("ZQM_SERVER", kServer);
  EXPECT_TRUE(load_session());
}

TEST_F(SessionFile, DeleteRemovesAndIgnoresAMissingFile) {
  // An empty object is no valid session, yet it is removed: deleting does not depend on the
  // content.
  write("{}");
  delete_session();
  EXPECT_FALSE(std::filesystem::exists(file_));
  delete_session();
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST(SessionPath, EnvironmentThenHomeFolders) {
  const std::string tail = "Library/Application Support/Vessik/Plugins Manager/session.json";
  // The order is the session variable, HOME, USERPROFILE, then the current folder. An empty value
  // is passed over like a missing one, so HOME="" with USERPROFILE="/users/b" gives a path under
  // /users/b. A path from the session variable is used as it stands, even a relative one.
  struct Case {
    const char* file;
    const char* home;
    const char* profile;
    std::string expected;
  } cases[] = {
      {"/x/s.json", "/home/a", "/users/b", "/x/s.json"},
      {"rel/s.json", "/home/a", nullptr, "rel/s.json"},
      {"", "/home/a", "/users/b", "/home/a/" + tail},
      {nullptr, "/home/a", nullptr, "/home/a/" + tail},
      {nullptr, "", "/users/b", "/users/b/" + tail},
      {nullptr, nullptr, "/users/b", "/users/b/" + tail},
      {nullptr, "", "", "./" + tail},
      {nullptr, nullptr, nullptr, "./" + tail},
  };
  test::ScopedEnv keep_file("ZQM_SESSION_FILE");
  test::ScopedEnv keep_home("HOME");
  test::ScopedEnv keep_profile("USERPROFILE");
  for (const auto& c : cases) {
    test::set_env("ZQM_SESSION_FILE", c.file);
    test::set_env("HOME", c.home);
    test::set_env("USERPROFILE", c.profile);
    EXPECT_EQ(session_path(), std::filesystem::path(c.expected)) << c.expected;
  }
}

}  // namespace
}  // namespace vpm::account
