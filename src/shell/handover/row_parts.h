// A workbook's rows made ready for the page module part by part, while the workbook is still being read.
//
// The page's engine takes longer to take in a workbook's rows than the window takes to read them. Handed
// over only once the read had ended, the page's work came after the whole read; handed over in parts as the
// rows are read (records/rows_read_observer.h), it goes on beside the rest of the read. Each part is the
// packed form of its rows (row_list_packing.h) in a sealed memory file (answer_file.h); the page module
// rebuilds the rows of each part as it comes and gives the page all of them once the call's answer is
// known to be exactly those rows.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "records/rows_read_observer.h"

namespace qv::shell {

class RowPartWriter : public RowsReadObserver {
 public:
  // `send` gets the sealed file of each part, in turn, and closes it.
  explicit RowPartWriter(std::function<void(int fd)> send) : send_(std::move(send)) {}

  void RowsRead(std::span<const DataRow> rows) override;

  size_t parts() const { return parts_; }
  size_t rows() const { return rows_; }

  // Whether `answer`, the call's JSON text, is the list of the rows of every part and nothing else, so that
  // the parts can stand for it. False also when a part could not be made (none are sent after it).
  bool StandsFor(std::string_view answer) const;

 private:
  std::function<void(int fd)> send_;
  size_t parts_ = 0;
  size_t rows_ = 0;
  size_t text_size_ = 0;  // the parts' texts as one list: their sizes without their brackets, and the commas
  bool failed_ = false;
};

}  // namespace qv::shell
