// The command line of quelvorin-run: what each command takes and needs, and the refusals a script gets
// before anything is opened.
#include <gtest/gtest.h>

#include "run/options.h"

namespace qv::run {
namespace {

TEST(RunOptionsTest, SendWithEveryOption) {
  // Both spellings of a value are covered, "--data-source=31" and the option followed by its
  // value. Production is accepted here only because --yes comes with it.
  auto parsed = ParseRunOptions({"send", "--credential", "Plant", "--data-source=31", "--workbook", "rows.xlsx",
                                 "--to", "production", "--yes", "--skip-errors", "--results", "r.xlsx",
                                 "--failed-rows", "f.xlsx", "--json", "--config-dir", "/tmp/c", "--plex-host",
                                 "127.0.0.1:8443"});
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  EXPECT_EQ(parsed->command, "send");
  EXPECT_EQ(*parsed->credential, "Plant");
  EXPECT_EQ(*parsed->data_source, "31");
  EXPECT_EQ(parsed->workbooks, std::vector<std::string>{"rows.xlsx"});
  EXPECT_EQ(*parsed->to, Environment::kProduction);
  EXPECT_TRUE(parsed->yes && parsed->skip_errors && parsed->json);
  EXPECT_EQ(*parsed->results, "r.xlsx");
  EXPECT_EQ(*parsed->failed_rows, "f.xlsx");
  EXPECT_EQ(parsed->hosts.config_dir->string(), "/tmp/c");
  EXPECT_EQ(*parsed->hosts.plex_host, "127.0.0.1:8443");
}

// Each value is split into a step order and a path. The list keeps the order of the command line,
// so step 2 stays ahead of step 1, and a user of the list can't take the position for the step's
// order.
TEST(RunOptionsTest, RoutineWorkbooksAreNumberedSteps) {
  auto parsed = ParseRunOptions({"routine", "--credential", "Plant", "--routine", "Night", "--workbook", "2=b.xlsx",
                                 "--workbook", "1=a=1.xlsx", "--to", "test"});
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  ASSERT_EQ(parsed->step_workbooks.size(), 2u);
  EXPECT_EQ(parsed->step_workbooks[0].order, 2);
  EXPECT_EQ(parsed->step_workbooks[0].path, "b.xlsx");
  EXPECT_EQ(parsed->step_workbooks[1].order, 1);
  EXPECT_EQ(parsed->step_workbooks[1].path, "a=1.xlsx");  // only the first "=" splits
}

TEST(RunOptionsTest, ListingsAndRunIds) {
  auto runs = ParseRunOptions({"runs", "--limit", "5"});
  ASSERT_TRUE(runs.ok()) << runs.error().text;
  EXPECT_EQ(*runs->limit, 5);
  // The run's identifier is a bare argument, without an option name.
  auto run = ParseRunOptions({"run", "17", "--json"});
  ASSERT_TRUE(run.ok()) << run.error().text;
  EXPECT_EQ(*run->run_id, 17);
  // Help is accepted without a command, whereas an empty command line is refused in the Refusals
  // test below.
  auto help = ParseRunOptions({"--help"});
  ASSERT_TRUE(help.ok());
  EXPECT_TRUE(help->help);
}

// The log is a matter of every command, whatever else it takes.
TEST(RunOptionsTest, EveryCommandTakesVerbose) {
  // One smallest valid line for each command, so that adding --verbose is the only change between
  // the two parses.
  const std::vector<std::vector<std::string>> commands = {
      {"send", "--credential", "P", "--data-source", "31", "--workbook", "a.xlsx", "--to", "test"},
      {"routine", "--credential", "P", "--routine", "R", "--workbook", "1=a.xlsx", "--to", "test"},
      {"custom-fields", "--credential", "P", "--object", "part", "--workbook", "a.xlsx", "--to", "test"},
      {"resume", "3"}, {"runs"}, {"run", "3"}, {"credentials"}, {"routines"}};
  // Taken by value, because the option is appended to the list after the first parse.
  for (std::vector<std::string> arguments : commands) {
    auto plain = ParseRunOptions(arguments);
    ASSERT_TRUE(plain.ok()) << arguments[0] << ": " << plain.error().text;
    EXPECT_FALSE(plain->verbose);
    arguments.push_back("--verbose");
    auto verbose = ParseRunOptions(arguments);
    ASSERT_TRUE(verbose.ok()) << arguments[0] << ": " << verbose.error().text;
    EXPECT_TRUE(verbose->verbose) << arguments[0];
  }
  // A switch refuses any value, even one that looks like "on", and does so for a command that
  // takes the switch.
  auto valued = ParseRunOptions({"runs", "--verbose=1"});
  ASSERT_FALSE(valued.ok());
  EXPECT_EQ(valued.error().text, "--verbose takes no value");
}

TEST(RunOptionsTest, Refusals) {
  // Complete except for --to, so each case built on it adds the target and one mistake, or leaves
  // the target out or without its value.
  const std::vector<std::string> send = {"send", "--credential", "Plant", "--data-source", "31", "--workbook",
                                         "rows.xlsx"};
  // Appends to a copy, so the cases don't affect each other.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = send;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Each line expects one exact message. An option can be refused for the command (--limit with
  // send), for being repeated (--credential, or step 1 twice), for its value ("staging", order 0)
  // or for lacking one (--to at the end). A second --workbook has its own text for send, since the
  // routine command does take several.
  const std::vector<Case> cases = {
      {{}, "no command given"},
      {{"frob"}, "unknown command frob"},
      {with({"--to", "production"}), "sending to production needs --yes"},
      {with({"--to", "staging"}), "--to: must be test or production, not \"staging\""},
      {send, "send needs --to"},
      {with({"--to", "test", "--limit", "3"}), "send does not take --limit"},
      {with({"--to", "test", "--workbook", "more.xlsx"}), "send takes one --workbook"},
      {with({"--to", "test", "--credential", "Other"}), "--credential is given twice"},
      {with({"--to", "test", "--frob"}), "unknown option --frob"},
      {with({"--to"}), "--to needs a value"},
      {with({"--to", "test", "--yes=1"}), "--yes takes no value"},
      {with({"--to", "test", "--plex-host", "https://x"}), "--plex-host: must be host[:port] without scheme or path"},
      {{"routine", "--credential", "P", "--routine", "R", "--workbook", "a.xlsx", "--to", "test"},
       "--workbook: must be ORDER=FILE, not \"a.xlsx\""},
      {{"routine", "--credential", "P", "--routine", "R", "--workbook", "1=a.xlsx", "--workbook", "1=b.xlsx", "--to",
        "test"},
       "--workbook: step 1 is given twice"},
      {{"routine", "--credential", "P", "--routine", "R", "--workbook", "0=a.xlsx", "--to", "test"},
       "--workbook: the step's order must be a whole number above 0, not \"0\""},
      {{"run"}, "run needs a RUN_ID"},
      {{"run", "x"}, "RUN_ID: must be a whole number above 0, not \"x\""},
      {{"runs", "--limit", "0"}, "--limit: must be a whole number above 0, not \"0\""},
      {{"credentials", "5"}, "unexpected argument 5"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseRunOptions(c.arguments);
    // Stops at a line that was wrongly accepted, before its error is read. The expected text names
    // the case, as the arguments aren't printed.
    ASSERT_FALSE(parsed.ok()) << c.error;
    // The full text is compared, so rewording a message in the parser means changing it here too.
    EXPECT_EQ(parsed.error().text, c.error);
  }
}

}  // namespace
}  // namespace qv::run
