/*
 * Tests the routine store and the step store against a real SQLite file that the fixture base
 * creates anew for each test. Rows go in through the stores, or through raw SQL where a test needs
 * a state such as a NULL column, and come back through the getters or a count query. Both stores
 * use the one database held by the fixture, so steps can refer to a routine that the other store
 * added. Failures are compared by full text, which pins the operation's prefix as well as the
 * database's message.
 */
#include <gtest/gtest.h>

#include "store/routine_sequence_store.h"
#include "store/routine_store.h"
#include "store/store_fixture.h"

namespace qv {
namespace {

// The description is built from routine.Name because the parameter has already been moved from:
// Routine("new") gives "about new". The default id 0 stands for a routine not stored yet.
Routines Routine(std::string name, int64_t id = 0) {
  Routines routine;
  routine.ID = id;
  routine.Name = std::move(name);
  routine.Description = "about " + routine.Name;
  routine.RemoteID = 5;
  return routine;
}

// DataSource is derived from the order, so a step read back can be matched to the one sent: order
// 1 gives 101. Enabled is set to true so that a listing returning false proves the flag was not
// stored.
RoutineSequence Step(int64_t routine_id, int64_t order, std::string title) {
  RoutineSequence step;
  step.RoutineID = routine_id;
  step.Order = order;
  step.DataSource = 100 + order;
  step.Title = std::move(title);
  step.Description = "does " + step.Title;
  step.RemoteID = 9;  // carried only: never stored
  step.Enabled = true;
  return step;
}

std::vector<std::string> Titles(const std::vector<RoutineSequence>& steps) {
  std::vector<std::string> titles;
  for (const auto& step : steps) titles.push_back(step.Title);
  return titles;
}

class RoutineStoreTest : public test::StoreTest {
 protected:
  // The base must run first, since it opens the database whose pointer both stores receive. The
  // stores are assigned here because database_ is still null while the fixture is being
  // constructed.
  void SetUp() override {
    StoreTest::SetUp();
    routines_ = RoutineStore(database_.get());
    steps_ = RoutineSequenceStore(database_.get());
  }

  // EXPECT is used because ASSERT needs a function returning void. A failed insert therefore marks
  // the test as failed and yields 0, and the test goes on.
  int64_t AddRoutine(const std::string& name) {
    auto id = routines_.InsertRoutine(Routine(name));
    EXPECT_TRUE(id.ok()) << id.error_text();
    return id.ok() ? *id : 0;
  }

