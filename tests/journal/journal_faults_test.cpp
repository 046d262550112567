// The journal keeps every row on record under the faults a user meets: two programs on one folder, a disk
// that fills up, damaged records in a left intent file, something else in the intent file's place.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "journal/journal_fixture.h"

namespace qv {
namespace {

// The journal's fixture, as a suite of its own (gtest names a fixture class by its suite).
class JournalFaultTest : public JournalTest {};

// An answer with ResultCode 1 and an empty error list: rows finished with it are expected as
// answered and counted as successes.
const Json kAnswered = Json::parse(R"({"outputs":{"ResultCode":1},"errors":[]})");

// A second program's journal over the same files, started beside the fixture's.
struct SecondJournal {
  // The journal keeps working through the address of `database`, so `database` must be built
  // first. Members are built in the order they are declared, so the two declarations below must
  // keep theirs.
  SecondJournal(const std::filesystem::path& file, Journal::Clock clock)
      : database(file.string(), JournalStore::kConnectionSetup), journal(&database, std::move(clock)) {}
  // The journal closes first, while the database it writes to is still open.
  ~SecondJournal() {
    journal.Close();
    database.Close();
  }
  Database database;
  Journal journal;
};

// Two Journal objects, each with its own connection to one database file, record 300 rows each at
// the same time from two threads. Each run must end with exactly its own rows, and neither
// start-up nor load may touch the other program's run.
TEST_F(JournalFaultTest, TwoProgramsOnOneJournalAtOnceRecordEveryRowOnceAndLeaveEachOthersRunsRunning) {
  auto first_run = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(first_run.ok()) << first_run.error_text();
  // Started while the first program's run is open: that run is not the second's to interrupt.
  SecondJournal second(folder_.File("journal.db"), [this] { return now_; });
  ASSERT_TRUE(second.journal.StartUp().ok());
  EXPECT_EQ(Run(*first_run).State, kRunRunning);
  // `Attach` is given a target, not a run ID. The two runs share credential and data source, so
  // the environment is what tells their rows apart.
  RunOpening production = DataSourceRun(Environment::kProduction);
  auto second_run = second.journal.OpenRun(production, run_credential_);
  ASSERT_TRUE(second_run.ok()) << second_run.error_text();

  constexpr int kRows = 300;
  // Both programs send the same row IDs, 1 to 300, so a row put in the wrong run shows up there as
  // a duplicate ID or a wrong count.
  auto send = [&](Journal& journal, Environment environment) {
    for (int i = 1; i <= kRows; ++i) {
      SendScope scope = journal.Attach(DataSourceSend(31, environment), 1);
      scope.FinishRow(Begin(scope, RowWith(i, "R" + std::to_string(i)), "{}"), true, kAnswered, "");
    }
  };
  // `std::thread` copies its arguments, so the journal goes in through `std::ref`. This thread
  // runs the same loop at the same time, and the join makes sure that every row is finished before
  // either run is closed.
  std::thread other(send, std::ref(second.journal), Environment::kProduction);
  send(*journal_, Environment::kTest);
  other.join();

  auto first_closed = journal_->CloseRun(*first_run, false);
  auto second_closed = second.journal.CloseRun(*second_run, false);
  ASSERT_TRUE(first_closed.ok() && second_closed.ok());
  for (const RunSummary& closed : {*first_closed, *second_closed}) {
    SCOPED_TRACE(closed.Environment);
    EXPECT_EQ(closed.State, kRunFinished);
    EXPECT_EQ(closed.RecordedCount, kRows);
    EXPECT_EQ(closed.SuccessCount, kRows);
    std::set<int64_t> row_ids;
    // `Rows` reads through the fixture's journal for both runs, which works because both programs
    // share the database file.
    for (const RunRow& row : Rows(closed.RunID)) {
      EXPECT_TRUE(row_ids.insert(row.RowID).second) << "row " << row.RowID << " recorded twice";
      EXPECT_EQ(row.State, kRowAnswered);
    }
    // With no ID seen twice, 300 distinct IDs also mean that no row was lost.
    EXPECT_EQ(row_ids.size(), static_cast<size_t>(kRows));
  }
}

// Three journals share the files: the fixture's stays alive, the second is made to look killed,
// and the third starts up and must tell the two apart. Only the second's run may become
// interrupted, and its row in flight must come back from the intent file.
TEST_F(JournalFaultTest, AStartUpInterruptsOnlyTheRunsOfAProgramThatIsGone) {
  auto kept = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(kept.ok());
  int64_t gone_run = 0;
  {
    // Held by pointer so that it can be destroyed at a chosen point, before its files are put into
    // the state a kill would leave.
    auto second = std::make_unique<SecondJournal>(folder_.File("journal.db"), [this] { return now_; });
    ASSERT_TRUE(second->journal.StartUp().ok());
    auto opened = second->journal.OpenRun(DataSourceRun(Environment::kProduction), run_credential_);
    ASSERT_TRUE(opened.ok());
    gone_run = *opened;
    SendScope scope = second->journal.Attach(DataSourceSend(31, Environment::kProduction), 1);
    ASSERT_GT(Begin(scope, RowWith(9, "in flight"), "{}"), 0);
    // The program is killed: its file stays, unlocked, with the row in flight; its run stays running.
    const std::string left = second->journal.IntentFileInUse();
    // Copied while the row is still in flight. The destructor closes the journal in good order,
    // which a killed program never does, so the copy is written back afterwards.
    const std::string bytes = [&] {
      std::ifstream file(left, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(file), {});
    }();
    second.reset();
    std::ofstream(left, std::ios::binary) << bytes;
    Database database(folder_.File("journal.db").string());
    // The orderly close above may have ended the run, so it is set back to running by hand, over a
    // plain connection.
    ASSERT_TRUE(database.Exec("UPDATE JournalRuns SET state = 'running', ended_at = 0 WHERE run_id = $1", {gone_run})
                    .ok());
    // With the row gone from the database, the only place the third journal can get it from is the
    // intent file.
    ASSERT_TRUE(database.Exec("DELETE FROM JournalRows WHERE run_id = $1", {gone_run}).ok());
    database.Close();
  }
  testing::internal::CaptureStderr();
  SecondJournal third(folder_.File("journal.db"), [this] { return now_; });
  ASSERT_TRUE(third.journal.StartUp().ok());
  std::string log = testing::internal::GetCapturedStderr();
  // One record, because the row was begun but never finished. A begin without a finish becomes a
  // row of unknown outcome, counted once in `UnknownCount`.
  EXPECT_NE(log.find("replayed 1 record(s)"), std::string::npos) << log;
  EXPECT_EQ(Run(*kept).State, kRunRunning);
  EXPECT_EQ(Run(gone_run).State, kRunInterrupted);
  std::vector<RunRow> rows = Rows(gone_run);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].State, kRowOutcomeUnknown);
  EXPECT_EQ(Run(gone_run).UnknownCount, 1);
}

