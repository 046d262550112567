// The credential methods of App over a real database file.
#include <gtest/gtest.h>

#include "app/app.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

class AppCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStdout();  // the database ping line
    auto opened = ConnectSQLLite3(folder_.File("quelvorin.db").string());
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    database_ = std::move(*opened);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(schema::CreateCredentialsTable(*database_).ok());
    ASSERT_TRUE(schema::CreatePCNDataSourcesTable(*database_).ok());
    ::testing::internal::GetCapturedStderr();
    Models models;
    SecretKey key;
    key.fill(5);
    models.Credentails = CredentialStore(
        database_.get(), std::make_shared<SecretBox>(std::make_unique<FixedKeySource>(std::vector<SecretKey>{key})));
    app_ = std::make_unique<App>(std::move(models));
  }

  test::TempDir folder_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<App> app_;
};

TEST_F(AppCredentialsTest, PassesCallsThroughToTheStore) {
  Credentails credential;
  credential.Name = "plant";
  credential.UserName = "user";
  credential.Password = "secret";
  credential.ApiType = "Data Source";
  auto key = app_->CreateCredential(credential);
  ASSERT_TRUE(key.ok()) << key.error_text();
  credential.Id = *key;

  auto listed = app_->GetCredentials(std::nullopt, "Data Source");
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Password, "secret");

  credential.Name = "renamed";
  ASSERT_TRUE(app_->UpdateCredentials(credential).ok());
  auto names = app_->GetCredentialsList("Data Source");
  ASSERT_TRUE(names.ok()) << names.error_text();
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ((*names)[0].Name, "renamed");
  EXPECT_EQ((*names)[0].Password, "");

  ASSERT_TRUE(app_->DeleteCredential(*key).ok());
  EXPECT_TRUE(app_->GetCredentials(std::nullopt, std::nullopt)->empty());
}

TEST_F(AppCredentialsTest, PutsItsOwnNameBeforeAStoreError) {
  ASSERT_TRUE(database_->Exec("DROP TABLE Credentials").ok());
  Credentails credential;
  credential.Id = 1;
  std::pair<std::string, std::string> cases[] = {
      {app_->CreateCredential(credential).error_text(),
       "CreateCredential: InsertCredential: inserting credential: no such table: Credentials"},
      {app_->GetCredentials(std::nullopt, std::nullopt).error_text(),
       "GetCredentials: GetCredentials: querying credentials: no such table: Credentials"},
      {app_->GetCredentialsList("API").error_text(),
       "GetCredentialsList: GetCredentialsList: querying credentials: no such table: Credentials"},
      {app_->UpdateCredentials(credential).error_text(),
       "UpdateCredentials: UpdateCredential: updating credential: no such table: Credentials"},
      {app_->DeleteCredential(1).error_text(),
       "DeleteCredential: DeleteCredentialByID: deleting credential: no such table: Credentials"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace qv
