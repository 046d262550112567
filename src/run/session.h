// What every command of quelvorin-run works with: the started App, the shell that answers its dialogs with
// the files named on the command line, and the options. The helpers here are the steps several commands
// share: picking a credential by name, printing an error with its whole chain.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "app/app.h"
#include "run/command_line_shell.h"
#include "run/exit_codes.h"
#include "run/options.h"

namespace qv::run {

struct Session {
  App& app;
  CommandLineShell& shell;
  const RunOptions& options;
  // What the command reports (listings, the summary, the JSON one). Standard output as the process was
  // given it; the program's own diagnostic lines go to standard error instead, so this stays clean.
  std::FILE* out = stdout;
};

// "quelvorin-run: <text>" on standard error.
void PrintError(std::string_view text);
// Prints `error` and gives the status of a command that could not start.
int CannotStart(const Error& error);

// The credential of `api_type` ("Data Source", "API") that --credential names, read back from the store by
// its key, so a secret that cannot be opened (a keyring that does not answer) fails here, before anything
// is read or sent.
ErrorOr<Credentails> PickCredential(Session& session, const std::string& api_type);

// Runs one command; returns the exit status.
int RunCommand(Session& session);

int ListCredentials(Session& session);
int ListRoutines(Session& session);
int ListRuns(Session& session);
int ShowRun(Session& session);
int SendDataSource(Session& session);
int SendRoutine(Session& session);
int SendCustomFields(Session& session);
int ResumeRun(Session& session);

}  // namespace qv::run
