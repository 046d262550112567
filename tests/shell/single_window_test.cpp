// One desktop window per user: the lock a running window holds turns a second start away, and is free
// again once the first window is gone.
#include "shell/single_window.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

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

TEST(SingleWindow, ASecondStartBringsTheFirstWindowToTheFrontOrFindsNoneListening) {
  test::TempDir folder;
  EXPECT_FALSE(WakeTheFirstWindow(folder.path()));  // no window: the second start shows the dialog

  int wakes = 0;
  const unsigned source = ListenForSecondStarts(folder.path(), [](void* count) { ++*static_cast<int*>(count); }, &wakes);
  ASSERT_NE(source, 0u);
  for (int start = 1; start <= 2; ++start) {
    ASSERT_TRUE(WakeTheFirstWindow(folder.path()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (wakes < start && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(wakes, start);
  }
  g_source_remove(source);
}

}  // namespace
}  // namespace qv::shell
