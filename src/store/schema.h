// The schema of the local database: five tables and one index, each made only when missing. Existing
// tables are never altered, so a table that exists with other columns is used as it is.
//
// Each creation runs under the statement time-out and writes its log line ("Created Credentials Table",
// ...) whether the table was made or was already there. The stores' Create...Table operations call these.
#pragma once

#include "platform/error_or.h"
#include "store/database.h"

namespace qv::schema {

Status CreateCredentialsTable(Database& database);
// Also makes the unique index over (data_source_id, name); a failed index counts as a failed creation.
Status CreateDataSourcesTable(Database& database);
Status CreatePCNDataSourcesTable(Database& database);
Status CreateRoutineTable(Database& database);
Status CreateRoutineSequenceTable(Database& database);

}  // namespace qv::schema