// One journal holds two open runs that differ only in environment. A row attached for the test
// environment must land in the test run, and closing that run must leave the production run open
// and empty.
TEST_F(JournalFaultTest, ATestRunAndAProductionRunOfOneDataSourceAreBothOpenAndCloseNormally) {
  auto test_run = journal_->OpenRun(DataSourceRun(Environment::kTest), run_credential_);
  auto production_run = journal_->OpenRun(DataSourceRun(Environment::kProduction), run_credential_);
  ASSERT_TRUE(test_run.ok() && production_run.ok());
  EXPECT_EQ(Run(*test_run).State, kRunRunning);
  SendScope scope = journal_->Attach(DataSourceSend(31, Environment::kTest), 1);
  scope.FinishRow(Begin(scope, RowWith(4, "test"), "{}"), true, kAnswered, "");
  auto closed = journal_->CloseRun(*test_run, false);
  ASSERT_TRUE(closed.ok()) << closed.error_text();
  EXPECT_EQ(closed->State, kRunFinished);
  EXPECT_EQ(closed->SuccessCount, 1);
  EXPECT_EQ(Run(*production_run).State, kRunRunning);
  EXPECT_TRUE(Rows(*production_run).empty());
}

// Builds an intent file in memory, notes where each record lies, damages it in four ways and
// replays each result. The rows expected back are worked out from the noted offsets, not listed by
// hand.
TEST_F(JournalFaultTest, DamagedRecordsAreSkippedAndEveryWholeRecordAfterThemIsReplayed) {
  auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(id.ok());
  // Starts well above the last key in the database, so the made-up records cannot collide with a
  // stored row.
  const int64_t first_key = *journal_->store().LastRowKey() + 100;
  journal_.reset();

  // 100 rows (some 26 kB), each begun and answered; where each record lies in the file.
  constexpr int kRows = 100;
  std::string file;
  std::vector<std::pair<size_t, size_t>> begun, finished;  // [start, end) of each row's records
  for (int i = 0; i < kRows; ++i) {
    const int64_t key = first_key + i;
    const std::string b = EncodeIntentRecord(Begun(key, *id, i + 1, "R" + std::to_string(i + 1)));
    // The offsets are taken before the bytes are appended, so a row's begin ends exactly where its
    // finish starts.
    begun.emplace_back(file.size(), file.size() + b.size());
    file += b;
    const std::string f = EncodeIntentRecord(Finished(key, kOutcomeSuccess, R"({"errors":[]})"));
    finished.emplace_back(file.size(), file.size() + f.size());
    file += f;
  }
  // Where the begin of index 50 starts, which is row 51, since row IDs run from 1. Every damage
  // below is placed relative to it.
  const size_t middle = begun[kRows / 2].first;
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    std::pair<size_t, size_t> damaged;  // the bytes of the original file no longer whole
  };
  const std::vector<Case> cases = {
      {"a byte flipped",
       [&](std::string bytes) {
         bytes[middle + 40] ^= 0x04;
         return bytes;
       },
       {middle + 40, middle + 41}},
      {"a bad length",
       [&](std::string bytes) {
         bytes[middle + 5] ^= 0x01;  // the length's second byte: 256 more than the record has
         return bytes;
       },
       {middle + 5, middle + 6}},
      {"a page of zeros",
       [&](std::string bytes) {
         // As many zeros go in as bytes come out, so the records behind keep their offsets. At
         // about 260 bytes a row, 4096 bytes wipe out some 16 rows.
         bytes.replace(middle + 7, 4096, std::string(4096, '\0'));
         return bytes;
       },
       {middle + 7, middle + 7 + 4096}},
      {"a record cut short",
       [&](std::string bytes) { return bytes.erase(middle + 30, 50); },
       {middle + 30, middle + 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Database database(folder_.File("journal.db").string());
      // The cases share one run, so rows replayed in the case before are removed. Whatever is
      // found later came from this case's file.
      ASSERT_TRUE(database.Exec("DELETE FROM JournalRows").ok());
      database.Close();
    }
    // Left by a process that is gone: a file of its own, which nobody holds.
    std::ofstream(folder_.File("journal.4242-gone.pending"), std::ios::binary) << c.damage(file);
    testing::internal::CaptureStderr();
    Reopen();
    std::string log = testing::internal::GetCapturedStderr();
    // The offset reported is where the broken record starts, not where the changed byte lies: a
    // flip at `middle + 40` is still reported at `middle`.
    EXPECT_NE(log.find("damaged byte(s) at offset " + std::to_string(middle)), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(folder_.File("journal.4242-gone.pending")));

    // Overlap of two half-open ranges. With a bad length the damage is [middle + 5, middle + 6):
    // it hits the begin of row 51 but not the finish of row 50, which ends at `middle`. Only row
    // 51 drops out, leaving 99 rows.
    auto hit = [&](std::pair<size_t, size_t> record) {
      return record.first < c.damaged.second && c.damaged.first < record.second;
    };
    std::vector<RunRow> rows = Rows(*id);
    size_t at = 0;
    for (int i = 0; i < kRows; ++i) {
      if (hit(begun[i])) continue;  // its begin is gone: so is the row
      // Must be fatal, since the next lines index `rows[at]`.
      ASSERT_LT(at, rows.size()) << "row " << i + 1 << " lost";
      EXPECT_EQ(rows[at].RowID, i + 1);
      EXPECT_EQ(rows[at].State, hit(finished[i]) ? kRowOutcomeUnknown : kRowAnswered) << i + 1;
      ++at;
    }
    // Catches rows too many, such as one made from a finish whose begin was lost.
    EXPECT_EQ(at, rows.size());
    EXPECT_EQ(rows.back().RowID, kRows);  // the records after the damage are all there
    // The journal must be gone before the next case deletes rows and leaves its own file.
    journal_.reset();
  }
  Reopen();
}

