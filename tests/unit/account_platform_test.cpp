// The Linux stand-ins for the computer's name and the browser opener.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "platform/linux/linux_platform.hpp"
#include "support/temp_dir.hpp"

namespace vpm::platform {
namespace {

TEST(LinuxComputerName, PrettyNameElseHostName) {
  // One byte of the zeroed array is held back from gethostname, so the text is terminated even if
  // the name is cut short.
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const auto name = LinuxPlatform().computer_name();
  // Without this file the trimmed host name is expected, or none when it is blank. With it the
  // name depends on the machine, so the test just requires one without outer spaces.
  if (!std::filesystem::exists("/etc/machine-info")) {
    EXPECT_EQ(name, core::trim(host).empty() ? std::nullopt : std::optional(core::trim(host)));
  } else {
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, core::trim(*name));
  }
}

TEST(LinuxOpenUrl, RunsXdgOpenFromPathWithTheAddressAlone) {
  test::TempDir dir;
  const auto log = dir.path() / "args";
  const auto write_opener = [&](int status) {
    const auto script = dir.path() / "xdg-open";
    // Each argument is logged with a "|" after it. A log of exactly one address and one "|" proves
    // a single argument, with "$(x)" and "&" untouched by a shell.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << log.string() << "'\nexit " << status
                          << "\n";
    chmod(script.c_str(), 0755);
  };
  test::ScopedEnv keep_path("PATH");
  // A relative folder is never searched, even when it comes first.
  test::set_env("PATH", ("relative:" + dir.path().string() + ":/usr/bin:/bin").c_str());

  write_opener(0);
  EXPECT_TRUE(LinuxPlatform().open_url("https://vessik.com/ru/#payment?a=1&b=$(x)"));
  EXPECT_EQ(core::read_file(log).value_or(""), "https://vessik.com/ru/#payment?a=1&b=$(x)|");

  // The script logs before it exits, so the address is recorded although the status makes the call
  // fail.
  write_opener(3);
  EXPECT_FALSE(LinuxPlatform().open_url("https://vessik.com/"));
  EXPECT_EQ(core::read_file(log).value_or(""), "https://vessik.com/|");
}

}  // namespace
}  // namespace vpm::platform
