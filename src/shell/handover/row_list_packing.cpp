#include "shell/handover/row_list_packing.h"

#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/handover/answer_file.h"

namespace qv::shell {

namespace {

// Reads the writer's JSON token by token; each read takes exactly what it names or fails.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool AtEnd() const { return at_ == end_; }
  const char* at() const { return at_; }

  bool Take(std::string_view literal) {
    if (static_cast<size_t>(end_ - at_) < literal.size() || std::memcmp(at_, literal.data(), literal.size()) != 0) {
      return false;
    }
    at_ += literal.size();
    return true;
  }

  // An integer as the writer writes one: an optional minus and digits.
  bool Integer(std::string_view& out) {
    const char* from = at_;
    if (at_ < end_ && *at_ == '-') ++at_;
    const char* digits = at_;
    while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    out = std::string_view(from, static_cast<size_t>(at_ - from));
    return at_ != digits;
  }

  bool Boolean(std::string_view& out) {
    const char* from = at_;
    if (!Take("true") && !Take("false")) return false;
    out = std::string_view(from, static_cast<size_t>(at_ - from));
    return true;
  }

  // A string with its quotes, its escapes left as they are written.
  bool String(std::string_view& out) {
    if (at_ == end_ || *at_ != '"') return false;
    const char* from = at_++;
    while (at_ < end_) {
      const char c = *at_++;
      if (c == '"') {
        out = std::string_view(from, static_cast<size_t>(at_ - from));
        return true;
      }
      if (c == '\\') {
        if (at_ == end_) return false;
        ++at_;
      }
    }
    return false;
  }

 private:
  const char* at_;
  const char* end_;
};

// The distinct fields met so far, by the text of their members; a workbook has one per column.
class FieldTable {
 public:
  // The index of the field whose members read `members`, entered with its values if it is new. `place` is
  // the field's place in its row: the rows of a workbook repeat the fields of the row before, in the same
  // places, and comparing with that one spares hashing the members of every cell.
  size_t Index(size_t place, std::string_view members, std::string_view column_number, std::string_view name,
               std::string_view type, std::string_view required, std::string_view nullable) {
    if (place < by_place_.size() && by_place_[place].first == members) return by_place_[place].second;
    auto [found, added] = index_.try_emplace(members, index_.size());
    if (added) {
      if (found->second > 0) text_ += ',';
      text_ += '[';
      for (std::string_view value : {column_number, name, type, required, nullable}) {
        text_ += value;
        text_ += ',';
      }
      text_.back() = ']';
    }
    if (place >= by_place_.size()) by_place_.resize(place + 1);
    by_place_[place] = {members, found->second};
    return found->second;
  }

  const std::string& text() const { return text_; }

 private:
  std::unordered_map<std::string_view, size_t> index_;
  std::vector<std::pair<std::string_view, size_t>> by_place_;
  std::string text_;
};

// One of a row's field lists: null, or the fields as the writer writes DatasourceField, packed to `out`.
bool PackFieldList(Scanner& in, FieldTable& fields, size_t& place, std::string& out) {
  if (in.Take("null")) {
    out += "null";
    return true;
  }
  if (!in.Take("[")) return false;
  out += '[';
  do {
    if (!in.Take(R"({"column_number":)")) return false;
    const char* members = in.at();
    std::string_view column_number, name, type, required, nullable, value;
    if (!in.Integer(column_number) || !in.Take(R"(,"name":)") || !in.String(name) || !in.Take(R"(,"type":)") ||
        !in.String(type) || !in.Take(R"(,"required":)") || !in.Boolean(required) || !in.Take(R"(,"nullable":)") ||
        !in.Boolean(nullable)) {
      return false;
    }
    const std::string_view key(members, static_cast<size_t>(in.at() - members));
    const bool has_value = in.Take(R"(,"field_value":)");
    if (has_value && !in.String(value)) return false;
    if (!in.Take("}")) return false;
    out += std::to_string(fields.Index(place++, key, column_number, name, type, required, nullable));
    out += ',';
    out += has_value ? value : std::string_view("null");
    out += ',';
  } while (in.Take(","));
  if (!in.Take("]")) return false;
  out.back() = ']';
  return true;
}

}  // namespace

std::optional<std::string> PackRowList(std::string_view json) {
  Scanner in(json);
  if (!in.Take("[")) return std::nullopt;
  FieldTable fields;
  std::string rows;
  // The values are about a tenth of the text.
  rows.reserve(json.size() / 8 + 64);
  if (!in.Take("]")) {
    do {
      std::string_view row_id;
      if (!in.Take(R"({"row_id":)") || !in.Integer(row_id)) return std::nullopt;
      rows += row_id;
      size_t place = 0;
      for (std::string_view list : {R"(,"inputs":)", R"(,"outputs":)", R"(,"columns":)"}) {
        rows += ',';
        if (!in.Take(list) || !PackFieldList(in, fields, place, rows)) return std::nullopt;
      }
      if (!in.Take("}")) return std::nullopt;
      rows += ',';
    } while (in.Take(","));
    if (!in.Take("]")) return std::nullopt;
    rows.pop_back();
  }
  if (!in.AtEnd()) return std::nullopt;
  std::string packed;
  packed.reserve(fields.text().size() + rows.size() + 32);
  packed += R"({"fields":[)";
  packed += fields.text();
  packed += R"(],"rows":[)";
  packed += rows;
  packed += "]}";
  return packed;
}

int SealedAnswerFile(std::string_view json, bool& packed) {
  const std::optional<std::string> rows = PackRowList(json);
  packed = rows.has_value();
  return SealedAsciiJsonFile(packed ? std::string_view(*rows) : json);
}

}  // namespace qv::shell
