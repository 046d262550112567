// quelvorin-run sending over several lanes, through the real executable against the HTTPS stand-in: answers
// that come out of order still leave every row sent once and the results workbook in row order, and a storm
// of refusals for load narrows the lanes without losing or repeating a row.
#include <gmock/gmock.h>

#include <algorithm>
#include <mutex>

#include "run/run_fixture.h"
#include "workbook/xlsx_reader.h"

namespace qv {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// The Part_No column of the results workbook at `path`, top to bottom.
std::vector<std::string> PartsListed(const std::string& path) {
  auto reader = xlsx::XlsxReader::Open(path);
  EXPECT_TRUE(reader.ok()) << reader.error_text();
  if (!reader.ok()) return {};
  auto rows = (*reader)->ReadRows("Quelvorin Result Download");
  EXPECT_TRUE(rows.ok()) << rows.error_text();
  if (!rows.ok() || rows->empty()) return {};
  const std::vector<std::string>& header = rows->front();
  const auto column = std::find(header.begin(), header.end(), "Part_No") - header.begin();
  std::vector<std::string> parts;
  for (std::size_t i = 1; i < rows->size(); ++i) {
    const auto& row = (*rows)[i];
    parts.push_back(static_cast<std::size_t>(column) < row.size() ? row[column] : "");
  }
  return parts;
}

TEST_F(RunCommandTest, FourLanesAnsweredOutOfOrderSendEveryRowOnceAndListThemInRowOrder) {
  // The first four rows are held until all four are in flight, then answered last to first.
  test::Gate& first_four = plex.NewGate();
  before_answer = [&first_four](const std::string& part) {
    if (part == "P-1" || part == "P-2" || part == "P-3" || part == "P-4") first_four.Wait();
  };
  refused_parts = {"P-2", "P-9"};
  const std::string rows = Workbook("rows.xlsx", 24);
  const std::string results = folder.File("results.xlsx").string();
  test::RunProcess run({.arguments = Command({"send", "--credential", "Plant", "--data-source", "31", "--workbook",
                                              rows, "--to", "test", "--lanes", "4", "--results", results})});
  // With one lane the second row would never leave while the first is held.
  ASSERT_TRUE(first_four.WaitForArrivals(4, std::chrono::seconds(120))) << run.StandardError();
  first_four.Release();
  EXPECT_EQ(run.Wait(), 1) << run.StandardError();
  EXPECT_THAT(PartsSentTo(31), UnorderedElementsAreArray(Parts(1, 24)));
  EXPECT_EQ(PartsListed(results), Parts(1, 24));
  EXPECT_THAT(run.StandardOutput(), HasSubstr("22 of 24 rows succeeded, 2 failed, 0 outcome unknown"));
}

TEST_F(RunCommandTest, AStormOfRefusalsForLoadLosesNoRowAndSendsNoneTwice) {
  // Every row's first attempt is refused with a 429; the client waits as told and sends it again.
  std::mutex mutex;
  std::set<std::string> refused_once;
  plex.On("POST", "/api/datasources/31/execute", [&, this](const httplib::Request& request, httplib::Response& response) {
    bool first_attempt = false;
    {
      std::lock_guard lock(mutex);
      first_attempt = refused_once.insert(request.body).second;
    }
    if (first_attempt) {
      test::FakeHttps::Send(response, test::Reply(429, R"({"message":"Too many requests"})").Header("Retry-After", "0"));
      return;
    }
    Answer(request, response);
  });
  const std::string rows = Workbook("rows.xlsx", 16);
  const std::string results = folder.File("results.xlsx").string();
  test::RunOutcome run = test::RunToEnd(Command({"send", "--credential", "Plant", "--data-source", "31", "--workbook",
                                                 rows, "--to", "test", "--lanes", "8", "--results", results,
                                                 "--json"}));
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> sent = PartsSentTo(31);
  // Each row twice on the wire: refused, then answered; never a third time.
  std::vector<std::string> twice;
  for (const std::string& part : Parts(1, 16)) twice.insert(twice.end(), 2, part);
  EXPECT_THAT(sent, UnorderedElementsAreArray(twice));
  nlohmann::json summary = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_EQ(summary["success_count"], 16) << run.out;
  EXPECT_EQ(summary["sent_count"], 16) << run.out;
  EXPECT_EQ(PartsListed(results), Parts(1, 16));
}

TEST_F(RunCommandTest, LanesOtherThanTheChoicesAreAUsageError) {
  const std::string rows = Workbook("rows.xlsx", 2);
  for (const char* lanes : {"0", "3", "16", "x", ""}) {
    SCOPED_TRACE(lanes);
    test::RunOutcome run = test::RunToEnd(Command({"send", "--credential", "Plant", "--data-source", "31",
                                                   "--workbook", rows, "--to", "test", "--lanes", lanes}));
    EXPECT_EQ(run.status, 2) << run.err;
  }
  test::RunOutcome fields = test::RunToEnd(Command({"custom-fields", "--credential", "Plant", "--object", "Part",
                                                    "--workbook", rows, "--to", "test", "--lanes", "2"}));
  EXPECT_EQ(fields.status, 2) << fields.err;
  EXPECT_THAT(fields.err, HasSubstr("custom-fields does not take --lanes"));
  EXPECT_TRUE(PartsSentTo(31).empty());
}

}  // namespace
}  // namespace qv
