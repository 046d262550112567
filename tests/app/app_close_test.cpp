// The window's close while a page is sending: held open and the page asked, until the user confirms or the
// session ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "plex/plex_fixture.h"

namespace qv {
namespace {

class RecordingShell : public Shell {
 public:
  std::string SaveFileDialog(const DialogOptions&) override { return ""; }
  std::string OpenFileDialog(const DialogOptions&) override { return ""; }
  void Emit(std::string_view name, std::string_view value) override { events.push_back(std::string(name) + " " + std::string(value)); }
  void CloseWindow() override { ++closes; }
  std::vector<std::string> events;
  int closes = 0;
};

TEST(AppClose, AWindowClosedDuringASendStaysOpenAndAsksThePageUntilTheUserConfirms) {
  LogCapture quiet;
  RecordingShell shell;
  App app{Models{}};
  app.startup(&shell);
  EXPECT_FALSE(app.beforeClose(&shell)) << "nothing running: the window closes";
  EXPECT_TRUE(shell.events.empty());

  app.SetSendRunning(true);
  EXPECT_TRUE(app.beforeClose(&shell));
  EXPECT_EQ(shell.events, std::vector<std::string>{"CloseRequested null"});
  app.SetSendRunning(false);
  EXPECT_FALSE(app.beforeClose(&shell)) << "the send ended meanwhile";

  app.SetSendRunning(true);
  app.CloseWindow();
  EXPECT_EQ(shell.closes, 1);
  EXPECT_FALSE(app.beforeClose(&shell)) << "confirmed by the user";
  EXPECT_EQ(shell.events.size(), 1u);
}

TEST(AppClose, TheSessionEndingClosesWhateverIsRunning) {
  LogCapture quiet;
  RecordingShell shell;
  App app{Models{}};
  app.startup(&shell);
  app.SetSendRunning(true);
  app.AllowClose();
  EXPECT_FALSE(app.beforeClose(&shell));
  EXPECT_TRUE(shell.events.empty());
  EXPECT_EQ(shell.closes, 0);
}

}  // namespace
}  // namespace qv
