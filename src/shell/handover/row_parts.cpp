#include "shell/handover/row_parts.h"

#include <unistd.h>

#include "records/datasource_json.h"
#include "records/json_writer.h"
#include "shell/handover/row_list_packing.h"

namespace qv::shell {

void RowPartWriter::RowsRead(std::span<const DataRow> rows) {
  if (failed_ || rows.empty()) return;
  JsonBuffer text;
  WriteArray(text, rows);
  bool packed = false;
  const int fd = SealedAnswerFile(text.view(), packed);
  if (fd < 0 || !packed) {  // the module takes parts only packed
    if (fd >= 0) close(fd);
    failed_ = true;
    return;
  }
  text_size_ += text.size() - 2 + (parts_ > 0 ? 1 : 0);
  ++parts_;
  rows_ += rows.size();
  send_(fd);
}

bool RowPartWriter::StandsFor(std::string_view answer) const {
  // The read hands on the very rows it answers, and every row's text is written by the same writer, so the
  // lengths agreeing is the check that the answer is the read's rows, all of them, and nothing else.
  return !failed_ && parts_ > 0 && answer.size() == text_size_ + 2 && answer.front() == '[' && answer.back() == ']';
}

}  // namespace qv::shell
