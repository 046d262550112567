/*
 * Turns the journaled rows of a run into a table of headers and JSON rows, with one function for
 * data-source runs and one for custom-field runs. Both walk the rows once, naming a row's columns
 * to a builder before handing it the row's object, and take the finished sheet from it at the end.
 * Columns may differ from row to row: the headers are their union, and a row lacks the members it
 * has no value for.
 */
#include "workbook/result_sheet.h"

#include <set>

namespace qv {

namespace {

class SheetBuilder {
 public:
  void AddColumn(const std::string& name) {
    if (known_.insert(name).second) sheet_.headers.push_back(name);
  }
  // The row of `run_row` with its outcome, and the reason it was left out when it was.
  void AddRow(Json row, const RunRow& run_row) {
    row[kOutcomeHeader] = RowOutcomeName(run_row);
    if (run_row.Outcome == kOutcomeSkipped) {
      row[kReasonHeader] = run_row.ErrorText;
      any_skipped_ = true;
    }
    sheet_.rows.push_back(std::move(row));
  }
  // The outcome after the page's columns, and the reason only when some row needs it.
  ResultSheet Take() {
    // Added only now, so that it also follows columns that a late row brought in.
    AddColumn(kOutcomeHeader);
    if (any_skipped_) AddColumn(kReasonHeader);
    return std::move(sheet_);
  }

 private:
  ResultSheet sheet_;
  std::set<std::string> known_;
  bool any_skipped_ = false;
};

// A null or an empty list counts as nothing reported: "errors": [] gives false, while an empty
// string or object gives true.
bool Carries(const Json& answer, const char* key) {
  auto it = answer.find(key);
  if (it == answer.end() || it->is_null()) return false;
  return !(it->is_array() && it->empty());
}

// A null is copied as it is; a missing member leaves the row without the key.
void CopyMember(Json& row, const Json& answer, const char* key) {
  auto it = answer.find(key);
  if (it != answer.end()) row[key] = *it;
}

bool Present(const Json& value) { return !value.is_null(); }

}  // namespace

std::string_view RowOutcomeName(const RunRow& row) {
  if (row.Outcome == kOutcomeSuccess) return "Success";
  if (row.Outcome == kOutcomeSkipped) return "Skipped";
  // The state is consulted last, so it decides nothing for a row whose outcome is success or
  // skipped.
  if (row.Outcome == kOutcomeError || row.State == kRowNotSent) return "Error";
  return "Unknown";
}

ResultSheet DataSourceResultSheet(const std::vector<RunRow>& rows) {
  SheetBuilder sheet;
  for (const RunRow& run_row : rows) {
    // An answer that is no object is treated as one without members, so the lookups below simply
    // find nothing.
    const Json answer = run_row.Answer.is_object() ? run_row.Answer : Json::object();
    const bool failed_send = Carries(answer, "msg_error");
    const bool plex_errors = Carries(answer, "errors");
    const Json* outputs = nullptr;
    if (auto it = answer.find("outputs"); !failed_send && !plex_errors && it != answer.end() && it->is_object()) {
      outputs = &*it;
    }
    sheet.AddColumn("row_id");
    for (const DatasourceField& field : run_row.InputRow.Inputs) sheet.AddColumn(field.FieldName);
    if (failed_send) sheet.AddColumn("msg_error");
    if (outputs != nullptr) {
      for (const auto& [key, value] : outputs->items()) sheet.AddColumn(key);
    }
    // These come after the row's own outputs. If the first row has input A and output B and the
    // second a "msg_error", the headers run row_id, A, B, sent, transactionNo, rows, errors,
    // msg_error, outcome.
    for (const char* column : {"sent", "transactionNo", "rows", "errors"}) sheet.AddColumn(column);

    Json row = Json::object();
    // Later assignments win: an output replaces an input of the same name, and row_id and sent,
    // set last, replace either.
    for (const DatasourceField& field : run_row.InputRow.Inputs) row[field.FieldName] = field.FieldValue;
    if (!failed_send && !plex_errors) {
      if (outputs != nullptr) {
        for (const auto& [key, value] : outputs->items()) row[key] = value;
      }
      // "errors" can only be null or an empty list here, as anything else would have set
      // plex_errors.
      for (const char* key : {"transactionNo", "rows", "errors"}) CopyMember(row, answer, key);
    }
    if (plex_errors) {
      for (const char* key : {"errors", "transactionNo", "rows"}) CopyMember(row, answer, key);
    }
    if (failed_send) row["msg_error"] = answer["msg_error"];
    row["row_id"] = run_row.RowID;
    row["sent"] = run_row.Sent;
    sheet.AddRow(std::move(row), run_row);
  }
  return sheet.Take();
}

namespace {

// The per-field outcomes of the first error when Plex gave no explanation, otherwise every error.
Json CustomFieldsCode(const Json& result) {
  auto errors = result.find("errors");
  if (errors == result.end() || !errors->is_array() || errors->empty()) return nullptr;
  const Json& first = errors->front();
  const Json* metadata = nullptr;
  if (first.is_object()) {
    if (auto it = first.find("metadata"); it != first.end() && it->is_object()) metadata = &*it;
  }
  bool explained = metadata != nullptr && metadata->contains("explanation") && !(*metadata)["explanation"].is_null();
  if (!explained) {
    if (metadata == nullptr) return nullptr;
    auto fields = metadata->find("customFields");
    return fields == metadata->end() ? Json(nullptr) : *fields;
  }
  return *errors;
}

}  // namespace

ResultSheet CustomFieldResultSheet(const std::vector<RunRow>& rows) {
  SheetBuilder sheet;
  for (const RunRow& run_row : rows) {
    sheet.AddColumn("row_id");
    for (const DatasourceField& field : run_row.InputRow.Inputs) sheet.AddColumn(field.FieldName);
    for (const char* column : {"sent", "success", "sendcode", "message", "customfieldsCode"}) sheet.AddColumn(column);

    Json row = Json::object();
    for (const DatasourceField& field : run_row.InputRow.Inputs) row[field.FieldName] = field.FieldValue;
    const Json& result = run_row.Answer;
    if (Present(result) && result.is_object()) {
      row["message"] = result.contains("message") ? result["message"] : Json(nullptr);
      row["sendcode"] = result.contains("code") ? result["code"] : Json(nullptr);
      row["customfieldsCode"] = CustomFieldsCode(result);
    }
    // A sent row succeeded when its answer is null. Any other answer, even one that is no object
    // and so fills no message, makes it false.
    row["success"] = run_row.Sent && !Present(result);
    row["row_id"] = run_row.RowID;
    row["sent"] = run_row.Sent;
    sheet.AddRow(std::move(row), run_row);
  }
  return sheet.Take();
}

}  // namespace qv
