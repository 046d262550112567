// The sheet of a data-source run's results: the upload page's columns, outputs over inputs, only rows sent.
#include "workbook/result_sheet.h"

#include <gtest/gtest.h>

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
                                                     "rows", "errors", "msg_error"}));
  ASSERT_EQ(sheet.rows.size(), 2u);
  EXPECT_EQ(sheet.rows[0]["Part_No"], "A-1");  // the output replaces the input of the same name
  EXPECT_EQ(sheet.rows[0]["transactionNo"], "77");
  EXPECT_EQ(sheet.rows[1]["msg_error"], "timeout");
  EXPECT_EQ(sheet.rows[1]["sent"], false);
  EXPECT_EQ(sheet.rows[1]["row_id"], 5);
}


}  // namespace
}  // namespace qv
