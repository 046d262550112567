// A workbook's rows handed on while the workbook is still being read.
//
// Reading 100,000 rows takes a good part of a second, and the window's page then needs longer again to
// take them in. A window that sees the rows while they are read can have its page take in the first ones
// while the rest are still being read, instead of one after the other.
#pragma once

#include <cstddef>
#include <span>

#include "records/datasource.h"

namespace qv {

// Rows are handed on in parts of this many, only for a read that has more rows than one part; the last
// part, shorter, once the whole sheet has been read.
inline constexpr size_t kRowsReadPart = 4096;

class RowsReadObserver {
 public:
  virtual ~RowsReadObserver() = default;
  // The next `rows` of the read, after those handed on before: exactly as the read's answer holds them, if
  // the read succeeds. A read that fails after some parts answers its error instead.
  virtual void RowsRead(std::span<const DataRow> rows) = 0;
};

// While it lives, the workbook reads on the thread that made it hand their rows to `observer`.
class ObservingRowsRead {
 public:
  explicit ObservingRowsRead(RowsReadObserver* observer);
  ~ObservingRowsRead();
  ObservingRowsRead(const ObservingRowsRead&) = delete;
  ObservingRowsRead& operator=(const ObservingRowsRead&) = delete;

 private:
  RowsReadObserver* before_;
};

// The observer of workbook reads on this thread; nullptr when there is none.
RowsReadObserver* CurrentRowsReadObserver();

}  // namespace qv