// Puts four kinds of wrong thing where the intent file belongs. Start-up must fail with a message
// naming the path and what was found, and must not change or remove it.
TEST_F(JournalFaultTest, SomethingElseInTheIntentFilesPlaceIsRefusedAndLeftAsItIs) {
  journal_.reset();
  const std::filesystem::path place = folder_.File("journal.pending");
  const std::filesystem::path target = folder_.File("precious.txt");
  struct Case {
    const char* name;
    std::function<void()> make;
    // The words expected after "it is " in the error text.
    std::string what;
    bool needs_root;
  };
  const std::vector<Case> cases = {
      {"symbolic link",
       [&] {
         std::ofstream(target) << "precious";
         std::filesystem::create_symlink(target, place);
       },
       "a symbolic link", false},
      {"directory", [&] { std::filesystem::create_directory(place); }, "a directory", false},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }, "a FIFO", false},
      {"another user's file",
       [&] {
         std::ofstream(place) << "theirs";
         ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
       },
       "a file of another user (uid 65534)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.name << ": only root can give a file to another user\n";
      continue;
    }
    // An ASSERT inside `make` leaves only the lambda, not this test, so the checks below still run
    // after a failed setup.
    c.make();
    // A journal of its own instead of `Reopen`, which treats a failed start-up as a test failure.
    Journal journal(journal_database_.get());
    Status started = journal.StartUp();
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error_text().find(place.string() + ": it is " + c.what), std::string::npos)
        << started.error_text();
    journal.Close();
    std::error_code ignored;
    // `symlink_status` looks at the link itself. Plain `exists` on the path would follow it and
    // answer for the target.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(place)));
    if (std::filesystem::exists(target)) {
      // Eight bytes is the length of "precious". The target exists only in the symbolic link case.
      EXPECT_EQ(std::filesystem::file_size(target), 8u);  // not zeroed, not grown
    }
    // On a symbolic link this removes the link and not its target, so the target is removed
    // separately.
    std::filesystem::remove_all(place, ignored);
    std::filesystem::remove(target, ignored);
  }
  // With the place free again, an ordinary start-up must succeed.
  Reopen();
}

