/*
 * Checks how credentials are stored, filtered, listed and deleted, with the secrets passing
 * through a SecretBox on their way to and from the table. Test credentials go in through the store
 * and are read back twice over: through the store, which opens the secrets, and by raw column
 * reads, which show what really lies in the table. Rows written by direct SQL stand for data the
 * store did not write itself. Fixed keys make it predictable which sealed values can be opened.
 */
#include "store/credential_store.h"

#include <gtest/gtest.h>

#include "store/pcn_datasource_store.h"
#include "store/store_fixture.h"

namespace qv {
namespace {

// Repeats one byte over the whole key, so different fill values give different keys: the fixture
// uses 7, and a value sealed with 9 is foreign to it.
SecretKey KeyOf(unsigned char fill) {
  SecretKey key;
  key.fill(fill);
  return key;
}

std::shared_ptr<SecretBox> BoxWithKey(unsigned char fill) {
  return std::make_shared<SecretBox>(std::make_unique<FixedKeySource>(std::vector<SecretKey>{KeyOf(fill)}));
}

// Reports an error instead of an empty key list; its text must reach the caller at the end of the
// insert's error message.
class FailingKeySource : public KeySource {
 public:
  ErrorOr<std::vector<SecretKey>> LoadKeys() override { return Error{"keyring locked"}; }
};

// Leaves Id and ColoName unset; the key is handed out by the insert.
Credentails Make(std::string name, std::string type, std::string password = "", std::string api_key = "") {
  Credentails credential;
  credential.Name = std::move(name);
  credential.ApiType = std::move(type);
  // Reads credential.Name rather than the name parameter, which has already been moved from. The
  // name plant gives user-plant.
  credential.UserName = "user-" + credential.Name;
  credential.Password = std::move(password);
  credential.ApiKey = std::move(api_key);
  return credential;
}

// Joins name and type while keeping the order of the list, so one comparison checks both filtering
// and sorting.
std::vector<std::string> NamesOf(const std::vector<Credentails>& credentials) {
  std::vector<std::string> names;
  for (const auto& credential : credentials) names.push_back(credential.Name + "/" + credential.ApiType);
  return names;
}

class CredentialStoreTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = CredentialStore(database_.get(), BoxWithKey(7));
  }

  int64_t Insert(const Credentails& credential) {
    auto key = store_.InsertCredential(credential);
    // ASSERT macros need a function returning void, so a failed insert is recorded here and the
    // test goes on with key 0.
    EXPECT_TRUE(key.ok()) << key.error_text();
    return key.ok() ? *key : 0;
  }

  // Reads one column past the store, so a sealed value is seen in its sealed form. The column name
  // is joined into the text because SQL parameters can stand for values but not for identifiers;
  // pass literals only.
  std::string StoredColumn(const char* column, int64_t key) {
    auto rows = database_->Query(std::string("SELECT ") + column + " FROM Credentials WHERE credential_key = $1",
                                 {key});
    EXPECT_TRUE(rows.ok() && rows->Next());
    // The optional keeps NULL apart from an empty text; a plain string would read both as empty.
    std::optional<std::string> value;
    EXPECT_TRUE(rows->Scan(value).ok());
    return value.value_or("<NULL>");
  }

  CredentialStore store_;
};

TEST_F(CredentialStoreTest, SecretsAreSealedAtRestAndComeBackInTheClear) {
  Credentails stored = Make("plant", "Data Source", "pa55 wörd");
  stored.ColoName = "colo";
  int64_t key = Insert(stored);
  EXPECT_EQ(key, 1);

  // rfind with start position 0 can match only at the beginning, so this tests that the stored
  // value starts with the qv1: mark.
  EXPECT_EQ(StoredColumn("password", key).rfind("qv1:", 0), 0u);
  // The mark alone would not prove sealing, so a piece of the clear password is searched for as
  // well.
  EXPECT_EQ(StoredColumn("password", key).find("pa55"), std::string::npos);
  EXPECT_EQ(StoredColumn("api_key", key), "");  // empty stays empty, never NULL
  EXPECT_EQ(StoredColumn("colo_name", key), "colo");

  auto read = store_.GetCredentialByID(key);
  ASSERT_TRUE(read.ok()) << read.error_text();
  EXPECT_EQ(read->Id, key);
  EXPECT_EQ(read->Password, "pa55 wörd");
  EXPECT_EQ(read->ApiKey, "");
  EXPECT_EQ(read->UserName, "user-plant");
  EXPECT_EQ(read->ColoName, "colo");
  // The listing opens secrets by a separate call, so it is checked as well as the read by key.
  auto listed = store_.GetCredentials(std::nullopt, std::nullopt);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Password, "pa55 wörd");

  // Updating seals again, with a fresh nonce.
  std::string sealed_before = StoredColumn("password", key);
  // Copying the credential just read carries over its key and its clear password, so the update
  // writes both secrets although only the API key is new.
  Credentails changed = *read;
  changed.ApiKey = "k-123";
  ASSERT_TRUE(store_.UpdateCredential(changed).ok());
  // The password itself is unchanged, so the difference can only come from sealing it anew.
  EXPECT_NE(StoredColumn("password", key), sealed_before);
  EXPECT_EQ(StoredColumn("api_key", key).rfind("qv1:", 0), 0u);
  EXPECT_EQ(store_.GetCredentialByID(key)->ApiKey, "k-123");
  EXPECT_EQ(store_.GetCredentialByID(key)->Password, "pa55 wörd");
}

