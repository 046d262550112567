// Any bytes as a left intent file: reading them never crashes and accounts for every byte (records,
// skipped damage, the unread rest); every record read encodes to bytes that read back as that one record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "journal/journal_intent_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qv::IntentRecordReader reader(bytes);
  qv::IntentRecordReader::Located located;
  size_t read = 0;
  while (reader.NextLocated(located)) {
    read += located.bytes.size();
    qv::IntentRecord record;
    if (!qv::DecodeLocatedRecord(located.bytes, record)) continue;
    const std::string encoded = qv::EncodeIntentRecord(record);
    qv::IntentRecords again = qv::DecodeIntentRecords(encoded);
    if (again.records.size() != 1 || again.ignored_bytes != 0 || !again.skipped.empty()) std::abort();
    if (qv::EncodeIntentRecord(again.records[0]) != encoded) std::abort();
  }
  size_t skipped = 0;
  for (const qv::SkippedBytes& gap : reader.skipped()) skipped += gap.length;
  if (read + skipped + reader.rest().size() != size) std::abort();
  return 0;
}
