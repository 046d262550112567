/*
 * Compares the findings for a workbook's header row with full expected texts, once for the inputs
 * of a data source and once for the keys and field definitions of an object. Described flattens
 * each finding to one string, so a whole list compares in one EXPECT_EQ and its order counts.
 * Findings about columns come first, in header order; required names without a column follow, in
 * the order they are defined, keys before definitions.
 */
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

// A header without Qty gives a finding, one without Note gives none.
const std::vector<DatasourceField> kInputs = {Input("Part_No", true), Input("Qty", true), Input("Note", false)};

struct Case {
  const char* what;
  std::vector<std::string> header;
  std::vector<std::string> expected;  // "field|message" per finding
};

// "field|message" per finding; every header finding is an error of row 0.
std::vector<std::string> Described(const std::vector<RowFinding>& findings) {
  std::vector<std::string> described;
  for (const RowFinding& finding : findings) {
    // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value; the
    // texts are still collected and compared after a mismatch here.
    EXPECT_EQ(finding.RowID, 0);
    EXPECT_EQ(finding.Severity, kFindingError);
    described.push_back(finding.Field + "|" + finding.Message);
  }
  return described;
}

TEST(HeaderCheck, NamesUnknownColumnsWithTheFieldMeantAndRequiredFieldsWithoutAColumn) {
  // A near miss counts twice: "part_no" gets a suggestion, yet it does not stand in for Part_No,
  // which is then reported as having no column. "Note" in the same header matches exactly and
  // gives nothing.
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
  for (const Case& c : cases) EXPECT_EQ(Described(CheckUploadHeader(c.header, kInputs)), c.expected) << c.what;
}

TEST(HeaderCheck, CustomFieldHeadersAreJudgedAgainstTheKeysAndTheDefinitions) {
  StandardObject part;
  part.StandardObjectName = "part";
  // A key needs its column without any required flag: the second case leaves out Part_Key and
  // expects the same sentence as for Net_Weight, whose flag is set below.
  part.RecordIdentifiers.Keys = {{"Part_Key", "INT"}};
  FieldDefintion colour;
  colour.FieldName = "Colour";
  colour.Constraints.Unique = true;  // unique is not required
  FieldDefintion weight;
  weight.FieldName = "Net_Weight";
  weight.Constraints.Required = true;
  const std::vector<FieldDefintion> fields = {colour, weight};
  const std::vector<Case> cases = {
      {"every key and required definition", {"Part_Key", "Net_Weight"}, {}},
      {"a mistyped definition and a missing key",
       {"net weight", "Colour"},
       {"net weight|The column \"net weight\" names no record identifier or field of this object; did you mean "
        "\"Net_Weight\"?",
        "Part_Key|Part_Key is required and the workbook has no column for it",
        "Net_Weight|Net_Weight is required and the workbook has no column for it"}},
      {"a column of another object",
       {"Part_Key", "Net_Weight", "Supplier"},
       {"Supplier|The column \"Supplier\" names no record identifier or field of this object, so it is not sent."}},
  };
  for (const Case& c : cases) {
    // In the first case Colour has no column and gives no finding, because its definition is only
    // unique.
    EXPECT_EQ(Described(CheckCustomFieldHeader(c.header, part, fields)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace qv
