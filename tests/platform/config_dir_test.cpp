/*
 * Checks how the config folder is chosen and created, against the real file system and the process
 * environment. The path tests set XDG_CONFIG_HOME and HOME and compare the resulting path or error
 * text; the folder tests work under a temporary directory and then inspect what is on disk. Both
 * variables and the umask belong to the whole process, so each test sets the ones its outcome
 * depends on before making the call.
 */
#include "platform/config_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using ScopedEnv = test::ScopedEnvironmentVariable;

mode_t ModeOf(const std::filesystem::path& path) {
  // Zeroed so that a failed stat, which doesn't end the test, yields mode 0 instead of garbage.
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Drops the file type bits: a folder's 040755 becomes 0755.
  return info.st_mode & 07777;
}

TEST(AppDataRoamingPath, FollowsXdgConfigHomeThenHome) {
  // An empty expected_error marks a case that must succeed; otherwise expected_path is not looked
  // at.
  struct Case {
    std::optional<std::string> xdg, home;
    std::string expected_path, expected_error;
  } cases[] = {
      {"/x/config", "/home/u", "/x/config", ""},
      {std::nullopt, "/home/u", "/home/u/.config", ""},
      {"", "/home/u", "/home/u/.config", ""},  // empty counts as unset
      {"relative/dir", "/home/u", "", "path in $XDG_CONFIG_HOME is relative"},
      {std::nullopt, std::nullopt, "", "neither $XDG_CONFIG_HOME nor $HOME are defined"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto path = getAppDataRoamingPath();
    if (c.expected_error.empty()) {
      ASSERT_TRUE(path.ok()) << path.error_text();
      EXPECT_EQ(*path, c.expected_path);
    } else {
      ASSERT_FALSE(path.ok());
      EXPECT_EQ(path.error().text, c.expected_error);
    }
  }
}

TEST(MyAppConfigPath, CreatesQuelvorinWithMissingParentsAsMode0755) {
  test::TempDir temp;
  // The umask decides the final mode: 0777 & ~022 gives 0755. It is put back before the first
  // ASSERT, which could return early and leave it changed for later tests.
  mode_t old_mask = ::umask(022);
  ScopedEnv xdg("XDG_CONFIG_HOME", (temp.path() / "a" / "b").string());
  auto folder = getMyAppConfigPath();
  ::umask(old_mask);
  ASSERT_TRUE(folder.ok()) << folder.error_text();
  EXPECT_EQ(*folder, temp.path() / "a" / "b" / "Quelvorin");
  EXPECT_EQ(ModeOf(*folder), 0755u);
  EXPECT_EQ(ModeOf(temp.path() / "a"), 0755u);
}

TEST(MyAppConfigPath, UsesAnExistingFolderUnchanged) {
  test::TempDir temp;
  std::filesystem::create_directories(temp.path() / "Quelvorin");
  ::chmod((temp.path() / "Quelvorin").c_str(), 0700);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // call.
  std::ofstream(temp.path() / "Quelvorin" / "quelvorin.db") << "kept";

  auto folder = getMyAppConfigPath(temp.path());
  ASSERT_TRUE(folder.ok()) << folder.error_text();
  // 0700 differs from the 0755 of a newly made folder, so a reset mode would show.
  EXPECT_EQ(ModeOf(*folder), 0700u);
  std::ifstream kept(*folder / "quelvorin.db");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "kept");
}

TEST(MyAppConfigPath, OverrideReplacesTheUserFolder) {
  test::TempDir temp;
  // This value is an error when consulted, so success proves the override bypasses it.
  ScopedEnv xdg("XDG_CONFIG_HOME", "relative/would/fail");
  auto folder = getMyAppConfigPath(temp.path() / "root");
  ASSERT_TRUE(folder.ok()) << folder.error_text();
  EXPECT_EQ(*folder, temp.path() / "root" / "Quelvorin");
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
}

TEST(MyAppConfigPath, ReportsEachFailureWithItsPrefix) {
  test::TempDir temp;
  std::ofstream(temp.path() / "plain-file") << "x";
  {
    // A file where a folder must go: mkdir cannot help, even for root.
    auto folder = getMyAppConfigPath(temp.path() / "plain-file");
    ASSERT_FALSE(folder.ok());
    // The message names the parent that blocked creation, not the Quelvorin folder below it.
    EXPECT_EQ(folder.error().text, "error creating application config directory: mkdir " +
                                       (temp.path() / "plain-file").string() + ": Not a directory");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    auto folder = getMyAppConfigPath();
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().text,
              "error getting user config directory: neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  // The failed call must not have removed or replaced the file in its way.
  EXPECT_TRUE(std::filesystem::is_regular_file(temp.path() / "plain-file"));
}

}  // namespace
}  // namespace qv
