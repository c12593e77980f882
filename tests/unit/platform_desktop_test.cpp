// The Linux stand-ins for showing a bundle in the file manager, and the Trash's
// description paths.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/fs.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/trash.hpp"
#include "support/temp_dir.hpp"

namespace vpm::platform {
namespace {

TEST(LinuxReveal, OpensTheFolderHoldingTheBundleWithXdgOpen) {
  test::TempDir dir;
  const auto log = dir.path() / "args";
  const auto write_opener = [&](int status) {
    const auto script = dir.path() / "xdg-open";
    // The stream is a temporary, closed at the end of this statement. The script is therefore
    // complete, and no longer open for writing, when it is run; Linux refuses to execute a file
    // that is open for writing.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << log.string() << "'\nexit " << status
                          << "\n";
    chmod(script.c_str(), 0755);
  };
  test::ScopedEnv keep_path("PATH");
  test::set_env("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str());
  // No session bus, so no file manager to ask first.
  test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", dir.path().c_str());

  write_opener(0);
  EXPECT_TRUE(LinuxPlatform().reveal("/plug ins/$(x)/Fizz.vst3"));
  // One argument, the parent folder, with the blank kept and $(x) not expanded by a shell.
  EXPECT_EQ(core::read_file(log).value_or(""), "/plug ins/$(x)|");

  write_opener(1);
  EXPECT_FALSE(LinuxPlatform().reveal("/plug-ins/Fizz.component"));
  // The log was rewritten, so the false answer came from the opener's exit status and not from a
  // failure to start it.
  EXPECT_EQ(core::read_file(log).value_or(""), "/plug-ins|");
}

TEST(TrashInfoPath, KeepsUnreservedCharactersAndSlashesAndEncodesEveryOtherByte) {
  struct Case {
    std::string path, expected;
  };
  // Encoding works on bytes, not letters: "Т" is D0 A2 in UTF-8 and becomes %D0%A2. The last case
  // gives its length, five bytes, and shows that a byte that is not valid UTF-8 is encoded like
  // the others.
  for (const Case& c : {
           Case{"/home/ann/Fizz.prefs", "/home/ann/Fizz.prefs"},
           Case{"/a-b_c.d!e~f*g'h(i)j/09AZaz", "/a-b_c.d!e~f*g'h(i)j/09AZaz"},
           Case{"/Application Support/50%;?#&=+$,:@[]",
                "/Application%20Support/50%25%3B%3F%23%26%3D%2B%24%2C%3A%40%5B%5D"},
           Case{"rel/Тёплый", "rel/%D0%A2%D1%91%D0%BF%D0%BB%D1%8B%D0%B9"},
           Case{std::string("/x\xff\n\x01", 5), "/x%FF%0A%01"},
       }) {
    EXPECT_EQ(trash_info_path(c.path), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace vpm::platform
