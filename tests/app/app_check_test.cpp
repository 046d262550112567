// The row checks as the page calls them: through the method table, arguments and answer in JSON.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/app.h"
#include "app/method_table.h"
#include "platform/json.h"

namespace qv {
namespace {

// The check needs no database: the bridge's answer is the findings' JSON, in row order.
TEST(CheckMethods, AnswerThroughTheBridgeWithTheFindingsJson) {
  App app{Models{}};
  ErrorOr<std::string> data_rows = CallMethod(app, "CheckDataRows", std::string_view(R"([[
      {"row_id": 1, "inputs": [{"name": "Qty", "type": "int", "field_value": "Type: int"}]},
      {"row_id": 4, "inputs": [{"name": "Qty", "type": "int", "required": true}]}]])"));
  ASSERT_TRUE(data_rows.ok()) << data_rows.error().text;
  Json findings = Json::parse(*data_rows);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0]["row_id"], 1);
  EXPECT_EQ(findings[0]["field"], "");
  EXPECT_EQ(findings[1]["row_id"], 4);
  EXPECT_EQ(findings[1]["field"], "Qty");
  EXPECT_EQ(findings[1]["severity"], "error");
  EXPECT_EQ(findings[1]["message"], "This field is required and the cell is empty.");

  ErrorOr<std::string> custom = CallMethod(app, "CheckCustomFieldRows", std::string_view(R"([
      [{"row_id": 1, "inputs": [{"name": "No", "type": "INT", "field_value": "7"},
                                {"name": "Colour", "type": "String", "field_value": "Blue"}]}],
      {"standardObjectName": "gadget", "recordIdentifiers": {"keys": [{"IdentityName": "No", "IdentityType": "INT"}]}},
      [{"fieldName": "Colour", "fieldTypeName": "String", "constraints": {"allowedValues": ["Red"]}}]])"));
  ASSERT_TRUE(custom.ok()) << custom.error().text;
  EXPECT_EQ(Json::parse(*custom)[0]["message"], "\"Blue\" is not one of the allowed values (Red).");
  EXPECT_EQ(*CallMethod(app, "CheckDataRows", std::string_view("[[]]")), "[]");
}

}  // namespace
}  // namespace qv
