// Where the window finds its page module: beside the executable in the build folder, else where the
// package installs it relative to the executable, else nowhere (large answers then go by address).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/page_module_folder.h"
#include "support/temp_dir.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

TEST(PageModuleFolder, InstalledFolderIsUnderLibQuelvorinOfTheSamePrefix) {
  EXPECT_EQ(InstalledPageModuleFolder(), "../lib/quelvorin/quelvorin-page");
}

TEST(PageModuleFolder, PrefersTheBuildFolderLayoutThenTheInstalledOneThenNone) {
  struct Case {
    const char* what;
    bool beside, installed;
    const char* expected;  // relative to the prefix, "" for none
  };
  const Case cases[] = {
      {"build folder", true, false, "bin/quelvorin-page"},
      {"installed", false, true, "lib/quelvorin/quelvorin-page"},
      {"both: the build folder's own module wins", true, true, "bin/quelvorin-page"},
      {"neither", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir prefix;
    fs::create_directories(prefix.File("bin"));
    if (c.beside) fs::create_directories(prefix.File("bin") / kPageModuleFolder);
    if (c.installed) fs::create_directories(prefix.File("lib/quelvorin/quelvorin-page"));
    const std::string expected = *c.expected ? (prefix.path() / c.expected).string() : "";
    EXPECT_EQ(FindPageModuleFolder(prefix.File("bin").string()), expected);
  }
}

TEST(PageModuleFolder, AFileOfTheFolderNameIsNoFolder) {
  test::TempDir prefix;
  fs::create_directories(prefix.File("bin"));
  fs::create_directories(prefix.File("lib/quelvorin"));
  std::ofstream(prefix.File("bin") / kPageModuleFolder) << "not a folder";
  std::ofstream(prefix.File("lib/quelvorin/quelvorin-page")) << "not a folder";
  EXPECT_EQ(FindPageModuleFolder(prefix.File("bin").string()), "");
}

}  // namespace
}  // namespace qv::shell