// A small disk for the journal: a 3 MiB tmpfs mounted over `folder` when running as root, else a limit on
// the size of any file this process writes (the journal's files then fail to grow, as on a full disk).
class SmallDisk {
 public:
  // The folder must exist before anything can be mounted on it. If the mount fails, even for root,
  // the file size limit is used instead.
  explicit SmallDisk(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder);
    if (::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=3m,mode=0700") == 0) {
      mounted_ = true;
      // Half the disk taken by something else, given back by Free().
      std::ofstream(folder / "filler", std::ios::binary) << std::string(3u << 19, 'f');
      return;
    }
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Only the soft limit is lowered. The hard limit stays, so a process without privileges can
    // raise the soft one again in `Free`.
    rlimit small = saved_;
    // 3 << 19 is 1,572,864 bytes, or 1.5 MiB for each file. Going over it raises SIGXFSZ, which
    // would end the process. With the signal ignored, the write fails with an error instead.
    small.rlim_cur = 3u << 19;
    ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~SmallDisk() {
    Free();
    if (mounted_) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(folder_)) std::filesystem::remove(entry, ignored);
      ::umount2(folder_.c_str(), MNT_DETACH);
    }
  }
  // May be called twice, by the test and then by the destructor: removing a missing filler or
  // setting the same limit again changes nothing.
  void Free() {
    if (mounted_) {
      std::error_code ignored;
      std::filesystem::remove(folder_ / "filler", ignored);
    } else {
      ::setrlimit(RLIMIT_FSIZE, &saved_);
    }
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  // Filled only when the limit is used, so it may be restored only when `mounted_` is false.
  rlimit saved_{};
};

