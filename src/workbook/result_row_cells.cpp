/*
 * Fills a row by walking the object's members: each key is looked up among the headers and its
 * value read straight into the matching cell. The constructor fixes the key-to-column map, and
 * Read reuses the same cells row after row.
 */
#include "workbook/result_row_cells.h"

#include "format/json_text.h"

namespace qv {

ResultRowCells::ResultRowCells(const std::vector<std::string>& headers) : cells_(headers.size()) {
  // A repeated header gets several columns: headers a, b, a map a to 0 and 2.
  for (size_t c = 0; c < headers.size(); ++c) columns_[headers[c]].push_back(c);
}

JsonDecodeStatus ResultRowCells::Read(JsonReader& in) {
  // Only the kind is reset, so absent keys show no earlier row's value while texts keep their
  // capacity.
  for (Cell& cell : cells_) cell.kind = Cell::Kind::kEmpty;
  KindCheck check = CheckKind(in, JsonReader::Kind::kObject, "object");
  if (!check.take) return std::move(check.status);
  (void)in.EnterObject();
  while (in.NextMember(key_)) {
    auto found = columns_.find(key_);
    if (found == columns_.end()) {
      (void)in.Skip();
      continue;
    }
    const std::vector<size_t>& columns = found->second;
    ReadCell(in, cells_[columns.front()]);
    for (size_t i = 1; i < columns.size(); ++i) cells_[columns[i]] = cells_[columns.front()];
  }
  return {};
}

void ResultRowCells::ReadCell(JsonReader& in, Cell& cell) {
  // Needed besides the reset in Read: an equal key earlier in this object may have filled the
  // cell, and null must empty it.
  cell.kind = Cell::Kind::kEmpty;
  std::string_view token;
  switch (in.Peek()) {
    case JsonReader::Kind::kNull: (void)in.ReadNull(); return;
    case JsonReader::Kind::kString:
      if (in.ReadString(cell.text)) cell.kind = Cell::Kind::kText;
      return;
    case JsonReader::Kind::kNumber:
      if (in.ReadNumber(token)) {
        cell.number = JsonNumberAsDouble(token);
        cell.kind = Cell::Kind::kNumber;
      }
      return;
    case JsonReader::Kind::kBoolean:
      if (in.ReadBoolean(cell.boolean)) cell.kind = Cell::Kind::kBoolean;
      return;
    case JsonReader::Kind::kList:
    case JsonReader::Kind::kObject: {
      // A list or object is printed; its tree lives only as long as this cell's reading.
      const size_t charged = in.charged();
      Json value;
      if (in.ReadTree(value)) {
        cell.text = ValueText(value);
        cell.kind = Cell::Kind::kText;
        in.Refund(in.charged() - charged);
      }
      return;
    }
    case JsonReader::Kind::kNone: return;
  }
}

}  // namespace qv
