// The intent file: its records read up to the first one cut short or damaged, the pinned header of a fixed
// record, and replacing and reopening the file.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_intent_file.h"
#include "records/journal_records_json.h"
#include "records/datasource_json.h"
#include "journal/outcome.h"
#include "workbook/result_sheet.h"
#include "platform/secret_box.h"
#include "store/credential_store.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/temp_dir.h"
#include "journal/journal_fixture.h"


namespace qv {
namespace {

TEST(IntentRecords, ReadingStopsAtTheFirstRecordCutShortOrDamaged) {
  IntentRecord finish = Finished(7, kOutcomeError, std::nullopt);
  finish.sent = false;
  finish.state = std::string(kRowNotSent);
  finish.error_text = "connection refused";
  IntentRecord begun = Begun(7, 3, 12, "P-12");
  // Every part of a row survives: each list, each flag, a value with bytes JSON would escape.
  begun.row.Inputs[0].ColumnNumber = 2;
  begun.row.Inputs[0].FieldRequirement = true;
  begun.row.Outputs.push_back({0, "ResultCode", "int", false, true, "1"});
  begun.row.Columns.push_back({3, "Note", "string", true, true, std::string("a\"b\n\0c", 6)});
  const std::vector<IntentRecord> written = {begun, finish,
                                             Finished(8, kOutcomeSuccess, R"({"errors":[]})")};
  const std::string first_two = Encoded({written[0], written[1]});
  const std::string third = EncodeIntentRecord(written[2]);
  std::string damaged = third;
  damaged[damaged.size() - 1] ^= 0x20;
  std::string huge = third;
  huge[3] = '\x7f';  // a length no record has

  struct Case {
    const char* name;
    std::string tail;
    size_t records;
    size_t ignored;
  };
  const std::vector<Case> cases = {
      {"whole", third, 3, 0},
      {"nothing after two", "", 2, 0},
      {"header cut", third.substr(0, 5), 2, 5},
      {"payload cut", third.substr(0, third.size() - 1), 2, third.size() - 1},
      {"checksum wrong", damaged, 2, third.size()},
      {"length beyond reason", huge, 2, third.size()},
      {"zeros", std::string(16, '\0'), 2, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntentRecords read = DecodeIntentRecords(first_two + c.tail);
    ASSERT_EQ(read.records.size(), c.records);
    EXPECT_EQ(read.ignored_bytes, c.ignored);
    for (size_t i = 0; i < read.records.size(); ++i) {
      const IntentRecord& got = read.records[i];
      const IntentRecord& want = written[i];
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(std::tie(got.seq, got.at, got.run_id, got.step, got.body),
                std::tie(want.seq, want.at, want.run_id, want.step, want.body));
      EXPECT_EQ(EncodeValue(got.row).dump(), EncodeValue(want.row).dump());
      EXPECT_EQ(std::tie(got.state, got.outcome, got.sent, got.answer, got.error_text),
                std::tie(want.state, want.outcome, want.sent, want.answer, want.error_text));
    }
  }
}

TEST(IntentRecords, AFixedRecordHasItsPinnedHeaderAndRecordsOfEarlierVersionsAreRead) {
  const std::string record = EncodeIntentRecord(Begun(4, 2, 9, "left over"));
  constexpr uint32_t kPayload = 124;
  ASSERT_EQ(record.size(), 12u + kPayload);
  // Pinned: a file written by this version must be read by the next, so the marker, the length and the
  // checksum of a fixed record never change by accident.
  auto header = [&](size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, record.data() + at, 4);
    return value;
  };
  constexpr uint32_t kChecksum = 0x4abfefe3u;
  EXPECT_EQ(header(0), 0xD1A7E5B3u);
  EXPECT_EQ(header(4), kPayload);
  EXPECT_EQ(header(8), kChecksum);
  const std::string payload = record.substr(12);

  // The same record as earlier versions wrote it, without a marker: length, then the checksum above or
  // the byte-wise FNV-1a of the payload.
  auto earlier = [&](uint32_t checksum) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &kPayload, 4);
    std::memcpy(bytes.data() + 4, &checksum, 4);
    return bytes + payload;
  };
  const uint32_t fnv = 0x3264db8du;
  std::string marked_wrong = record;
  marked_wrong[8] ^= 1;

