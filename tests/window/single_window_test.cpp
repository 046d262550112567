// One desktop window per user: the lock a running window holds turns a second start away, and is free
// again once the first window is gone.
#include "shell/single_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace qv::shell {
namespace {

TEST(SingleWindow, ASecondStartFindsTheLockHeldUntilTheFirstWindowIsGone) {
  test::TempDir folder;
  auto first = TakeWindowLock(folder.path());
  ASSERT_TRUE(first.ok()) << first.error_text();
  ASSERT_GE(*first, 0);
  struct stat info {};
  ASSERT_EQ(::stat(folder.File(kWindowLockName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto second = TakeWindowLock(folder.path());
  ASSERT_TRUE(second.ok()) << second.error_text();
  EXPECT_EQ(*second, -1);

  ::close(*first);
  auto after = TakeWindowLock(folder.path());
  ASSERT_TRUE(after.ok()) << after.error_text();
  EXPECT_GE(*after, 0);
  ::close(*after);
}

}  // namespace
}  // namespace qv::shell