// Sends rows until the journal refuses one for lack of space, then frees the disk and starts a new
// journal over the files. The stored run must be stopped and hold exactly the rows whose
// `BeginRow` succeeded, all answered.
TEST_F(JournalFaultTest, OnAFullDiskNoRowLeavesWithoutItsRecordAndTheRunEndsStopped) {
  const std::filesystem::path small = folder_.File("small");
  int64_t run_id = 0;
  int64_t begun = 0;
  std::string refusal;
  {
    // Declared first in the block, so it is destroyed last, after the databases and journals with
    // files on it.
    SmallDisk disk(small);
    Database database((small / "journal.db").string(), JournalStore::kConnectionSetup);
    auto journal = std::make_unique<Journal>(&database);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(journal->StartUp().ok());
    auto id = journal->OpenRun(DataSourceRun(), run_credential_);
    ASSERT_TRUE(id.ok()) << id.error_text();
    run_id = *id;
    const std::string body(2000, 'b');
    // 5000 rows with 4000 bytes of text each come to 20 MB, far more than the space left. The
    // limit only keeps the loop from running on if no refusal comes.
    for (int i = 1; i <= 5000 && refusal.empty(); ++i) {
      SendScope scope = journal->Attach(DataSourceSend(), 1);
      // Called directly because the `Begin` helper would fail the test on the refusal expected
      // here.
      auto key = scope.BeginRow(RowWith(i, std::string(2000, 'v')), body);
      if (!key.ok()) {
        refusal = key.error_text();
        break;
      }
      // Counts only rows that got a key. The refused row is not among them and must not appear in
      // the run either.
      ++begun;
      scope.FinishRow(*key, true, kAnswered, "");
    }
    // The page stops and closes its run as finished; the database may not take even that yet.
    (void)journal->CloseRun(run_id, false);
    // Space comes back before the close, so the journal can still write what the full disk kept
    // out of the database.
    disk.Free();
    journal->Close();
    journal.reset();
    testing::internal::GetCapturedStderr();
    database.Close();

    Database reopened((small / "journal.db").string(), JournalStore::kConnectionSetup);
    Journal after(&reopened);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(after.StartUp().ok());
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refusal.empty()) << "the disk never filled";
    EXPECT_TRUE(refusal.starts_with("The load journal cannot be written (")) << refusal;
    EXPECT_TRUE(refusal.ends_with("): nothing more was sent.")) << refusal;
    auto run = after.store().GetRun(run_id);
    ASSERT_TRUE(run.ok()) << run.error_text();
    // `CloseRun` was called just as for a run that ends finished, but the refusal must win.
    EXPECT_EQ(run->State, kRunStopped);
    EXPECT_EQ(run->RecordedCount, begun);
    EXPECT_EQ(run->SuccessCount, begun);
    auto rows = after.store().GetRunRows(run_id, 0);
    ASSERT_TRUE(rows.ok());
    for (const RunRow& row : *rows) EXPECT_EQ(row.State, kRowAnswered) << row.RowID;
    after.Close();
    reopened.Close();
  }
}

}  // namespace
}  // namespace qv
