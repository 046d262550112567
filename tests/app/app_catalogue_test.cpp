// The catalogue methods of App over a real database file and the fake Plex service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "app/app_over_database.h"
#include "plex/host_settings.h"
#include "plex/plex_fixture.h"
#include "records/datasource_json.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class CatalogueTest : public AppOverDatabaseTest {
 protected:
  void SetUp() override {
    AppOverDatabaseTest::SetUp();
    RouteDataSourceHostsToServer();
  }

  Credentails StoredCredential(const std::string& name, const std::string& colo = "") {
    Credentails credential;
    credential.Name = name;
    credential.ColoName = colo;
    credential.UserName = name + "-user";
    credential.Password = name + "-password";
    credential.ApiType = "Data Source";
    auto key = app_->Models.Credentails.InsertCredential(credential);
    EXPECT_TRUE(key.ok()) << key.error_text();
    credential.Id = key.ok() ? *key : 0;
    return credential;
  }

  int64_t Count(const std::string& sql) {
    auto value = database_->QueryInteger(sql, {});
    EXPECT_TRUE(value.ok()) << value.error_text();
    return value.ok() ? *value : -1;
  }

  std::vector<std::string> Names(int64_t credential_key) {
    auto listed = app_->GetDataSourcesForCredential(credential_key);
    EXPECT_TRUE(listed.ok()) << listed.error_text();
    std::vector<std::string> names;
    if (listed.ok()) {
      for (const DataSource& one : *listed) names.push_back(one.DataSourceName);
    }
    return names;
  }

  void AnswerSearch(std::string json) { server.OnReplies("GET", "/api/datasources/search", {{200, std::move(json)}}); }

};

constexpr const char* kThreeSources =
    R"([{"id":30,"name":"parts_Get","description":"d30"},{"id":10,"name":"Customers_Get","description":"d10"},
        {"id":20,"name":"Parts_Add","description":"d20"}])";

