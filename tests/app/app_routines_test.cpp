// The routine methods of App over a real database file, with step descriptions from the fake Plex service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_over_database.h"
#include "plex/host_settings.h"
#include "plex/plex_fixture.h"
#include "records/routine_json.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

class AppRoutinesTest : public AppOverDatabaseTest {
 protected:
  void SetUp() override {
    AppOverDatabaseTest::SetUp();
    HostSettings hosts = CurrentHostSettings();
    hosts.PlexDataSourceHost = server.Host();
    SetHostSettings(hosts);
  }

  void TearDown() override {
    SetHostSettings(saved_hosts_);
    AppOverDatabaseTest::TearDown();
  }

  int64_t NewRoutine(const std::string& name) {
    Routines routine;
    routine.Name = name;
    auto id = app_->AddRoutine(routine);
    EXPECT_TRUE(id.ok()) << id.error_text();
    return id.ok() ? *id : 0;
  }

  void NewStep(int64_t routine_id, int64_t order, int64_t data_source, const std::string& title) {
    RoutineSequence step;
    step.RoutineID = routine_id;
    step.Order = order;
    step.DataSource = data_source;
    step.Title = title;
    step.Expanded = true;  // not stored: comes back false
    step.Enabled = true;   // not stored: comes back false
    auto added = app_->AddSequence(step);
    ASSERT_TRUE(added.ok()) << added.error_text();
    EXPECT_EQ(*added, 1);
  }

  std::vector<std::string> Names(const std::string& pattern) {
    auto found = app_->GetRoutineByName(pattern);
    EXPECT_TRUE(found.ok()) << found.error_text();
    std::vector<std::string> names;
    if (found.ok()) {
      for (const Routines& routine : *found) names.push_back(routine.Name);
    }
    return names;
  }

  HostSettings saved_hosts_ = CurrentHostSettings();
};

TEST_F(AppRoutinesTest, ListingDescribesEachStepAndDisablesTheOnesTheConnectionCannotReach) {
  server.OnReplies("GET", "/api/datasources/100", {{200, R"({"id":100,"name":"Parts_Add","inputs":[]})"}});
  server.OnReplies("GET", "/api/datasources/200", {{403, R"({"message":"Forbidden"})"}});
  int64_t daily = NewRoutine("Daily");
  NewStep(daily, 2, 200, "Forbidden step");
  NewStep(daily, 1, 100, "Parts");
  NewRoutine("Empty");

  auto listed = app_->GetRoutineList(1);
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  ASSERT_EQ(listed->size(), 2u);
  const Routines& first = (*listed)[0].Name == "Daily" ? (*listed)[0] : (*listed)[1];
  const Routines& empty = (*listed)[0].Name == "Daily" ? (*listed)[1] : (*listed)[0];
  ASSERT_TRUE(first.RoutineList.has_value());
  ASSERT_EQ(first.RoutineList->size(), 2u);
  const RoutineSequence& parts = (*first.RoutineList)[0];
  EXPECT_EQ(parts.Title, "Parts");
  EXPECT_TRUE(parts.Enabled);
  EXPECT_FALSE(parts.Expanded);
  ASSERT_TRUE(parts.TemplateData.has_value());
  EXPECT_EQ(parts.TemplateData->DataSourceName, "Parts_Add");
  const RoutineSequence& forbidden = (*first.RoutineList)[1];
  EXPECT_FALSE(forbidden.Enabled);
  EXPECT_FALSE(forbidden.TemplateData.has_value());
  OrderedJson forbidden_json = ToJson(forbidden);
  EXPECT_EQ(forbidden_json["enabled"], false);
  EXPECT_TRUE(forbidden_json["template"].is_null());
  EXPECT_EQ(ToJson(empty)["routine_list"], OrderedJson::array());
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(AppRoutinesTest, StepsReadFromTheStoreCarryOnlyWhatIsStored) {
  int64_t id = NewRoutine("R");
  NewStep(id, 4, 300, "T");
  auto steps = app_->GetAllRoutineSequences(id);
  ASSERT_TRUE(steps.ok()) << steps.error_text();
  ASSERT_EQ(steps->size(), 1u);
  EXPECT_EQ(ToJson((*steps)[0]).dump(),
            R"({"id":1,"routine_id":1,"routine_remote_id":0,"order":4,"expanded":false,"data_source":300,)"
            R"("title":"T","description":"","enabled":false,"input_data":null,"output_date":null,"template":null})");
}

TEST_F(AppRoutinesTest, NamesMatchAsLikePatterns) {
  for (const char* name : {"Start", "PARTS", "Cart run", "Daily"}) NewRoutine(name);
  EXPECT_THAT(Names(""), UnorderedElementsAre("Start", "PARTS", "Cart run", "Daily"));
  EXPECT_THAT(Names("%art%"), UnorderedElementsAre("Start", "PARTS", "Cart run"));
  EXPECT_THAT(Names("daily"), UnorderedElementsAre("Daily"));
  EXPECT_THAT(Names("Dail"), UnorderedElementsAre());
  EXPECT_THAT(Names("_aily"), UnorderedElementsAre("Daily"));
}

TEST_F(AppRoutinesTest, AddingARoutineWithAnIdentifierStoresNothing) {
  Routines given;
  given.ID = 7;
  given.Name = "Given";
  auto kept = app_->AddRoutine(given);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, 7);
  EXPECT_TRUE(Names("").empty());
  EXPECT_EQ(NewRoutine("New"), 1);
}

