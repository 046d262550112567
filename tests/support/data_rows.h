// Building spreadsheet rows in tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "records/datasource.h"

namespace qv::test_rows {

inline DataRow RowOf(int64_t id, std::vector<DatasourceField> inputs) {
  DataRow row;
  row.RowID = id;
  row.Inputs = std::move(inputs);
  return row;
}

}  // namespace qv::test_rows
