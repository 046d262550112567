// A fresh database file with the whole schema, in a folder of its own, for the store suites.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace qv::test {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    auto opened = ConnectSQLLite3(folder_.File("quelvorin.db").string());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    database_ = std::move(opened.value());
    testing::internal::CaptureStderr();
    Status created = CreateAllTables();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(created.ok()) << created.error_text();
  }

  Status CreateAllTables() {
    QV_TRY(schema::CreateCredentialsTable(*database_));
    QV_TRY(schema::CreateDataSourcesTable(*database_));
    QV_TRY(schema::CreatePCNDataSourcesTable(*database_));
    QV_TRY(schema::CreateRoutineTable(*database_));
    QV_TRY(schema::CreateRoutineSequenceTable(*database_));
    return {};
  }

  // One integer read by a query, e.g. a count; -1 when the query fails.
  int64_t Count(const std::string& sql, const SqlArgs& args = {}) {
    auto value = database_->QueryInteger(sql, args);
    EXPECT_TRUE(value.ok()) << value.error_text();
    return value.ok() ? *value : -1;
  }

  void Exec(const std::string& sql, const SqlArgs& args = {}) {
    auto done = database_->Exec(sql, args);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error_text();
  }

  TempDir folder_;
  std::unique_ptr<Database> database_;
};

}  // namespace qv::test
