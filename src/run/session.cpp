/*
 * Routes a command to its handler by exact name and holds the steps that handlers share: printing
 * an error, turning one into an exit status, and finding the credential to use.
 */
#include "run/session.h"

#include "run/names.h"

namespace qv::run {

void PrintError(std::string_view text) {
  // A string_view need not end in a null byte, so its length is passed as the precision.
  std::fprintf(stderr, "quelvorin-run: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

int CannotStart(const Error& error) {
  PrintError(error.text);
  return kExitCannotStart;
}

ErrorOr<Credentails> PickCredential(Session& session, const std::string& api_type) {
  std::vector<Credentails> listed =
      QV_TRY_VALUE(session.app.GetCredentialsList(api_type), "--credential: listing credentials: ");
  std::vector<Candidate> candidates;
  // Pushed in the order of `listed`, so the index picked below also finds the credential's Id
  // there.
  for (const Credentails& credential : listed) candidates.push_back({credential.Name, ""});
  std::size_t picked = QV_TRY_VALUE(PickByName(candidates, *session.options.credential, api_type + " credential"),
                                    "--credential: ");
  return session.app.Models.Credentails.GetCredentialByID(listed[picked].Id)
      .Wrapped("--credential: reading credential \"" + listed[picked].Name + "\": ");
}

int RunCommand(Session& session) {
  const std::string& command = session.options.command;
  if (command == "credentials") return ListCredentials(session);
  if (command == "routines") return ListRoutines(session);
  if (command == "runs") return ListRuns(session);
  if (command == "run") return ShowRun(session);
  if (command == "send") return SendDataSource(session);
  if (command == "routine") return SendRoutine(session);
  if (command == "custom-fields") return SendCustomFields(session);
  if (command == "resume") return ResumeRun(session);
  // A name that matches none gives the usage status, not the one for a command that could not
  // start.
  PrintError("unknown command " + command);
  return kExitUsage;
}

}  // namespace qv::run
