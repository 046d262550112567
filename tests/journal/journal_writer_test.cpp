// The journal's writer thread: readers see what was just handed over, the log moves into the database when
// sends pause, and the thread runs behind the send without losing a row.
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

// A suite name of its own: the fixture is defined anew in each test file.
using JournalWriterTest = JournalTest;

TEST_F(JournalWriterTest, ReadersSeeEveryRowHandedOverJustBefore) {
  constexpr int kRows = 40;
  struct Reader {
    const char* name;
    // Reads right after the rows are handed over; returns the rows counted as success and as recorded.
    std::function<std::pair<int64_t, int64_t>(Journal&, int64_t)> read;
  };
  const std::vector<Reader> readers = {
      {"GetRun",
       [](Journal& journal, int64_t run) {
         auto got = journal.store().GetRun(run);
         return got.ok() ? std::pair{got->SuccessCount, got->RecordedCount} : std::pair<int64_t, int64_t>{-1, -1};
       }},
      {"GetRunRows",
       [](Journal& journal, int64_t run) {
         auto rows = journal.store().GetRunRows(run, 0);
         if (!rows.ok()) return std::pair<int64_t, int64_t>{-1, -1};
         int64_t success = 0;
         for (const RunRow& row : *rows) success += row.Outcome == kOutcomeSuccess ? 1 : 0;
         return std::pair{success, static_cast<int64_t>(rows->size())};
       }},
      {"ListRuns",
       [](Journal& journal, int64_t run) {
         auto runs = journal.store().ListRuns({});
         if (!runs.ok()) return std::pair<int64_t, int64_t>{-1, -1};
         for (const RunSummary& listed : *runs) {
           if (listed.RunID == run) return std::pair{listed.SuccessCount, listed.SuccessCount + listed.ErrorCount};
         }
         return std::pair<int64_t, int64_t>{-1, -1};
       }},
      {"CloseRun",
       [](Journal& journal, int64_t run) {
         auto closed = journal.CloseRun(run, false);
         if (!closed.ok()) return std::pair<int64_t, int64_t>{-1, -1};
         return std::pair{closed->SuccessCount, closed->RecordedCount};
       }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
    ASSERT_TRUE(id.ok());
    for (int i = 0; i < kRows; ++i) {
      SendScope scope = journal_->Attach(DataSourceSend(), 1);
      int64_t key = Begin(scope, RowWith(i + 1, "R"), "{}");
      scope.FinishRow(key, true, Json::parse(R"({"outputs":{"ResultCode":1}})"), "");
    }
    EXPECT_EQ(reader.read(*journal_, *id), (std::pair<int64_t, int64_t>{kRows, kRows}));
  }
}

TEST_F(JournalWriterTest, TheLogIsMovedIntoTheDatabaseFileOnceSendsPause) {
  // No connection checkpoints by itself: until the writer does, the rows are only in the write-ahead log and
  // the file keeps the size the tables gave it.
  const std::filesystem::path file = folder_.File("journal.db");
  const auto before = std::filesystem::file_size(file);
  auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(id.ok());
  constexpr int kRows = 100;
  const std::string body(4000, 'b');
  for (int i = 0; i < kRows; ++i) {
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    scope.FinishRow(Begin(scope, RowWith(i + 1, "R"), body), true, Json::parse(R"({"outputs":{"ResultCode":1}})"),
                    "");
  }
  ASSERT_TRUE(journal_->CloseRun(*id, false).ok());
  // A second after the last row the writer checkpoints; the wait allows for a slow machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::filesystem::file_size(file) < before + kRows * body.size() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(std::filesystem::file_size(file), before + kRows * body.size());
}

// The niceness of one of this process's threads, from the kernel's own account of it.
std::optional<int> ThreadNiceness(const std::string& tid) {
  std::ifstream stat("/proc/self/task/" + tid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may hold spaces; the fields after it are plain. Niceness is field 19, the 17th
  // after the name.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 17 && fields >> field; ++i) {
  }
  return fields ? std::optional<int>(std::stoi(field)) : std::nullopt;
}

// The ids of this process's threads called `name`.
std::vector<std::string> ThreadsNamed(const std::string& name) {
  std::vector<std::string> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found.push_back(task.path().filename().string());
  }
  return found;
}

TEST_F(JournalWriterTest, TheWriterThreadRunsBehindTheSendAndStillCommitsEveryRow) {
  // Here and after a restart (a new writer thread, set up the same way): a run's rows are all committed by
  // the time it closes (background, not starved), and the thread that committed them runs as background work.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
    ASSERT_TRUE(id.ok());
    constexpr int kRows = 300;
    for (int i = 0; i < kRows; ++i) {
      SendScope scope = journal_->Attach(DataSourceSend(), 1);
      scope.FinishRow(Begin(scope, RowWith(i + 1, "R"), "{}"), true, Json::parse(R"({"outputs":{"ResultCode":1}})"),
                      "");
    }
    auto closed = journal_->CloseRun(*id, false);
    ASSERT_TRUE(closed.ok()) << closed.error_text();
    EXPECT_EQ(closed->SuccessCount, kRows);
    EXPECT_EQ(closed->RecordedCount, kRows);

    const std::vector<std::string> writers = ThreadsNamed(JournalWriter::kThreadName);
    ASSERT_EQ(writers.size(), 1u);
    const std::optional<int> ours = ThreadNiceness(std::to_string(::gettid()));
    const std::optional<int> writer = ThreadNiceness(writers.front());
    ASSERT_TRUE(ours && writer);
    EXPECT_EQ(*writer, std::min(*ours + JournalWriter::kThreadNiceness, 19));
    EXPECT_EQ(sched_getscheduler(std::stoi(writers.front())), SCHED_BATCH);
    Reopen();
  }
}

}  // namespace
}  // namespace qv
