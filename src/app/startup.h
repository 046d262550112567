// Start-up and close-down shared by both executables: the configuration folder, the database, the one App
// with every store bound to the database, and the tables. The host (window or loopback HTTP) runs between
// StartUp and CloseDown.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/app.h"
#include "platform/error_or.h"
#include "store/database.h"

namespace qv {

struct StartupOptions {
  // Replaces the user's configuration folder ("Quelvorin" is made inside it). Only quelvorin-headless
  // sets it; the desktop program reads no setting of its own.
  std::optional<std::filesystem::path> config_root;
};

// A started application. `app` holds pointers into `database`, so `database` outlives it.
struct StartedApp {
  std::filesystem::path config_folder;
  std::unique_ptr<Database> database;
  // The load journal's own file (journal_store.h tells why) and the journal the App writes into.
  std::unique_ptr<Database> journal_database;
  std::unique_ptr<Journal> journal;
  std::unique_ptr<RunResumeStore> run_resume;  // on the journal's file
  std::unique_ptr<App> app;
};

// Runs start-up steps 1 to 4: configuration folder, database (opened and pinged), App, the five tables in
// order; then the load journal (its file, tables, interrupted runs and retention). On failure the error's text is the whole fatal log line ("Cannot connect to database: ...");
// the caller logs it and ends the process with status 1. Must run on the main thread before any worker.
ErrorOr<StartedApp> StartUp(const StartupOptions& options = {});

// Step 6: closes the database. The App must no longer be in use.
void CloseDown(StartedApp& started);

}  // namespace qv