TEST_F(AppRoutinesTest, EditingMovesAStepAndAMissingStepChangesNothing) {
  int64_t from = NewRoutine("From");
  int64_t to = NewRoutine("To");
  NewStep(from, 1, 10, "Moving");
  auto steps = app_->GetAllRoutineSequences(from);
  ASSERT_TRUE(steps.ok() && steps->size() == 1u);
  RoutineSequence step = (*steps)[0];
  step.RoutineID = to;
  step.Title = "Moved";
  EXPECT_EQ(*app_->EditSequence(step), 1);
  EXPECT_TRUE(app_->GetAllRoutineSequences(from)->empty());
  ASSERT_EQ(app_->GetAllRoutineSequences(to)->size(), 1u);
  EXPECT_EQ((*app_->GetAllRoutineSequences(to))[0].Title, "Moved");
  step.ID = 999;
  EXPECT_EQ(*app_->EditSequence(step), 0);
  ASSERT_TRUE(app_->DeleteRoutineSequence(step.ID).ok());
}

TEST_F(AppRoutinesTest, DeletingARoutineTakesItsStepsWithIt) {
  int64_t doomed = NewRoutine("Doomed");
  int64_t kept = NewRoutine("Kept");
  NewStep(doomed, 1, 10, "a");
  NewStep(doomed, 2, 20, "b");
  NewStep(kept, 1, 30, "c");
  ASSERT_TRUE(app_->DeleteRoutine(doomed).ok());
  EXPECT_TRUE(app_->GetAllRoutineSequences(doomed)->empty());
  EXPECT_EQ(app_->GetAllRoutineSequences(kept)->size(), 1u);
  EXPECT_EQ(Names(""), std::vector<std::string>{"Kept"});
}

TEST_F(AppRoutinesTest, AStepThatCannotBeDeletedKeepsTheRoutineAndAllItsSteps) {
  int64_t id = NewRoutine("Stuck");
  NewStep(id, 1, 10, "a");
  NewStep(id, 2, 20, "locked");
  ASSERT_TRUE(database_
                  ->Exec("CREATE TRIGGER keep_step BEFORE DELETE ON RoutineSequence WHEN OLD.Title = 'locked' "
                         "BEGIN SELECT RAISE(ABORT, 'step is locked'); END")
                  .ok());
  Status deleted = app_->DeleteRoutine(id);
  EXPECT_EQ(deleted.error_text(), "DeleteRoutine: failed to delete routine sequence: step is locked");
  EXPECT_EQ(Names(""), std::vector<std::string>{"Stuck"});
  EXPECT_EQ(app_->GetAllRoutineSequences(id)->size(), 2u);
  // A routine added afterwards gets a new identifier and no inherited steps.
  int64_t next = NewRoutine("Next");
  EXPECT_NE(next, id);
  EXPECT_TRUE(app_->GetAllRoutineSequences(next)->empty());
}

TEST_F(AppRoutinesTest, StoreFailuresCarryTheMethodPrefixes) {
  ASSERT_TRUE(database_->Exec("DROP TABLE RoutineSequence").ok());
  NewRoutine("R");
  EXPECT_THAT(app_->GetAllRoutineSequences(1).error_text(), StartsWith("GerRoutine: failed to get routine sequences: "));
  EXPECT_THAT(app_->GetRoutineList(1).error_text(), StartsWith("GerRoutine: failed to get routine sequences: "));
  EXPECT_THAT(app_->AddSequence(RoutineSequence{}).error_text(),
              StartsWith("AddRoutine: failed to insert routine sequence: "));
  EXPECT_THAT(app_->EditSequence(RoutineSequence{}).error_text(),
              StartsWith("EditRoutine: failed to update routine sequence: "));
  EXPECT_THAT(app_->DeleteRoutine(1).error_text(), StartsWith("GerRoutine: failed to get routine sequences: "));
  EXPECT_EQ(Names(""), std::vector<std::string>{"R"});  // rolled back with the failed step listing
  ASSERT_TRUE(database_->Exec("DROP TABLE Routines").ok());
  EXPECT_THAT(app_->GetRoutineList(1).error_text(), StartsWith("GetRoutinesByName: querying routines: "));
  EXPECT_THAT(app_->GetRoutineByName("").error_text(), StartsWith("GetRoutineByName: GetRoutinesByName: "));
  EXPECT_THAT(app_->UpdateRoutine(Routines{}).error_text(), StartsWith("UpdateRoutine: UpdateRoutine: updating "));
  EXPECT_THAT(app_->DeleteRoutine(1).error_text(), StartsWith("DeleteRoutine: DeleteRoutineID: deleting routine: "));
}

}  // namespace
}  // namespace qv
