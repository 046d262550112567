// quelvorin-run resume through the real executable: a run killed or stopped mid-send is continued from
// what the journal kept, every row reaching the stand-in exactly once; a row whose outcome is unknown goes
// again only when the user includes it; a run is resumed once, and the pair is linked in the history.
#include <gmock/gmock.h>

#include <map>

#include "run/run_fixture.h"

namespace qv {
namespace {

using ::testing::HasSubstr;

class ResumeCommandTest : public RunCommandTest {
 protected:
  // Starts a send of `rows` parts, holds the request of `held_part` and kills the process with SIGKILL
  // while Plex has it.
  void KillWhileHolding(const std::vector<std::string>& arguments, const std::string& held_part) {
    test::Gate& held = plex.NewGate();
    before_answer = [&held, held_part](const std::string& part) {
      if (part == held_part) held.Wait();
    };
    {
      test::RunProcess run({.arguments = Command(arguments)});
      ASSERT_TRUE(held.WaitForArrivals(1, std::chrono::seconds(120))) << run.StandardError();
      run.Signal(SIGKILL);
      ASSERT_EQ(run.Wait(), 128 + SIGKILL);
    }
    before_answer = nullptr;
    held.Release();
  }

  std::map<std::string, int> TimesSent(int data_source) const {
    std::map<std::string, int> times;
    for (const std::string& part : PartsSentTo(data_source)) ++times[part];
    return times;
  }
};

TEST_F(ResumeCommandTest, AfterSigkillTheRestGoesOnceAndTheUnknownRowOnlyWhenIncluded) {
  const std::string rows = Workbook("rows.xlsx", 30);
  KillWhileHolding({"send", "--credential", "Plant", "--data-source", "31", "--workbook", rows, "--to", "test"}, "P-12");
  // The workbook is gone: the journal holds what the resume needs.
  std::filesystem::remove(rows);

  test::RunOutcome resumed = test::RunToEnd(Command({"resume", "1", "--json"}));
  EXPECT_EQ(resumed.status, 5) << resumed.err;  // the held row's outcome is still unknown
  EXPECT_THAT(resumed.err, HasSubstr("row 12: outcome unknown; not sent: check it in Plex, or resume with "
                                     "--include-unknown"));
  nlohmann::json summary = nlohmann::json::parse(resumed.out, nullptr, false);
  EXPECT_EQ(summary["run_id"], 2);
  EXPECT_EQ(summary["row_count"], 18);
  EXPECT_EQ(summary["success_count"], 18);
  std::vector<std::string> expected = Parts(1, 30);
  EXPECT_EQ(PartsSentTo(31), expected);  // P-12 once (the killed run's), the rest after it in order
  for (const auto& [part, times] : TimesSent(31)) EXPECT_EQ(times, 1) << part;

  nlohmann::json original = RunRecord(1)["run"];
  nlohmann::json resume = RunRecord(2)["run"];
  EXPECT_EQ(original["state"], "interrupted");
  EXPECT_EQ(original["started_from"], "command line");
  EXPECT_EQ(original["resumed_by"], 2);
  EXPECT_EQ(resume["resumes_run"], 1);
  EXPECT_EQ(resume["data_source_id"], 31);
  test::RunOutcome shown = test::RunToEnd(Command({"run", "2"}));
  EXPECT_THAT(shown.out, HasSubstr("resumes run 1\ntogether with run 1: 29 succeeded, 0 failed, 1 unknown of 30"));

  // Once only: a second resume of the same run would send its rows again.
  test::RunOutcome again = test::RunToEnd(Command({"resume", "1", "--include-unknown"}));
  EXPECT_EQ(again.status, 3);
  EXPECT_THAT(again.err, HasSubstr("run 1 was already resumed by run 2"));
  EXPECT_EQ(PartsSentTo(31).size(), 30u);
  test::RunOutcome finished = test::RunToEnd(Command({"resume", "2"}));
  EXPECT_EQ(finished.status, 3);
  EXPECT_THAT(finished.err, HasSubstr("run 2 is finished; only a stopped or interrupted run can be resumed"));
}

TEST_F(ResumeCommandTest, IncludedUnknownRowGoesAgainInItsPlace) {
  const std::string rows = Workbook("rows.xlsx", 8);
  KillWhileHolding({"send", "--credential", "Plant", "--data-source", "31", "--workbook", rows, "--to", "test"}, "P-4");
  test::RunOutcome resumed = test::RunToEnd(Command({"resume", "1", "--include-unknown"}));
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_THAT(resumed.err, HasSubstr("row 4: outcome unknown; sent again (--include-unknown)"));
  EXPECT_EQ(PartsSentTo(31), (std::vector<std::string>{"P-1", "P-2", "P-3", "P-4", "P-4", "P-5", "P-6", "P-7", "P-8"}));
}

TEST_F(ResumeCommandTest, StoppedRoutineGoesOnAtTheStepAndRowWhereItStopped) {
  const std::string first = Workbook("first.xlsx", 3, 1);
  const std::string second = Workbook("second.xlsx", 5, 11);
  const std::string third = Workbook("third.xlsx", 2, 21);
  test::Gate& held = plex.NewGate();
  before_answer = [&held](const std::string& part) {
    if (part == "P-13") held.Wait();
  };
  test::RunProcess run({.arguments = Command({"routine", "--credential", "Plant", "--routine", "Night", "--workbook",
                                              "1=" + first, "--workbook", "2=" + second, "--workbook", "3=" + third,
                                              "--to", "test"})});
  ASSERT_TRUE(held.WaitForArrivals(1, std::chrono::seconds(120))) << run.StandardError();
  run.Signal(SIGTERM);
  ASSERT_TRUE(test::Eventually([&] { return run.StandardError().find("SIGTERM: no new row") != std::string::npos; }));
  held.Release();
  ASSERT_EQ(run.Wait(), 4) << run.StandardError();
  before_answer = nullptr;

  test::RunOutcome resumed = test::RunToEnd(Command({"resume", "1"}));
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_THAT(resumed.err, HasSubstr("step 2 (Update parts): 2 of 2 rows (100 %)"));
  EXPECT_THAT(resumed.err, HasSubstr("step 3 (Add more): 2 of 2 rows (100 %)"));
  EXPECT_EQ(PartsSentTo(41), Parts(11, 15));
  EXPECT_EQ(PartsSentTo(31), (std::vector<std::string>{"P-1", "P-2", "P-3", "P-21", "P-22"}));
  nlohmann::json record = RunRecord(2);
  EXPECT_EQ(record["run"]["kind"], "routine");
  EXPECT_EQ(record["run"]["resumes_run"], 1);
  std::vector<int> steps;
  for (const auto& row : record["rows"]) steps.push_back(row["step"]);
  EXPECT_EQ(steps, (std::vector<int>{2, 2, 3, 3}));
}

TEST_F(ResumeCommandTest, AProductionRunResumesOnlyWithYes) {
  const std::string rows = Workbook("rows.xlsx", 4);
  KillWhileHolding({"send", "--credential", "Plant", "--data-source", "31", "--workbook", rows, "--to", "production",
                    "--yes"},
                   "P-2");
  test::RunOutcome refused = test::RunToEnd(Command({"resume", "1"}));
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err, HasSubstr("sending to production needs --yes"));
  EXPECT_EQ(PartsSentTo(31).size(), 2u);
  test::RunOutcome resumed = test::RunToEnd(Command({"resume", "1", "--yes"}));
  EXPECT_EQ(resumed.status, 5) << resumed.err;
  EXPECT_EQ(PartsSentTo(31), Parts(1, 4));
  EXPECT_EQ(RunRecord(2)["run"]["environment"], "Production");
}

}  // namespace
}  // namespace qv