TEST_F(CredentialStoreTest, ValuesThatDoNotOpenAreReadAsClearText) {
  // Sealed under fill 9, while the store holds only fill 7: the form is right but the key is not.
  std::string sealed_elsewhere = *BoxWithKey(9)->Protect("other key");
  // Covers a value without the mark, a properly sealed one under another key, and two that carry
  // the mark but hold nothing that opens. All must come back exactly as stored, without an error.
  Exec("INSERT INTO Credentials (name, password, api_key, api_type) VALUES ('a', 'plain', $1, 'x'),"
       " ('b', 'qv1:not base64!', 'qv1:AAAA', 'x')",
       {sealed_elsewhere});
  auto listed = store_.GetCredentials(std::nullopt, std::nullopt);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].Password, "plain");
  EXPECT_EQ((*listed)[0].ApiKey, sealed_elsewhere);
  EXPECT_EQ((*listed)[1].Password, "qv1:not base64!");
  EXPECT_EQ((*listed)[1].ApiKey, "qv1:AAAA");
}

TEST_F(CredentialStoreTest, NullTextColumnsWrittenByOthersReadAsEmpty) {
  // Names only two columns and leaves the rest unset, which the store's own insert does not do: it
  // writes an empty API key as empty text.
  Exec("INSERT INTO Credentials (name, api_type) VALUES ('bare', 'API')");
  auto read = store_.GetCredentialByID(1);
  ASSERT_TRUE(read.ok()) << read.error_text();
  EXPECT_EQ(read->Name, "bare");
  EXPECT_EQ(read->ColoName, "");
  EXPECT_EQ(read->UserName, "");
  EXPECT_EQ(read->Password, "");
  EXPECT_EQ(read->ApiKey, "");
  auto listed = store_.GetCredentials(std::nullopt, std::nullopt);
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Password, "");
}

TEST_F(CredentialStoreTest, FiltersWithLikePatternsAndSortsInByteOrder) {
  // The mix of cases and the pair a_b and axb give the patterns something to tell apart: LIKE
  // ignores ASCII case, % matches a run of characters and _ exactly one.
  for (const char* name : {"beta", "Alpha", "alpha", "Zed", "a_b", "axb"}) Insert(Make(name, "Data Source"));
  Insert(Make("apikey", "API"));
  Insert(Make("", "API"));
  // No value means no filter, whereas an empty name is a pattern that matches only the empty name.
  // The expected lists are in byte order: capitals precede small letters, and a_b precedes alpha
  // because _ (0x5F) is below l (0x6C).
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt,
       {"/API", "Alpha/Data Source", "Zed/Data Source", "a_b/Data Source", "alpha/Data Source", "apikey/API",
        "axb/Data Source", "beta/Data Source"}},
      {"a%", std::nullopt,
       {"Alpha/Data Source", "a_b/Data Source", "alpha/Data Source", "apikey/API", "axb/Data Source"}},
      {std::nullopt, "API", {"/API", "apikey/API"}},
      {std::nullopt, "api", {"/API", "apikey/API"}},
      {"ALPHA", std::nullopt, {"Alpha/Data Source", "alpha/Data Source"}},
      {"a_b", std::nullopt, {"a_b/Data Source", "axb/Data Source"}},  // no escape character is set
      {"", std::nullopt, {"/API"}},
      {"a%", "Data%", {"Alpha/Data Source", "a_b/Data Source", "alpha/Data Source", "axb/Data Source"}},
      {"nobody", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // Both filters must hold together: a% with Data% drops apikey, which matches the name pattern
    // but has type API.
    auto listed = store_.GetCredentials(c.name, c.type);
    ASSERT_TRUE(listed.ok()) << listed.error_text();
    EXPECT_EQ(NamesOf(*listed), c.expected) << c.name.value_or("<null>") << " " << c.type.value_or("<null>");
  }
}

TEST_F(CredentialStoreTest, ListOfOneTypeCarriesOnlyKeyAndName) {
  Credentails full = Make("b", "Data Source", "secret", "key");
  full.ColoName = "colo";
  // b goes in before a, so the expected order a, b shows sorting by name and not by key.
  int64_t b = Insert(full);
  int64_t a = Insert(Make("a", "Data Source"));
  Insert(Make("c", "API"));
  auto listed = store_.GetCredentialsList("Data Source");
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].Id, a);
  EXPECT_EQ((*listed)[1].Id, b);
  EXPECT_EQ((*listed)[1].Name, "b");
  // These fields were all filled when b was inserted, so empty values here show that the list
  // leaves them out, secrets included.
  for (const auto& field : {(*listed)[1].ColoName, (*listed)[1].UserName, (*listed)[1].Password,
                            (*listed)[1].ApiKey, (*listed)[1].ApiType}) {
    EXPECT_EQ(field, "");
  }
  // The type is compared exactly, not as a pattern.
  EXPECT_TRUE(store_.GetCredentialsList("data source")->empty());
  EXPECT_TRUE(store_.GetCredentialsList("Data%")->empty());
}

