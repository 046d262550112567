// One row of the result workbook read from its object's text: each column holds what the object has under
// its header, as the result sheet writes it from the parsed object (result_workbook.h; of equal keys the
// last one). The cells' texts are kept from row to row, so reading a row takes no fresh memory once the
// longest texts were met.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "records/json_codec.h"
#include "records/json_reader.h"

namespace qv {

class ResultRowCells {
 public:
  struct Cell {
    enum class Kind { kEmpty, kText, kNumber, kBoolean } kind = Kind::kEmpty;
    std::string text;  // a text, or a list's or object's printed form
    double number = 0;
    bool boolean = false;
  };

  explicit ResultRowCells(const std::vector<std::string>& headers);

  // Reads the row's object (null is an empty one) into the cells; the mismatch when the value is neither.
  JsonDecodeStatus Read(JsonReader& in);

  // One per header, in the headers' order.
  const std::vector<Cell>& cells() const { return cells_; }

 private:
  static void ReadCell(JsonReader& in, Cell& cell);

  std::map<std::string, std::vector<size_t>, std::less<>> columns_;
  std::vector<Cell> cells_;
  std::string key_;
};

}  // namespace qv
