#include "customfields/reconcile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "format/json_text.h"

namespace qv {

namespace {

std::string IntegerPartText(double number) {
  double whole = std::trunc(number);
  if (whole >= -9.2e18 && whole <= 9.2e18) return std::to_string(static_cast<int64_t>(whole));
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", whole);
  return buffer;
}

}  // namespace

std::string AnyToString(const OrderedJson& value) {
  if (value.is_number()) return IntegerPartText(value.get<double>());
  return ValueText(value);
}

std::string ExtractRecordIdentifierValue(const OrderedJson& value) {
  if (value.is_object()) {
    auto identifiers = value.find("recordIdentifiers");
    if (identifiers != value.end() && identifiers->is_object()) {
      if (!identifiers->empty()) return ValueText(identifiers->begin().value());
      auto display = value.find("displayValue");
      return display == value.end() ? std::string() : ValueText(*display);
    }
    auto display = value.find("displayValue");
    if (display != value.end()) return ValueText(*display);
  }
  return ValueText(value);
}

std::vector<std::string> MissingFieldNames(const FieldDefinitionSet& definitions, const DataRow& row) {
  std::unordered_set<std::string_view> present;
  present.reserve(row.Inputs.size());
  for (const auto& input : row.Inputs) present.insert(input.FieldName);
  std::vector<std::string> missing;
  for (const auto& definition : definitions.list) {
    if (!present.count(definition.FieldName)) missing.push_back(definition.FieldName);
  }
  return missing;
}

std::vector<std::string> RowKeyValues(const DataRow& row, const StandardObject& object) {
  std::vector<std::string> keys;
  for (const auto& input : row.Inputs) {
    for (const auto& key : object.RecordIdentifiers.Keys) {
      if (input.FieldName == key.IdentityName) {
        keys.push_back(input.FieldValue);
        break;
      }
    }
  }
  return keys;
}

DataRow MappMissingFields(const std::vector<std::string>& missing, const CustomFieldsGet& record,
                          const DataRow& row, const FieldDefinitionSet& definitions) {
  DataRow completed = row;
  for (const auto& name : missing) {
    const FieldDefintion* definition = definitions.Find(name);
    if (definition == nullptr) continue;
    DatasourceField input;
    input.ColumnNumber = 0;
    input.FieldName = name;
    input.FieldType = definition->FieldTypeName;
    input.FieldRequirement = definition->Constraints.Unique;
    input.FieldNullable = definition->Constraints.Required;
    if (record.CustomFields.is_object()) {
      auto current = record.CustomFields.find(name);
      if (current != record.CustomFields.end() && !current->is_null()) {
        input.FieldValue = ExtractRecordIdentifierValue(*current);
      }
    }
    completed.Inputs.push_back(std::move(input));
  }
  return completed;
}

namespace {

// The identifier values of a record as compared texts, in reply order.
std::vector<std::string> IdentifierTexts(const CustomFieldsGet& record) {
  std::vector<std::string> texts;
  if (!record.RecordIdentifiers.is_object()) return texts;
  texts.reserve(record.RecordIdentifiers.size());
  for (const auto& member : record.RecordIdentifiers.items()) texts.push_back(AnyToString(member.value()));
  return texts;
}

// The matching rule itself: walking the identifiers in reply order, a running count adds how many of
// the row's key values equal each identifier's text; the record matches when that count, after some
// identifier, equals the number of identifiers.
bool RecordMatchesKeys(const std::vector<std::string>& identifier_texts, const std::vector<std::string>& keys) {
  size_t running = 0;
  for (const auto& text : identifier_texts) {
    running += static_cast<size_t>(std::count(keys.begin(), keys.end(), text));
    if (running == identifier_texts.size()) return true;
  }
  return false;
}

// An unambiguous text for a set of distinct, sorted texts.
std::string SetSignature(const std::vector<const std::string*>& sorted_texts) {
  std::string signature;
  for (const auto* text : sorted_texts) {
    signature += std::to_string(text->size());
    signature += ':';
    signature += *text;
  }
  return signature;
}

// Rows with this many distinct key values or more are matched through the per-text candidate lists
// instead of enumerating every subset of their keys.
constexpr size_t kMaxSubsetKeys = 10;

class RecordIndex {
 public:
  explicit RecordIndex(const std::vector<CustomFieldsGet>& records) {
    texts_.reserve(records.size());
    for (size_t r = 0; r < records.size(); ++r) {
      texts_.push_back(IdentifierTexts(records[r]));
      if (texts_.back().empty()) continue;  // a record without identifiers matches nothing
      std::vector<const std::string*> distinct;
      for (const auto& text : texts_.back()) distinct.push_back(&text);
      SortUnique(distinct);
      first_by_set_.try_emplace(SetSignature(distinct), r);
    }
  }