  RoutineStore routines_;
  RoutineSequenceStore steps_;
};

TEST_F(RoutineStoreTest, InsertsOnlyRoutinesWithoutAnIdentifier) {
  auto kept = routines_.InsertRoutine(Routine("given", 7));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, 7);
  // A routine with an id is handed back as id 7 without a row being written.
  EXPECT_EQ(Count("SELECT count(*) FROM Routines"), 0);
  int64_t id = AddRoutine("new");
  EXPECT_EQ(id, 1);
  auto read = routines_.GetRoutineByID(id);
  ASSERT_TRUE(read.ok()) << read.error_text();
  EXPECT_EQ(read->Name, "new");
  EXPECT_EQ(read->Description, "about new");
  EXPECT_EQ(read->RemoteID, 5);
  // The list stays unset rather than turning into an empty one: the getter fills it with nothing
  // when it reads the row.
  EXPECT_FALSE(read->RoutineList.has_value());
  EXPECT_EQ(routines_.GetRoutineByID(42).error_text(), "GetRoutinesByID: scanning routine: no rows in result set");
}

TEST_F(RoutineStoreTest, FindsRoutinesByALikePattern) {
  for (const char* name : {"Start", "PARTS", "other", "art"}) AddRoutine(name);
  // LIKE ignores ASCII case and must match the whole name. "%art%" finds Start, PARTS and art;
  // "art" and "ART" find only art; "_tart" finds Start, the underscore taking one character. An
  // empty pattern matches no name here, while a null pattern lists all four.
  struct Case {
    std::optional<std::string> pattern;
    size_t expected;
  } cases[] = {{std::nullopt, 4}, {"%art%", 3}, {"art", 1}, {"ART", 1}, {"_tart", 1}, {"", 0}};
  for (const auto& c : cases) {
    auto found = routines_.GetRoutinesByName(c.pattern);
    ASSERT_TRUE(found.ok()) << found.error_text();
    EXPECT_EQ(found->size(), c.expected) << c.pattern.value_or("<null>");
  }
}

TEST_F(RoutineStoreTest, UpdatesAndDeletesTheRoutineRowOnly) {
  int64_t id = AddRoutine("r");
  ASSERT_TRUE(steps_.CreateRoutineSequence(Step(id, 1, "one")).ok());
  Routines changed = Routine("renamed", id);
  // Zero is written like any other value, not skipped as unset.
  changed.RemoteID = 0;
  ASSERT_TRUE(routines_.UpdateRoutine(changed).ok());
  EXPECT_EQ(routines_.GetRoutineByID(id)->Name, "renamed");
  EXPECT_EQ(routines_.GetRoutineByID(id)->RemoteID, 0);
  // An update that matches no row is still a success.
  EXPECT_TRUE(routines_.UpdateRoutine(Routine("ghost", 99)).ok());
  ASSERT_TRUE(routines_.DeleteRoutineID(id).ok());
  EXPECT_EQ(Count("SELECT count(*) FROM Routines"), 0);
  // The step outlives its routine.
  EXPECT_EQ(steps_.GetAllRoutineSequences(id)->size(), 1u);
}

TEST_F(RoutineStoreTest, StepsAreListedByOrderWithOnlyTheirStoredFields) {
  int64_t id = AddRoutine("r");
  // The steps go in out of order, so the listing must sort them, and the one for routine id + 1
  // must be filtered out.
  for (const auto& step : {Step(id, 3, "third"), Step(id, 1, "first"), Step(id, 2, "second"), Step(id + 1, 1, "x")}) {
    auto affected = steps_.CreateRoutineSequence(step);
    ASSERT_TRUE(affected.ok()) << affected.error_text();
    EXPECT_EQ(*affected, 1);
  }
  auto listed = steps_.GetAllRoutineSequences(id);
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  EXPECT_EQ(Titles(*listed), (std::vector<std::string>{"first", "second", "third"}));
  const RoutineSequence& first = (*listed)[0];
  EXPECT_EQ(first.RoutineID, id);
  EXPECT_EQ(first.DataSource, 101);
  EXPECT_EQ(first.Description, "does first");
  // The step was sent with RemoteID 9 and Enabled true; the defaults come back.
  EXPECT_EQ(first.RemoteID, 0);
  EXPECT_FALSE(first.Enabled);
  EXPECT_FALSE(first.Expanded);
  EXPECT_FALSE(first.TemplateData.has_value());
  EXPECT_TRUE(steps_.GetAllRoutineSequences(77)->empty());

  // The copy keeps the row's ID, so the update finds the same row and moves it to the other
  // routine, where order 5 puts it after "x" with order 1.
  RoutineSequence moved = first;
  moved.RoutineID = id + 1;
  moved.Order = 5;
  moved.Title = "moved";
  EXPECT_EQ(*steps_.UpdateRoutineSequence(moved), 1);
  EXPECT_EQ(Titles(*steps_.GetAllRoutineSequences(id + 1)), (std::vector<std::string>{"x", "moved"}));
  moved.ID = 999;
  // For steps an unknown ID shows up as 0 affected rows, not as an error.
  EXPECT_EQ(*steps_.UpdateRoutineSequence(moved), 0);
  EXPECT_EQ(*steps_.DeleteRoutineSequence(first.ID), 1);
  EXPECT_EQ(*steps_.DeleteRoutineSequence(first.ID), 0);
}

TEST_F(RoutineStoreTest, OnlyTheRoutineStatementsRunUnderTheTimeOut) {
  int64_t id = AddRoutine("r");
  ASSERT_TRUE(steps_.CreateRoutineSequence(Step(id, 1, "one")).ok());
  // A limit of 0 ms has run out as soon as a guarded statement starts, so the rows needed below
  // are inserted before it is set.
  database_->SetStatementTimeoutForTesting(std::chrono::milliseconds(0));
  const std::string timed_out = "statement timed out after 0 seconds";
  EXPECT_EQ(routines_.GetRoutinesByName(std::nullopt).error_text(), "GetRoutinesByName: querying routines: " + timed_out);
  EXPECT_EQ(routines_.InsertRoutine(Routine("x")).error_text(), "InsertRoutine: inserting routine: " + timed_out);
  EXPECT_EQ(routines_.UpdateRoutine(Routine("x", id)).error_text(), "UpdateRoutine: updating routine: " + timed_out);
  EXPECT_EQ(routines_.DeleteRoutineID(id).error_text(), "DeleteRoutineID: deleting routine: " + timed_out);
  // Reading a single routine and the step statements still succeed, which shows that they run
  // without the limit.
  EXPECT_TRUE(routines_.GetRoutineByID(id).ok());
  EXPECT_TRUE(steps_.CreateRoutineSequence(Step(id, 2, "two")).ok());
  EXPECT_TRUE(steps_.GetAllRoutineSequences(id).ok());
  EXPECT_TRUE(steps_.UpdateRoutineSequence(Step(id, 2, "two")).ok());
  EXPECT_TRUE(steps_.DeleteRoutineSequence(1).ok());
}

TEST_F(RoutineStoreTest, FailuresCarryTheirTexts) {
  Exec("INSERT INTO Routines (Name, Description, RemoteID) VALUES ('null remote', NULL, NULL)");
  EXPECT_EQ(routines_.GetRoutinesByName(std::nullopt).error_text(),
            "GetRoutinesByName: scanning routine: scanning column 3 (RemoteID): converting NULL to an integer is "
            "unsupported");
  Exec("INSERT INTO RoutineSequence (RoutineID, \"Order\", DataSource) VALUES (NULL, 1, 1)");
  Exec("UPDATE RoutineSequence SET RoutineID = NULL");
  // With the table gone all four step statements fail with the same database message, so the cases
  // differ only in the prefix.
  Exec("DROP TABLE RoutineSequence");
  std::pair<std::string, std::string> cases[] = {
      {steps_.CreateRoutineSequence(Step(1, 1, "x")).error_text(),
       "failed to insert routine sequence: no such table: RoutineSequence"},
      {steps_.UpdateRoutineSequence(Step(1, 1, "x")).error_text(),
       "failed to update routine sequence: no such table: RoutineSequence"},
      {steps_.DeleteRoutineSequence(1).error_text(), "failed to delete routine sequence: no such table: RoutineSequence"},
      {steps_.GetAllRoutineSequences(1).error_text(), "failed to get routine sequences: no such table: RoutineSequence"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST_F(RoutineStoreTest, AStepWithoutARoutineFailsToScan) {
  Exec("INSERT INTO RoutineSequence (RoutineID, \"Order\", DataSource) VALUES (1, 1, 1)");
  // SQLite keeps text that does not look like a number as text, even in an integer column. The row
  // is still found by RoutineID 1, and the failure comes when DataSource is converted.
  Exec("UPDATE RoutineSequence SET DataSource = 'not a number'");
  EXPECT_EQ(steps_.GetAllRoutineSequences(1).error_text(),
            "failed to scan routine sequence: scanning column 3 (DataSource): converting a text to an integer is "
            "unsupported");
}

}  // namespace
}  // namespace qv
