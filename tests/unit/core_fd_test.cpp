#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "core/fd.hpp"
#include "support/temp_dir.hpp"

namespace vpm::core {
namespace {

bool is_open(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, ClosesOnceWhoeverHoldsItLast) {
  const int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd first(raw);
    Fd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    Fd third;
    third = std::move(second);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  Fd kept(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int released = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_TRUE(is_open(released));
  kept.reset(released);
  EXPECT_EQ(kept.close(), 0);
  EXPECT_FALSE(kept);
  EXPECT_FALSE(is_open(released));
  EXPECT_EQ(kept.close(), 0) << "nothing held";
}

TEST(Dir, ListsNamesWithoutDotsAndReportsFailures) {
  test::TempDir temp;
  for (const char* name : {"b", "a", ".hidden"}) std::ofstream(temp.path() / name) << name;
  auto dir = Dir::open(temp.path());
  ASSERT_TRUE(dir);
  std::error_code error;
  auto names = dir.names(error);
  EXPECT_FALSE(error);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "b"}));

  errno = 0;
  EXPECT_FALSE(Dir::open(temp.path() / "missing"));
  EXPECT_EQ(errno, ENOENT);

  // A descriptor that is no folder is closed by the failed adoption.
  const int file = open((temp.path() / "a").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_FALSE(Dir::adopt(Fd(file)));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(is_open(file));
}

}  // namespace
}  // namespace vpm::core
