#include "app/startup.h"

#include "platform/config_dir.h"
#include "platform/secret_box.h"

namespace qv {
namespace {

// Every store on the one shared handle; passwords and API keys sealed with the per-user key, whose key
// file (when no keyring answers) lives in the configuration folder; credentials read for sends cached
// until any process of the program changes one.
Models BindStores(Database* database, const std::filesystem::path& config_folder) {
  Models models;
  models.Credentails =
      CredentialStore(database, SecretBox::ForUser(config_folder),
                      std::make_shared<CredentialCache>(CredentialCache::CounterPathFor(database->path())));
  models.DataSource = DataSourceStore(database);
  models.PCNDataSource = PCNDataSourceStore(database);
  models.Routines = RoutineStore(database);
  models.RoutineSequence = RoutineSequenceStore(database);
  return models;
}

// Step 4: each table only if missing, in this order; each failure has its own fatal line.
Status CreateTables(Models& models) {
  QV_TRY(models.Credentails.CreateCredentialsTable(), "Error creating Credentials table: ");
  QV_TRY(models.DataSource.CreateDataSourcesTable(), "Error creating DataSources table: ");
  QV_TRY(models.PCNDataSource.CreatePCNDataSourcesTable(), "Error creating PCNDataSources table: ");
  QV_TRY(models.Routines.CreateRoutineTable(), "Error creating Routine table: ");
  QV_TRY(models.RoutineSequence.CreateRoutineSequenceTable(), "Error creating RoutineSequence table: ");
  return Ok();
}

// After the tables: a run left "running" by a crash becomes "interrupted" before any page can open one.
Status OpenJournal(StartedApp& started) {
  const std::string path = (started.config_folder / "quelvorin-journal.db").string();
  QV_TRY(RestrictJournalFiles(path));
  started.journal_database = std::make_unique<Database>(path, JournalStore::kConnectionSetup);
  QV_TRY(started.journal_database->Ping());
  started.journal = std::make_unique<Journal>(started.journal_database.get());
  QV_TRY(started.journal->StartUp());
  started.app->RunJournal = started.journal.get();
  // Its own tables, after the journal's start-up has removed the runs past retention.
  started.run_resume = std::make_unique<RunResumeStore>(started.journal_database.get());
  QV_TRY(started.run_resume->StartUp());
  started.app->RunResume = started.run_resume.get();
  return Ok();
}

}  // namespace

ErrorOr<StartedApp> StartUp(const StartupOptions& options) {
  StartedApp started;
  started.config_folder =
      QV_TRY_VALUE(getMyAppConfigPath(options.config_root), "Error getting application config path: ");

  // The database holds the sealed passwords and keys: private to the user like the journal's files, made
  // so before SQLite creates it (its own journal files then take the same mode), and narrowed when an
  // earlier version left it readable by others.
  const std::string database_path = (started.config_folder / "quelvorin.db").string();
  QV_TRY(RestrictJournalFiles(database_path), "Cannot connect to database: ");
  started.database = QV_TRY_VALUE(ConnectSQLLite3(database_path), "Cannot connect to database: ");

  started.app = std::make_unique<App>(BindStores(started.database.get(), started.config_folder));
  QV_TRY(CreateTables(started.app->Models));
  QV_TRY(OpenJournal(started), "Error opening the load journal: ");
  return started;
}

void CloseDown(StartedApp& started) {
  if (started.journal) started.journal->Close();
  if (started.journal_database) started.journal_database->Close();
  if (started.database) started.database->Close();
}

}  // namespace qv
