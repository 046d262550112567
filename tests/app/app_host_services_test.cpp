// What the host does for the page beyond dialogs: "Open folder" after a save (only the folder of a file the
// program itself wrote is ever opened), and desktop notifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "plex/plex_fixture.h"
#include "records/list_stream.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Answers every save dialog with `save_as` and keeps the folders it was asked to open.
class FolderShell : public Shell {
 public:
  std::string SaveFileDialog(const DialogOptions&) override { return save_as; }
  std::string OpenFileDialog(const DialogOptions&) override { return ""; }
  void Emit(std::string_view, std::string_view) override {}
  Status OpenFolder(const std::string& folder) override {
    opened.push_back(folder);
    return {};
  }
  Status DesktopNotice(const std::string& title, const std::string& body) override {
    notices.push_back(title + ": " + body);
    return {};
  }
  std::string save_as;
  std::vector<std::string> opened;
  std::vector<std::string> notices;
};

class AppOpenFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.startup(&shell_); }

  // Saves a one-row result workbook where the dialog says; the path the save answered.
  std::string SaveResults(const std::string& where) {
    shell_.save_as = where;
    ListStreamOverText rows(R"([{"a":"1"}])");
    auto saved = app_.GenerateResultExcelFile({"a"}, rows);
    EXPECT_TRUE(saved.ok()) << saved.error_text();
    return saved.ok() ? *saved : "";
  }

  LogCapture quiet_;
  test::TempDir folder_;
  FolderShell shell_;
  App app_{Models{}};
};

TEST_F(AppOpenFolderTest, OpensTheFolderOfAFileItSaved) {
  const std::string path = folder_.File("Quelvorin Result.xlsx").string();
  ASSERT_EQ(SaveResults(path), path);
  Status opened = app_.OpenSavedFolder(path);
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  EXPECT_EQ(shell_.opened, std::vector<std::string>{folder_.path().string()});
}

TEST_F(AppOpenFolderTest, RefusesEveryPathItDidNotSaveWithoutOpeningAnything) {
  const std::string saved = SaveResults(folder_.File("Quelvorin Result.xlsx").string());
  struct Case {
    const char* what;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"a file nobody saved", "/etc/passwd"},
      {"another file in the same folder", folder_.File("other.xlsx").string()},
      {"the saved file's folder itself", folder_.path().string()},
      {"the saved file by another spelling", (folder_.path() / "." / "Quelvorin Result.xlsx").string()},
      {"nothing at all", ""},
      {"a command", "$(touch /tmp/x)"},
  };
  for (const Case& c : cases) {
    Status opened = app_.OpenSavedFolder(c.path);
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.error_text(), "OpenSavedFolder: " + c.path + " was not saved by Quelvorin") << c.what;
  }
  EXPECT_TRUE(shell_.opened.empty());
  EXPECT_TRUE(app_.OpenSavedFolder(saved).ok()) << "the saved file itself still opens";
}

TEST_F(AppOpenFolderTest, ACancelledOrFailedSaveLeavesNothingToOpen) {
  shell_.save_as = "";
  ListStreamOverText rows(R"([{"a":"1"}])");
  auto cancelled = app_.GenerateResultExcelFile({"a"}, rows);
  ASSERT_FALSE(cancelled.ok());

  const std::string unwritable = folder_.File("no such folder/Quelvorin Result.xlsx").string();
  shell_.save_as = unwritable;
  ListStreamOverText again(R"([{"a":"1"}])");
  ASSERT_FALSE(app_.GenerateResultExcelFile({"a"}, again).ok());
  EXPECT_FALSE(app_.OpenSavedFolder(unwritable).ok());
  EXPECT_TRUE(shell_.opened.empty());
}

TEST(AppOpenFolder, AHostWithoutAWindowRefusesWithAClearError) {
  LogCapture quiet;
  test::TempDir folder;

  class NoFolders : public FolderShell {
   public:
    Status OpenFolder(const std::string& folder) override { return Shell::OpenFolder(folder); }
    Status DesktopNotice(const std::string& title, const std::string& body) override {
      return Shell::DesktopNotice(title, body);
    }
  } shell;
  App app{Models{}};
  app.startup(&shell);
  shell.save_as = folder.File("r.xlsx").string();
  ListStreamOverText rows(R"([{"a":"1"}])");
  ASSERT_TRUE(app.GenerateResultExcelFile({"a"}, rows).ok());
  EXPECT_EQ(app.OpenSavedFolder(shell.save_as).error_text(), "OpenSavedFolder: this host cannot open folders");
  EXPECT_EQ(app.ShowDesktopNotice("t", "b").error_text(), "ShowDesktopNotice: this host shows no desktop notifications");
}

TEST_F(AppOpenFolderTest, ADesktopNotificationIsTheWindowsToRaise) {
  ASSERT_TRUE(app_.ShowDesktopNotice("Quelvorin: send finished", "Sent 3 rows to Test: 3 succeeded, 0 failed").ok());
  EXPECT_EQ(shell_.notices, std::vector<std::string>{"Quelvorin: send finished: Sent 3 rows to Test: 3 succeeded, 0 failed"});
}

}  // namespace
}  // namespace qv
