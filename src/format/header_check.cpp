/*
 * Compares a workbook's header cells with the fields a send expects, and reports unknown columns
 * first and missing required ones after them. The two public checks differ in where the expected
 * fields come from: one is given them, the other builds them from an object's identifier keys and
 * field definitions. Both end in CheckHeader. Exact names decide what matches; the looser
 * comparison feeds the suggestion in the message and never turns an error into a match.
 */
#include "format/header_check.h"

#include <algorithm>
#include <string_view>

#include "platform/ascii.h"

namespace qv {
namespace {

// A name as a planner might mistype it: without blanks and underscores, in lower case.
std::string Loose(std::string_view name) {
  // "Order Date", "order_date" and "ORDERDATE" all become "orderdate"; a name of blanks and
  // underscores alone becomes empty.
  std::string loose;
  loose.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '_' || c == '\t') continue;
    loose.push_back(AsciiLower(c));
  }
  return loose;
}

RowFinding HeaderError(std::string field, std::string message) {
  return RowFinding{0, std::move(field), kFindingError, std::move(message)};
}

// `nothing` is what a column that names nothing is said to name: "no input field of this data source".
std::vector<RowFinding> CheckHeader(const std::vector<std::string>& header, const std::vector<DatasourceField>& inputs,
                                    std::string_view nothing) {
  std::vector<RowFinding> findings;
  const auto named = [&](std::string_view text) {
    return std::any_of(inputs.begin(), inputs.end(), [&](const DatasourceField& input) { return input.FieldName == text; });
  };
  for (const std::string& cell : header) {
    if (cell.empty() || named(cell)) continue;
    const std::string loose = Loose(cell);
    // The first input in list order wins when several share a loose form. An empty form is kept
    // from matching, or a cell holding one blank would be offered an input named "_".
    auto meant = std::find_if(inputs.begin(), inputs.end(),
                              [&](const DatasourceField& input) { return !loose.empty() && Loose(input.FieldName) == loose; });
    std::string message = "The column \"" + cell + "\" names " + std::string(nothing);
    message += meant != inputs.end() ? "; did you mean \"" + meant->FieldName + "\"?" : ", so it is not sent.";
    findings.push_back(HeaderError(cell, std::move(message)));
  }
  for (const DatasourceField& input : inputs) {
    if (!input.FieldRequirement) continue;
    // Exact again, so a header "order_id" for a required "Order_ID" gives two findings: the
    // unknown column with its suggestion, and the missing requirement.
    if (std::find(header.begin(), header.end(), input.FieldName) != header.end()) continue;
    findings.push_back(HeaderError(input.FieldName, input.FieldName + " is required and the workbook has no column for it"));
  }
  return findings;
}

}  // namespace

std::vector<RowFinding> CheckUploadHeader(const std::vector<std::string>& header,
                                          const std::vector<DatasourceField>& inputs) {
  return CheckHeader(header, inputs, "no input field of this data source");
}

std::vector<RowFinding> CheckCustomFieldHeader(const std::vector<std::string>& header, const StandardObject& object,
                                               const std::vector<FieldDefintion>& fields) {
  std::vector<DatasourceField> inputs;
  for (const RecordIdentifierKey& key : object.RecordIdentifiers.Keys) {
    DatasourceField input;
    input.FieldName = key.IdentityName;
    input.FieldRequirement = true;
    inputs.push_back(std::move(input));
  }
  for (const FieldDefintion& definition : fields) {
    DatasourceField input;
    input.FieldName = definition.FieldName;
    input.FieldRequirement = definition.Constraints.Required;
    inputs.push_back(std::move(input));
  }
  return CheckHeader(header, inputs, "no record identifier or field of this object");
}

}  // namespace qv
