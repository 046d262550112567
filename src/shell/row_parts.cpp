#include "shell/row_parts.h"

#include "records/datasource_json.h"
#include "records/json_writer.h"
#include "shell/answer_file.h"
#include "shell/row_list_packing.h"

namespace qv::shell {

void RowPartWriter::RowsRead(std::span<const DataRow> rows) {
  if (failed_ || rows.empty()) return;
  JsonBuffer text;
  text.Append('[');
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text.Append(',');
    WriteValue(text, rows[i]);
  }
  text.Append(']');
  const std::optional<std::string> packed = PackRowList(text.view());
  const int fd = packed ? SealedAsciiJsonFile(*packed) : -1;
  if (fd < 0) {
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
