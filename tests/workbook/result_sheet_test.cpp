// The sheet of a run's results: the page's columns, outputs over inputs, then every row's outcome.
#include "workbook/result_sheet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "records/journal_records.h"
#include "support/data_rows.h"

namespace qv {
namespace {

// A row whose one input is the part number `part`.
DataRow RowWith(int64_t row_id, const std::string& part) {
  DatasourceField field;
  field.FieldName = "Part_No";
  field.FieldValue = part;
  return test_rows::RowOf(row_id, {field});
}

TEST(ResultSheet, DataSourceRowsFollowTheUploadPageColumns) {
  RunRow ok;
  ok.RowID = 4;
  ok.InputRow = RowWith(4, "A");
  ok.Sent = true;
  ok.Outcome = std::string(kOutcomeSuccess);
  ok.Answer = Json::parse(R"({"outputs":{"Part_No":"A-1","ResultCode":1},"transactionNo":"77","rows":[],"errors":[]})");
  RunRow failed;
  failed.RowID = 5;
  failed.InputRow = RowWith(5, "B");
  failed.Outcome = std::string(kOutcomeError);
  failed.Answer = Json::parse(R"({"msg_error":"timeout"})");
  RunRow unknown;
  unknown.RowID = 6;
  unknown.Outcome = std::string(kOutcomeUnknown);
  ResultSheet sheet = DataSourceResultSheet({ok, failed, unknown});
  EXPECT_EQ(sheet.headers, (std::vector<std::string>{"row_id", "Part_No", "ResultCode", "sent", "transactionNo",
                                                     "rows", "errors", "msg_error", "outcome"}));
  // Every row the history lists is in its workbook, the one whose outcome is unknown too, marked so.
  ASSERT_EQ(sheet.rows.size(), 3u);
  EXPECT_EQ(sheet.rows[0]["Part_No"], "A-1");  // the output replaces the input of the same name
  EXPECT_EQ(sheet.rows[0]["transactionNo"], "77");
  EXPECT_EQ(sheet.rows[1]["msg_error"], "timeout");
  EXPECT_EQ(sheet.rows[1]["sent"], false);
  EXPECT_EQ(sheet.rows[1]["row_id"], 5);
  EXPECT_EQ(sheet.rows[2]["outcome"], "Unknown");
}

// A cell as the workbook holds it: missing, null and the empty text are all an empty cell.
Json CellOf(const Json& row, const std::string& header) {
  auto it = row.find(header);
  if (it == row.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty())) return nullptr;
  return *it;
}

// The run's rows of one case as the journal holds them.
std::vector<RunRow> CaseRows(const Json& rows) {
  std::vector<RunRow> built;
  for (const Json& c : rows) {
    RunRow row;
    row.RowID = c.at("row_id").get<int64_t>();
    std::vector<DatasourceField> inputs;
    for (const Json& input : c.at("inputs")) {
      DatasourceField field;
      field.FieldName = input.at(0).get<std::string>();
      field.FieldType = "string";
      field.FieldValue = input.at(1).get<std::string>();
      inputs.push_back(field);
    }
    row.InputRow = test_rows::RowOf(row.RowID, inputs);
    row.State = c.at("state").get<std::string>();
    row.Outcome = c.at("outcome").get<std::string>();
    row.Sent = c.at("sent").get<bool>();
    row.Answer = c.at("answer");
    row.ErrorText = c.value("error_text", "");
    built.push_back(std::move(row));
  }
  return built;
}

// The pages read the same table in their tests, so a run's workbook and the one a page saves cannot drift.
TEST(ResultSheet, BuildsTheSharedCasesAsThePagesDo) {
  std::ifstream file(std::string(QV_FIXTURES_DIR) + "/outcome/result_row_cases.json");
  ASSERT_TRUE(file) << "the shared table of result-row cases is missing";
  const Json table = Json::parse(file);
  ASSERT_FALSE(table.at("cases").empty());
  for (const Json& c : table.at("cases")) {
    SCOPED_TRACE(c.at("what").get<std::string>());
    const std::vector<RunRow> rows = CaseRows(c.at("rows"));
    const std::string rule = c.at("rule").get<std::string>();
    ASSERT_TRUE(rule == "data source" || rule == "custom fields") << rule;
    const ResultSheet sheet = rule == "data source" ? DataSourceResultSheet(rows) : CustomFieldResultSheet(rows);
    EXPECT_EQ(sheet.headers, c.at("headers").get<std::vector<std::string>>());
    Json cells = Json::array();
    for (const Json& row : sheet.rows) {
      Json line = Json::array();
      for (const std::string& header : sheet.headers) line.push_back(CellOf(row, header));
      cells.push_back(std::move(line));
    }
    EXPECT_EQ(cells, c.at("cells")) << cells.dump();
  }
}


}  // namespace
}  // namespace qv