  // Position of the first record (reply order) that the row's key values match, or npos.
  size_t FirstMatch(const std::vector<std::string>& keys) {
    std::vector<const std::string*> distinct;
    for (const auto& key : keys) distinct.push_back(&key);
    SortUnique(distinct);
    // With distinct key values every identifier adds 0 or 1 to the running count, so a record matches
    // exactly when each of its identifier texts is one of the keys: its set of texts is a subset of them.
    if (distinct.size() == keys.size() && distinct.size() < kMaxSubsetKeys) return FirstBySubsets(distinct);
    return FirstByCandidates(distinct, keys);
  }

  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  static void SortUnique(std::vector<const std::string*>& texts) {
    std::sort(texts.begin(), texts.end(), [](const auto* a, const auto* b) { return *a < *b; });
    texts.erase(std::unique(texts.begin(), texts.end(), [](const auto* a, const auto* b) { return *a == *b; }),
                texts.end());
  }

  size_t FirstBySubsets(const std::vector<const std::string*>& distinct) const {
    size_t best = npos;
    std::vector<const std::string*> subset;
    for (uint32_t mask = 1; mask < (1u << distinct.size()); ++mask) {
      subset.clear();
      for (size_t i = 0; i < distinct.size(); ++i) {
        if (mask & (1u << i)) subset.push_back(distinct[i]);
      }
      auto found = first_by_set_.find(SetSignature(subset));
      if (found != first_by_set_.end()) best = std::min(best, found->second);
    }
    return best;
  }

  // Repeated key values can reach the count with a record whose other identifiers match nothing, so
  // every record sharing at least one text with the row is checked by the rule itself, in reply order.
  size_t FirstByCandidates(const std::vector<const std::string*>& distinct, const std::vector<std::string>& keys) {
    BuildTextLists();
    std::vector<size_t> candidates;
    for (const auto* text : distinct) {
      auto found = records_by_text_.find(*text);
      if (found != records_by_text_.end()) {
        candidates.insert(candidates.end(), found->second.begin(), found->second.end());
      }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (size_t r : candidates) {
      if (RecordMatchesKeys(texts_[r], keys)) return r;
    }
    return npos;
  }

  void BuildTextLists() {
    if (text_lists_built_) return;
    text_lists_built_ = true;
    for (size_t r = 0; r < texts_.size(); ++r) {
      for (const auto& text : texts_[r]) {
        auto& list = records_by_text_[text];
        if (list.empty() || list.back() != r) list.push_back(r);
      }
    }
  }

  std::vector<std::vector<std::string>> texts_;
  std::unordered_map<std::string, size_t> first_by_set_;
  bool text_lists_built_ = false;
  std::unordered_map<std::string, std::vector<size_t>> records_by_text_;
};

const CustomFieldsGet& NoRecord() {
  static const CustomFieldsGet kEmpty;
  return kEmpty;
}

}  // namespace

std::vector<DataRow> CompleteRowsFromRecords(const std::vector<DataRow>& rows,
                                             const std::vector<CustomFieldsGet>& records,
                                             const StandardObject& object, const FieldDefinitionSet& definitions) {
  RecordIndex index(records);
  std::unordered_set<int64_t> seen_rows;
  std::vector<DataRow> completed;
  completed.reserve(rows.size());
  for (const auto& row : rows) {
    // Only the first row of a RowID is kept, whatever its match, so later ones need no matching.
    if (!seen_rows.insert(row.RowID).second) continue;
    size_t match = index.FirstMatch(RowKeyValues(row, object));
    const CustomFieldsGet& record = match == RecordIndex::npos ? NoRecord() : records[match];
    completed.push_back(MappMissingFields(MissingFieldNames(definitions, row), record, row, definitions));
  }
  return completed;
}

std::vector<DataRow> CompleteRowsFromRecordsDirect(const std::vector<DataRow>& rows,
                                                   const std::vector<CustomFieldsGet>& records,
                                                   const StandardObject& object,
                                                   const FieldDefinitionSet& definitions) {
  struct FieldCheck {
    std::vector<std::string> MissingFields;
    DataRow Row;
    CustomFieldsGet FieldSets;
    std::vector<std::string> Keys;
    int64_t Index = 0;
  };
  std::vector<FieldCheck> checks;
  for (const auto& row : rows) {
    checks.push_back({MissingFieldNames(definitions, row), row, CustomFieldsGet{}, RowKeyValues(row, object),
                      row.RowID});
  }
  std::vector<FieldCheck> entries;
  for (const auto& check : checks) {
    int matches = 0;
    for (const auto& record : records) {
      std::vector<std::string> texts = IdentifierTexts(record);
      size_t running = 0;
      for (const auto& text : texts) {
        running += static_cast<size_t>(std::count(check.Keys.begin(), check.Keys.end(), text));
        if (running == texts.size()) {
          FieldCheck copy = check;
          copy.FieldSets = record;
          entries.push_back(std::move(copy));
          ++matches;
        }
      }
    }
    if (matches == 0) entries.push_back(check);
  }
  std::vector<DataRow> completed;
  std::vector<int64_t> kept;
  for (const auto& entry : entries) {
    DataRow row = MappMissingFields(entry.MissingFields, entry.FieldSets, entry.Row, definitions);
    if (std::find(kept.begin(), kept.end(), entry.Index) == kept.end()) {
      kept.push_back(entry.Index);
      completed.push_back(std::move(row));
    }
  }
  return completed;
}

}  // namespace qv
