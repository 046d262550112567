/*
 * Exercises the data source table and the table that links data sources to credentials, through
 * two stores that share one database. Data sources are inserted first, then tied to credential
 * keys, and the listing for a credential draws on both. Direct SQL counts rows, plants a NULL and
 * drops tables, so the checks do not rest on what the stores report about themselves.
 */
#include <gtest/gtest.h>

#include "store/datasource_store.h"
#include "store/pcn_datasource_store.h"
#include "store/store_fixture.h"

namespace qv {
namespace {

// Leaves DataSourceStoredID at its default, because that key comes from the table. The link tests
// pass an empty name, since there only the identifier matters.
DataSource Source(int64_t id, std::string name, std::string description = "") {
  DataSource data_source;
  data_source.DataSourceID = id;
  data_source.DataSourceName = std::move(name);
  data_source.DataSourceDescription = std::move(description);
  return data_source;
}

// Fills in nothing but the key. The link tests never insert a matching credential row, so a link
// can be stored for a key that has none.
Credentails CredentialWithKey(int64_t key) {
  Credentails credential;
  credential.Id = key;
  return credential;
}

class CatalogueStoreTest : public test::StoreTest {
 protected:
  void SetUp() override {
    // Has to run before the stores are built, because they take the raw pointer out of database_.
    StoreTest::SetUp();
    data_sources_ = DataSourceStore(database_.get());
    links_ = PCNDataSourceStore(database_.get());
  }

  DataSourceStore data_sources_;
  PCNDataSourceStore links_;
};

TEST_F(CatalogueStoreTest, InsertsADataSourceOnceAndKeepsItsFirstNameAndDescription) {
  auto inserted = data_sources_.InsertDataSource(Source(1234, "Part_Add", "adds a part"));
  ASSERT_TRUE(inserted.ok()) << inserted.error_text();
  EXPECT_EQ(*inserted, 1234);
  // A second insert with a known identifier succeeds and returns that identifier, but writes
  // nothing: the count stays 1 and the first texts survive.
  auto again = data_sources_.InsertDataSource(Source(1234, "Part_Add_Renamed", "changed"));
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_EQ(*again, 1234);
  EXPECT_EQ(Count("SELECT count(*) FROM DataSource"), 1);

  auto found = data_sources_.GetDataSourceByID(1234);
  ASSERT_TRUE(found.ok() && found->has_value()) << found.error_text();
  // The stored key is the table's own numbering, 1 for the first row, and is separate from the
  // identifier 1234.
  EXPECT_EQ((*found)->DataSourceStoredID, 1);
  EXPECT_EQ((*found)->DataSourceName, "Part_Add");
  EXPECT_EQ((*found)->DataSourceDescription, "adds a part");
  // An unknown identifier is a successful result holding an empty optional, so callers must test
  // ok() and has_value() separately.
  auto missing = data_sources_.GetDataSourceByID(99);
  ASSERT_TRUE(missing.ok()) << missing.error_text();
  EXPECT_FALSE(missing->has_value());
}

// Presence has to be judged by whether a row was found, not by a nonzero identifier; otherwise the
// second insert of 0 would be treated as new.
TEST_F(CatalogueStoreTest, IdentifierZeroCountsAsPresentSoARepeatedSyncDoesNotStop) {
  auto first = data_sources_.InsertDataSource(Source(0, "Zero"));
  ASSERT_TRUE(first.ok()) << first.error_text();
  auto again = data_sources_.InsertDataSource(Source(0, "Zero"));
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(Count("SELECT count(*) FROM DataSource"), 1);
}

TEST_F(CatalogueStoreTest, LinksEachPairOnceAndListsByNameInByteOrder) {
  // Neither the insertion order 3, 1, 2, 4 nor the identifiers follow the names, so the listing
  // has to sort. Source 4 gets no link and must stay out of it.
  for (const auto& source : {Source(3, "beta"), Source(1, "Zulu"), Source(2, "alpha"), Source(4, "unlinked")}) {
    ASSERT_TRUE(data_sources_.InsertDataSource(source).ok());
  }
  // Puts a NULL behind one of the linked sources; the listing must still succeed and give an empty
  // description for it.
  Exec("UPDATE DataSource SET description = NULL WHERE data_source_id = 3");
  auto first = links_.InsertPCNDataSource(Source(3, ""), CredentialWithKey(10));
  ASSERT_TRUE(first.ok()) << first.error_text();
  auto same = links_.InsertPCNDataSource(Source(3, ""), CredentialWithKey(10));
  ASSERT_TRUE(same.ok());
  // Repeating a pair returns the key of the existing link instead of adding a second one.
  EXPECT_EQ(*same, *first);
  for (int64_t id : {1, 2}) ASSERT_TRUE(links_.InsertPCNDataSource(Source(id, ""), CredentialWithKey(10)).ok());
  auto other = links_.InsertPCNDataSource(Source(3, ""), CredentialWithKey(11));
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, *first);
  // The pairs are (10,3), (10,1), (10,2) and (11,3); the repeated (10,3) adds no row.
  EXPECT_EQ(Count("SELECT count(*) FROM PCNDataSources"), 4);

  // The credential key comes first and the data source identifier second.
  auto link = links_.GetPCNDataSourceByID(11, 3);
  ASSERT_TRUE(link.ok() && link->has_value());
  EXPECT_EQ((*link)->PCNDataSourceID, *other);
  EXPECT_EQ((*link)->CredentialID, 11);
  EXPECT_EQ((*link)->DataSourceID, 3);
  // Key 11 and source 1 both occur in links, but not together, so the lookup must match on both
  // columns.
  EXPECT_FALSE(links_.GetPCNDataSourceByID(11, 1)->has_value());

  auto listed = links_.GetCredentialDataSources(10);
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  std::vector<std::string> names;
  for (const auto& source : *listed) {
    names.push_back(source.DataSourceName + "#" + std::to_string(source.DataSourceID));
    EXPECT_EQ(source.DataSourceStoredID, 0);
    EXPECT_EQ(source.DataSourceDescription, "");
  }
  // Byte order puts Z (0x5A) before a (0x61), hence Zulu ahead of alpha. The names come from the
  // DataSource table, as the links were made with empty ones.
  EXPECT_EQ(names, (std::vector<std::string>{"Zulu#1", "alpha#2", "beta#3"}));
  auto none = links_.GetCredentialDataSources(12);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(CatalogueStoreTest, FailuresCarryTheirStepTexts) {
  // With both tables gone, the inserts already fail in their check for an existing row, which is
  // why their texts carry the lookup's own prefix nested inside.
  Exec("DROP TABLE DataSource; DROP TABLE PCNDataSources");
  std::pair<std::string, std::string> cases[] = {
      {data_sources_.GetDataSourceByID(1).error_text(),
       "GetDataSourceByID: scanning data source: no such table: DataSource"},
      {data_sources_.InsertDataSource(Source(1, "x")).error_text(),
       "InsertDataSource: checking for existing data source: GetDataSourceByID: scanning data source: no such "
       "table: DataSource"},
      {links_.GetPCNDataSourceByID(1, 1).error_text(),
       "GetPCNDataSourceByID: scanning PCNDataSource: no such table: PCNDataSources"},
      {links_.InsertPCNDataSource(Source(1, "x"), CredentialWithKey(1)).error_text(),
       "InsertPCNDataSource: checking for existing PCNDataSource: GetPCNDataSourceByID: scanning PCNDataSource: "
       "no such table: PCNDataSources"},
      {links_.GetCredentialDataSources(1).error_text(),
       "GetCredentialDataSources: querying data sources: no such table: DataSource"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace qv
