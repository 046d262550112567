#include "format/header_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

DatasourceField Input(std::string name, bool required) {
  DatasourceField field;
  field.FieldName = std::move(name);
  field.FieldType = "string";
  field.FieldRequirement = required;
  return field;
}

const std::vector<DatasourceField> kInputs = {Input("Part_No", true), Input("Qty", true), Input("Note", false)};

struct Case {
  const char* what;
  std::vector<std::string> header;
  std::vector<std::string> expected;  // "field|message" per finding
};

TEST(HeaderCheck, NamesUnknownColumnsWithTheFieldMeantAndRequiredFieldsWithoutAColumn) {
  const std::vector<Case> cases = {
      {"a header naming every input", {"Part_No", "Qty", "Note"}, {}},
      {"optional inputs may be left out; empty cells say nothing", {"Part_No", "", "Qty"}, {}},
      {"only case, blanks or underscores differ",
       {"part_no", "QTY", "Note"},
       {"part_no|The column \"part_no\" names no input field of this data source; did you mean \"Part_No\"?",
        "QTY|The column \"QTY\" names no input field of this data source; did you mean \"Qty\"?",
        "Part_No|Part_No is required and the workbook has no column for it",
        "Qty|Qty is required and the workbook has no column for it"}},
      {"a blank for the underscore", {"Part No", "Qty"},
       {"Part No|The column \"Part No\" names no input field of this data source; did you mean \"Part_No\"?",
        "Part_No|Part_No is required and the workbook has no column for it"}},
      {"a column that means nothing here", {"Part_No", "Qty", "Colour"},
       {"Colour|The column \"Colour\" names no input field of this data source, so it is not sent."}},
      {"an empty header", {}, {"Part_No|Part_No is required and the workbook has no column for it",
                               "Qty|Qty is required and the workbook has no column for it"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    for (const RowFinding& finding : CheckUploadHeader(c.header, kInputs)) {
      EXPECT_EQ(finding.RowID, 0) << c.what;
      EXPECT_EQ(finding.Severity, kFindingError) << c.what;
      found.push_back(finding.Field + "|" + finding.Message);
    }
    EXPECT_EQ(found, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace qv
