// Shared by the suites that drive App methods end to end: a real quelvorin.db in a temporary folder with
// every table made, an App whose stores all share it (secrets sealed with a fixed test key), and the fake
// Plex service of PlexClientTest. Suites route the host settings as they need; TearDown puts them back.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "platform/secret_box.h"
#include "plex/plex_fixture.h"
#include "store/database.h"
#include "support/temp_dir.h"

namespace qv {

class AppOverDatabaseTest : public PlexClientTest {
 protected:
  void SetUp() override {
    PlexClientTest::SetUp();
    ::testing::internal::CaptureStdout();  // the database ping line
    auto opened = ConnectSQLLite3(folder_.File("quelvorin.db").string());
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    database_ = std::move(*opened);

    SecretKey key;
    key.fill(7);
    Models models;
    models.Credentails = CredentialStore(
        database_.get(), std::make_shared<SecretBox>(std::make_unique<FixedKeySource>(std::vector<SecretKey>{key})));
    models.DataSource = DataSourceStore(database_.get());
    models.PCNDataSource = PCNDataSourceStore(database_.get());
    models.Routines = RoutineStore(database_.get());
    models.RoutineSequence = RoutineSequenceStore(database_.get());
    app_ = std::make_unique<App>(std::move(models));

    LogCapture quiet;  // the five "Created ... Table" lines
    ASSERT_TRUE(app_->Models.Credentails.CreateCredentialsTable().ok());
    ASSERT_TRUE(app_->Models.DataSource.CreateDataSourcesTable().ok());
    ASSERT_TRUE(app_->Models.PCNDataSource.CreatePCNDataSourcesTable().ok());
    ASSERT_TRUE(app_->Models.Routines.CreateRoutineTable().ok());
    ASSERT_TRUE(app_->Models.RoutineSequence.CreateRoutineSequenceTable().ok());
  }

  void TearDown() override {
    app_.reset();
    if (database_) database_->Close();
    PlexClientTest::TearDown();
  }

  test::TempDir folder_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<App> app_;
};

}  // namespace qv
