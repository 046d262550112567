// What quelvorin-run writes besides its report, through the real executable: the program's log only with
// --verbose (a scheduler's mail or a terminal holds the progress and the errors, not start-up lines), and
// listings that say when there is nothing to list.
#include <gmock/gmock.h>

#include "run/run_fixture.h"

namespace qv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Lines only the log carries: start-up's, the ping's, and those of the work a command does.
const char* const kLogLines[] = {"Created Credentials Table", "Application starting up...",
                                 "*** Pinged database successfully! ***", "Application shutting down..."};

TEST_F(RunCommandTest, TheLogIsWrittenOnlyWithVerbose) {
  const std::string rows = Workbook("rows.xlsx", 3);
  const std::vector<std::string> send = {"send", "--credential", "Plant", "--data-source", "31",
                                         "--workbook", rows,         "--to",          "test"};
  auto with = [&](std::vector<std::string> command, std::vector<std::string> more) {
    command.insert(command.end(), more.begin(), more.end());
    return Command(command);
  };

  // Without it: a listing, or a quiet send that succeeds, writes nothing at all on standard error; a send
  // writes its progress there, and only that.
  const struct Case {
    std::vector<std::string> arguments;
    bool silent;
  } cases[] = {{with({"credentials"}, {}), true}, {with(send, {"--quiet"}), true}, {with(send, {"--json"}), false}};
  for (const Case& c : cases) {
    test::RunOutcome run = test::RunToEnd(c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    if (c.silent) {
      EXPECT_EQ(run.err, "");
    }
    for (const char* line : kLogLines) EXPECT_THAT(run.err, Not(HasSubstr(line)));
    EXPECT_THAT(run.err, Not(HasSubstr("Successfully read")));
  }

  // With --verbose the whole log is there, and the report is as clean as without it.
  test::RunOutcome listed = test::RunToEnd(with({"credentials"}, {"--verbose"}));
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "Plant  (Data Source)\n");
  for (const char* line : kLogLines) EXPECT_THAT(listed.err, HasSubstr(line));

  test::RunOutcome sent = test::RunToEnd(with(send, {"--json", "--verbose"}));
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_THAT(sent.err, HasSubstr("Successfully read 3 data rows from: " + rows));
  for (const char* line : kLogLines) EXPECT_THAT(sent.err, HasSubstr(line));
  nlohmann::json summary = nlohmann::json::parse(sent.out, nullptr, false);
  ASSERT_TRUE(summary.is_object()) << sent.out;
  EXPECT_EQ(summary["success_count"], 3);

  // An error is shown with its whole chain whether or not the log is.
  test::RunOutcome missing = test::RunToEnd(with({"run", "99"}, {}));
  EXPECT_EQ(missing.status, 3);
  EXPECT_THAT(missing.err, HasSubstr("no run 99"));
  EXPECT_THAT(missing.err, Not(HasSubstr("Created Credentials Table")));
}

// A fresh folder: nothing stored, no run yet.
TEST(RunListings, SayWhenThereIsNothingAndGiveAnEmptyListAsJson) {
  test::TempDir folder;
  const std::string config = folder.File("config").string();
  const struct Case {
    const char* command;
    const char* none;
  } cases[] = {{"credentials", "No credentials.\n"}, {"routines", "No routines.\n"}, {"runs", "No runs.\n"}};
  for (const Case& c : cases) {
    test::RunOutcome listed = test::RunToEnd({c.command, "--config-dir", config});
    EXPECT_EQ(listed.status, 0) << c.command << ": " << listed.err;
    EXPECT_EQ(listed.out, c.none) << c.command;
    EXPECT_EQ(listed.err, "") << c.command;
    test::RunOutcome as_json = test::RunToEnd({c.command, "--json", "--config-dir", config});
    EXPECT_EQ(as_json.status, 0) << c.command << ": " << as_json.err;
    EXPECT_EQ(as_json.out, "[]\n") << c.command;
    EXPECT_EQ(as_json.err, "") << c.command;
  }
}

}  // namespace
}  // namespace qv