TEST_F(CatalogueTest, FirstSyncStoresAndLinksEverySourceAndTheSecondWritesNothing) {
  Credentails plant = StoredCredential("plant");
  AnswerSearch(kThreeSources);
  ASSERT_TRUE(app_->SyncMetaForCredential(plant).ok());
  EXPECT_EQ(Count("SELECT count(*) FROM DataSource"), 3);
  EXPECT_EQ(Count("SELECT count(*) FROM PCNDataSources"), 3);
  // By name in byte order: upper-case letters first.
  EXPECT_THAT(Names(plant.Id), ElementsAre("Customers_Get", "Parts_Add", "parts_Get"));

  // Every write to the two catalogue tables from now on leaves a row in Writes.
  for (const char* sql : {"CREATE TABLE Writes (what TEXT)",
                          "CREATE TRIGGER ds_insert AFTER INSERT ON DataSource BEGIN INSERT INTO Writes VALUES ('ds'); END",
                          "CREATE TRIGGER ds_update AFTER UPDATE ON DataSource BEGIN INSERT INTO Writes VALUES ('ds'); END",
                          "CREATE TRIGGER ps_insert AFTER INSERT ON PCNDataSources BEGIN INSERT INTO Writes VALUES ('ps'); END",
                          "CREATE TRIGGER ps_update AFTER UPDATE ON PCNDataSources BEGIN INSERT INTO Writes VALUES ('ps'); END"}) {
    ASSERT_TRUE(database_->Exec(sql).ok()) << sql;
  }
  ASSERT_TRUE(app_->SyncMetaForCredential(plant).ok());
  EXPECT_EQ(Count("SELECT count(*) FROM Writes"), 0);
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(CatalogueTest, ListingRecordsCarryOnlyIdentifierAndName) {
  Credentails plant = StoredCredential("plant");
  AnswerSearch(R"([{"id":10,"name":"Customers_Get","description":"d10","inputs":[{"name":"a","type":"string"}]}])");
  ASSERT_TRUE(app_->SyncMetaForCredential(plant).ok());
  auto listed = app_->GetDataSourcesForCredential(plant.Id);
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(ToJson((*listed)[0]).dump(),
            R"({"stored_data_source_id":0,"id":10,"name":"Customers_Get","description":"","inputs":null,)"
            R"("outputs":null,"columns":null})");
  auto same = app_->GetDataSourceList(plant);
  ASSERT_TRUE(same.ok()) << same.error_text();
  EXPECT_EQ(same->size(), 1u);
}

TEST_F(CatalogueTest, SecondCredentialOnlyAddsLinks) {
  Credentails plant = StoredCredential("plant");
  Credentails office = StoredCredential("office", "acme");
  AnswerSearch(kThreeSources);
  ASSERT_TRUE(app_->SyncMetaForCredential(plant).ok());
  AnswerSearch(R"([{"id":20,"name":"Parts_Add renamed","description":"new"},{"id":40,"name":"Jobs_Get"}])");
  ASSERT_TRUE(app_->SyncMetaForCredential(office).ok());
  EXPECT_EQ(Count("SELECT count(*) FROM DataSource"), 4);
  EXPECT_EQ(Count("SELECT count(*) FROM PCNDataSources"), 5);
  // The stored name wins over Plex's new one.
  EXPECT_THAT(Names(office.Id), ElementsAre("Jobs_Get", "Parts_Add"));
  EXPECT_THAT(Names(plant.Id), ElementsAre("Customers_Get", "Parts_Add", "parts_Get"));
  // The colo credential's search went to its colo host.
  EXPECT_EQ(server.Requests().back().Header("Host"), "acme.colo.localhost:" + std::to_string(server.port()));
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Basic b2ZmaWNlLXVzZXI6b2ZmaWNlLXBhc3N3b3Jk");
}

TEST_F(CatalogueTest, UnlinkedAndDeletedCredentialsListNothing) {
  Credentails plant = StoredCredential("plant");
  AnswerSearch(kThreeSources);
  ASSERT_TRUE(app_->SyncMetaForCredential(plant).ok());
  auto none = app_->GetDataSourcesForCredential(999);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(app_->Models.Credentails.DeleteCredentialByID(plant.Id).ok());
  EXPECT_TRUE(Names(plant.Id).empty());
  EXPECT_EQ(Count("SELECT count(*) FROM DataSource"), 3);
}

TEST_F(CatalogueTest, SourceWithIdentifierZeroDoesNotStopTheNextSync) {
  Credentails plant = StoredCredential("plant");
  AnswerSearch(R"([{"id":0,"name":"Odd"},{"id":5,"name":"Five"}])");
  ASSERT_TRUE(app_->SyncMetaForCredential(plant).ok());
  Status again = app_->SyncMetaForCredential(plant);
  EXPECT_TRUE(again.ok()) << again.error_text();
  EXPECT_EQ(Count("SELECT count(*) FROM DataSource"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM PCNDataSources"), 2);
}

TEST_F(CatalogueTest, FailedSearchWritesNothing) {
  Credentails plant = StoredCredential("plant");
  server.OnReplies("GET", "/api/datasources/search", {401});
  EXPECT_EQ(app_->SyncMetaForCredential(plant).error_text(),
            "SyncMetaForCredential: CallPlexMeta: unexpected status code: 401");
  EXPECT_EQ(Count("SELECT count(*) FROM DataSource"), 0);
  Credentails bad = plant;
  bad.ColoName = "evil.example/";
  EXPECT_THAT(app_->SyncMetaForCredential(bad).error_text(),
              StartsWith("SyncMetaForCredential: CallPlexMeta: creating request: "));
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(CatalogueTest, StoreFailureStopsTheSyncAndKeepsWhatWasStored) {
  Credentails plant = StoredCredential("plant");
  AnswerSearch(kThreeSources);
  // A trigger refuses the second data source, as a full disk or a broken file would.
  ASSERT_TRUE(database_->Exec("CREATE TRIGGER refuse BEFORE INSERT ON DataSource WHEN NEW.data_source_id = 10 "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END").ok());
  Status synced = app_->SyncMetaForCredential(plant);
  EXPECT_THAT(synced.error_text(),
              StartsWith("SyncMetaForCredential: inserting data source: InsertDataSource: inserting data source: "));
  EXPECT_EQ(Count("SELECT count(*) FROM DataSource"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM PCNDataSources"), 1);
  ASSERT_TRUE(database_->Exec("DROP TRIGGER refuse").ok());
  ASSERT_TRUE(app_->SyncMetaForCredential(plant).ok());  // running it again completes it
  EXPECT_EQ(Count("SELECT count(*) FROM PCNDataSources"), 3);
}

TEST_F(CatalogueTest, OverlappingSyncsOfOneCredentialBothSucceed) {
  Credentails plant = StoredCredential("plant");
  AnswerSearch(kThreeSources);
  Status first, second;
  std::thread a([&] { first = app_->SyncMetaForCredential(plant); });
  std::thread b([&] { second = app_->SyncMetaForCredential(plant); });
  a.join();
  b.join();
  EXPECT_TRUE(first.ok()) << first.error_text();
  EXPECT_TRUE(second.ok()) << second.error_text();
  EXPECT_EQ(Count("SELECT count(*) FROM DataSource"), 3);
  EXPECT_EQ(Count("SELECT count(*) FROM PCNDataSources"), 3);
}

TEST_F(CatalogueTest, MetaDataUsesTheStoredCredential) {
  Credentails plant = StoredCredential("plant");
  server.OnReplies("GET", "/api/datasources/20",
                   {{200, R"({"id":20,"name":"Parts_Add","inputs":[{"name":"Part_No","type":"string"}]})"}});
  auto found = app_->GetDataSourceMetaData(plant.Id, 20);
  ASSERT_TRUE(found.ok()) << found.error_text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->DataSourceName, "Parts_Add");
  EXPECT_EQ((*found)->DataSourceStoredID, 0);
  EXPECT_EQ((*found)->DataSourceInputFields.size(), 1u);
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Basic cGxhbnQtdXNlcjpwbGFudC1wYXNzd29yZA==");
}

TEST_F(CatalogueTest, MetaDataForAMissingCredentialAsksWithEmptyNameAndPassword) {
  server.OnReplies("GET", "/api/datasources/20", {401});
  EXPECT_EQ(app_->GetDataSourceMetaData(12345, 20).error_text(),
            "GetDataSourceMetaData: calling Plex meta ID: CallPlexMetaID: unexpected status code: 401");
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Basic Og==");
}

}  // namespace
}  // namespace qv