  struct Case {
    const char* name;
    std::string bytes;
    size_t records;
  };
  const std::vector<Case> cases = {{"current", record, 1},
                                   {"earlier version, word checksum", earlier(kChecksum), 1},
                                   {"earliest version, byte-wise checksum", earlier(fnv), 1},
                                   {"foreign checksum", earlier(fnv ^ 1), 0},
                                   {"current, checksum wrong", marked_wrong, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntentRecords read = DecodeIntentRecords(c.bytes);
    ASSERT_EQ(read.records.size(), c.records);
    if (c.records == 1) {
      EXPECT_EQ(read.records[0].row.Inputs.at(0).FieldValue, "left over");
    }
  }
}

TEST(IntentFile, ReplacingKeepsOneWholeVersionAndAnEmptyFileIsRemovedOnClose) {
  test::TempDir folder;
  IntentFile file(IntentFilePath(folder.File("j.db").string()));
  EXPECT_EQ(file.path(), folder.File("j.pending").string());
  ASSERT_TRUE(file.Open().ok());
  const std::vector<IntentRecord> records = {Begun(1, 1, 1, "a"), Begun(2, 1, 2, "b"), Begun(3, 1, 3, "c")};
  ASSERT_TRUE(file.Append(Encoded({records[0], records[1]})).ok());
  ASSERT_TRUE(file.Replace(Encoded({records[1]})).ok());
  ASSERT_TRUE(file.Append(Encoded({records[2]})).ok());  // goes on in the new file
  auto read = file.ReadAll();
  ASSERT_TRUE(read.ok()) << read.error_text();
  ASSERT_EQ(read->records.size(), 2u);
  EXPECT_EQ(read->records[0].seq, 2);
  EXPECT_EQ(read->records[1].seq, 3);
  EXPECT_EQ(file.size(), Encoded({records[1], records[2]}).size());

  ASSERT_TRUE(file.Clear().ok());
  file.Close();
  EXPECT_FALSE(std::filesystem::exists(file.path()));
  EXPECT_FALSE(std::filesystem::exists(file.path() + ".new"));
}

TEST(IntentFile, OpeningKeepsTheWholeRecordsLeftAndAppendsRightAfterThem) {
  const std::string whole = Encoded({Begun(1, 1, 1, "a"), Finished(1, kOutcomeSuccess, R"({"ok":1})")});
  // Longer than the record appended after it, so that none of it is simply overwritten.
  const std::string cut_short = Encoded({Begun(2, 1, 2, std::string(400, 'b'))}).substr(0, 300);
  struct Case {
    const char* name;
    std::optional<std::string> left;  // the file as a previous process left it; none for no file
    std::vector<int64_t> kept;        // the keys of the records read back before the one appended
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {}},
      {"whole records", whole, {1, 1}},
      {"whole records, then one cut short", whole + cut_short, {1, 1}},
      {"whole records, then zeros", whole + std::string(3000, '\0'), {1, 1}},
      {"only a record cut short", cut_short, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    IntentFile file(folder.File("j.pending").string());
    if (c.left) {
      std::ofstream(file.path(), std::ios::binary) << *c.left;
    }
    ASSERT_TRUE(file.Open().ok());
    ASSERT_TRUE(file.Append(Encoded({Begun(9, 1, 9, "z")})).ok());
    auto read = file.ReadAll();
    ASSERT_TRUE(read.ok()) << read.error_text();
    std::vector<int64_t> keys;
    for (const IntentRecord& record : read->records) keys.push_back(record.seq);
    std::vector<int64_t> expected = c.kept;
    expected.push_back(9);
    EXPECT_EQ(keys, expected);
    // After the records, nothing but zeros: no piece of a record is left to be read as one later.
    auto bytes = file.ReadBytes();
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->find_first_not_of('\0', file.size()), std::string::npos);
    file.Close();
  }
}

}  // namespace
}  // namespace qv