TEST_F(CredentialStoreTest, MissingKeysGiveAnEmptyCredentialAndChangeNothing) {
  int64_t key = Insert(Make("only", "API", "", "k"));
  // Only one row exists, so key + 41 cannot match. The read still succeeds, and callers recognise
  // a missing credential by its Id of 0.
  auto missing = store_.GetCredentialByID(key + 41);
  ASSERT_TRUE(missing.ok()) << missing.error_text();
  EXPECT_EQ(missing->Id, 0);
  EXPECT_EQ(missing->Name, "");
  EXPECT_EQ(missing->ApiKey, "");

  Credentails ghost = Make("ghost", "API");
  ghost.Id = key + 41;
  // Updating or deleting a key that is not there succeeds with no row touched; in particular the
  // update must not insert the ghost.
  EXPECT_TRUE(store_.UpdateCredential(ghost).ok());
  EXPECT_TRUE(store_.DeleteCredentialByID(key + 41).ok());
  auto listed = store_.GetCredentials(std::nullopt, std::nullopt);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(NamesOf(*listed), std::vector<std::string>{"only/API"});
}

TEST_F(CredentialStoreTest, DeleteRemovesTheCredentialsLinksAndKeepsDataSources) {
  int64_t doomed = Insert(Make("doomed", "Data Source"));
  int64_t kept = Insert(Make("kept", "Data Source"));
  Exec("INSERT INTO DataSource (name, data_source_id) VALUES ('ds1', 1), ('ds2', 2)");
  // The doomed credential gets two links and the kept one gets one, with ds1 shared, so a delete
  // that went by data source would be noticed.
  Exec("INSERT INTO PCNDataSources (credential_id, datasource_id) VALUES ($1, 1), ($1, 2), ($2, 1)", {doomed, kept});
  ASSERT_TRUE(store_.DeleteCredentialByID(doomed).ok());
  EXPECT_EQ(Count("SELECT count(*) FROM Credentials"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM PCNDataSources WHERE credential_id = $1", {doomed}), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM PCNDataSources WHERE credential_id = $1", {kept}), 1);
  // Both data sources stay, even ds2, which no credential links to any longer.
  EXPECT_EQ(Count("SELECT count(*) FROM DataSource"), 2);
}

TEST_F(CredentialStoreTest, FailuresCarryTheOperationsTextAndNeverASecret) {
  const std::string secret = "hunter2-very-secret";
  // Inserted before the tables are dropped, so that the later calls use a key that once existed.
  int64_t key = Insert(Make("x", "Data Source", secret, secret));
  // Capturing begins before the failing calls, so that whatever they print can be searched for the
  // secret.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Exec("DROP TABLE Credentials; DROP TABLE PCNDataSources");
  Credentails credential = Make("x", "Data Source", secret, secret);
  credential.Id = key;
  // Each call runs while this list is built, with the tables already gone. The delete names
  // PCNDataSources, not Credentials, because the links are removed first.
  std::vector<std::pair<std::string, std::string>> failures = {
      {store_.InsertCredential(credential).error_text(),
       "InsertCredential: inserting credential: no such table: Credentials"},
      {store_.UpdateCredential(credential).error_text(),
       "UpdateCredential: updating credential: no such table: Credentials"},
      {store_.DeleteCredentialByID(key).error_text(),
       "DeleteCredentialByID: deleting credential: no such table: PCNDataSources"},
      {store_.GetCredentials(std::nullopt, std::nullopt).error_text(),
       "GetCredentials: querying credentials: no such table: Credentials"},
      {store_.GetCredentialsList("API").error_text(),
       "GetCredentialsList: querying credentials: no such table: Credentials"},
      {store_.GetCredentialByID(key).error_text(), "GetCredentialByID: scanning credential: no such table: Credentials"},
  };
  // Capturing ends before the comparisons, so that a failed expectation is still shown in the test
  // output.
  std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  for (const auto& [actual, expected] : failures) EXPECT_EQ(actual, expected);
  EXPECT_EQ(printed.find(secret), std::string::npos);
}

TEST_F(CredentialStoreTest, NothingIsStoredWhenNoKeyCanBeHad) {
  // A second store on the same database, differing only in its key source. Building it succeeds;
  // the missing key shows up when a secret has to be sealed.
  CredentialStore locked(database_.get(), std::make_shared<SecretBox>(std::make_unique<FailingKeySource>()));
  auto key = locked.InsertCredential(Make("x", "Data Source", "secret"));
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error_text(), "InsertCredential: inserting credential: protecting secret: keyring locked");
  // Sealing comes before the row is written, so a failure leaves neither a clear secret nor a
  // partial row.
  EXPECT_EQ(Count("SELECT count(*) FROM Credentials"), 0);
  // A credential without secrets needs no key.
  EXPECT_TRUE(locked.InsertCredential(Make("y", "Data Source")).ok());
}

}  // namespace
}  // namespace qv
