// A workbook's rows handed on while the workbook is still being read.
//
// Reading 100,000 rows takes a good part of a second, and the window's page then needs longer again to
// take them in. A window that sees the rows while they are read can have its page take in the first ones
// while the rest are still being read, instead of one after the other. The host asks for them with its call
// (app/bridge_entry.h); the workbook reader hands them on (workbook/observing_rows_read.h).
#pragma once

#include <span>

#include "records/datasource.h"

namespace qv {

class RowsReadObserver {
 public:
  virtual ~RowsReadObserver() = default;
  // The next `rows` of the read, after those handed on before: exactly as the read's answer holds them, if
  // the read succeeds. A read that fails after some parts answers its error instead. Called on the thread
  // that reads.
  virtual void RowsRead(std::span<const DataRow> rows) = 0;
};

}  // namespace qv
