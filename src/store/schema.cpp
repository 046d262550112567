/*
 * Creates the local tables by handing fixed SQL text to one shared helper, which executes it and
 * then logs. Each public function supplies only its statements, an error prefix and a log line. IF
 * NOT EXISTS makes every call repeatable, so they can run at each start without disturbing stored
 * rows. The column names are a contract with the stores' own SQL, and renaming one here means
 * changing the statements there as well.
 */
#include "store/schema.h"

#include "platform/log.h"

namespace qv::schema {
namespace {

// A failed statement returns with the prefix before the log call, so the log line appears only on
// success.
Status CreateTable(Database& database, std::string_view statements, std::string_view error_prefix,
                   std::string_view log_line) {
  QV_TRY(database.Exec(statements), error_prefix);
  Log(log_line);
  return {};
}

}  // namespace

Status CreateCredentialsTable(Database& database) {
  // Only the name is mandatory; the remaining text columns may be NULL, so readers must cope with
  // missing values. AUTOINCREMENT keeps the key of a deleted row from being given out again.
  return CreateTable(database,
                     "CREATE TABLE IF NOT EXISTS Credentials ("
                     "credential_key INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                     "name TEXT NOT NULL, "
                     "colo_name TEXT, "
                     "user_name TEXT, "
                     "password TEXT, "
                     "api_key TEXT, "
                     "api_type TEXT)",
                     "CreateCredentialsTable: creating Credentials table: ", "Created Credentials Table");
}

Status CreateDataSourcesTable(Database& database) {
  // The table must come first in the text, since the index refers to it. Uniqueness covers the
  // pair: (5, "a") and (5, "b") can coexist, but a second (5, "a") is refused.
  return CreateTable(database,
                     "CREATE TABLE IF NOT EXISTS DataSource ("
                     "data_source_stored_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                     "name TEXT NOT NULL, "
                     "description TEXT, "
                     "data_source_id INTEGER NOT NULL);\n"
                     "CREATE UNIQUE INDEX IF NOT EXISTS DataSource_data_source_id_IDX "
                     "ON DataSource (data_source_id, name);",
                     "CreateDataSourcesTable: creating DataSource table: ", "Created DataSources Table");
}

Status CreatePCNDataSourcesTable(Database& database) {
  // Each row links a credential to a data source by number. No foreign key is declared, so the
  // database does not check that either exists.
  return CreateTable(database,
                     "CREATE TABLE IF NOT EXISTS PCNDataSources ("
                     "pcn_data_source_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                     "credential_id INTEGER NOT NULL, "
                     "datasource_id INTEGER NOT NULL)",
                     "CreatePCNDataSourcesTable: creating PCNDataSources table: ", "Created PCNDataSources Table");
}

Status CreateRoutineTable(Database& database) {
  // Without AUTOINCREMENT the database still assigns a key when an insert leaves it out, but it
  // may reuse the highest one after that row is deleted.
  return CreateTable(database,
                     "CREATE TABLE IF NOT EXISTS Routines ("
                     "LocalRoutineID INTEGER NOT NULL PRIMARY KEY, "
                     "Name TEXT NOT NULL, "
                     "Description TEXT, "
                     "RemoteID INTEGER)",
                     "CreateRoutineTable: creating Routines table: ", "Created Routines Table");
}

Status CreateRoutineSequenceTable(Database& database) {
  // RoutineID may be NULL, whereas the position and data source are required. Nothing makes the
  // position unique within a routine, so two steps can share one.
  return CreateTable(database,
                     "CREATE TABLE IF NOT EXISTS RoutineSequence ("
                     "RoutineSequenceID INTEGER NOT NULL PRIMARY KEY, "
                     "RoutineID INTEGER, "
                     "\"Order\" INTEGER NOT NULL, "
                     "DataSource INTEGER NOT NULL, "
                     "Title TEXT, "
                     "Description TEXT, "
                     "FOREIGN KEY (RoutineID) REFERENCES Routines(LocalRoutineID) ON DELETE CASCADE)",
                     "CreateRoutineSequenceTable: creating RoutineSequence table: ", "Created RoutineSequence Table");
}

}  // namespace qv::schema
