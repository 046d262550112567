// How a workbook read finds the observer its rows go to (records/rows_read_observer.h): the bridge entry
// names it for the call it answers (app/bridge_entry.h), for the reads on the call's thread.
#pragma once

#include <cstddef>

#include "records/rows_read_observer.h"

namespace qv {

// Rows are handed on in parts of this many, only for a read that has more rows than one part; the last
// part, shorter, once the whole sheet has been read.
inline constexpr size_t kRowsReadPart = 4096;

// While it lives, the workbook reads on the thread that made it hand their rows to `observer` (none when
// nullptr); the observer before it is back once it ends.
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
