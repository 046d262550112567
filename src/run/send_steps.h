// The steps every sending command takes, in the window's order: read the workbook (the file given stands
// for the dialog) with the data source's description fetched from Plex, check its rows and print what the
// check found, leave out the rows with errors when asked, send the rows (over one lane or several) while
// showing progress, and at the end close the run, write the workbooks asked for and report.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "journal/journal_resume.h"
#include "journal/outcome.h"
#include "run/session.h"

namespace qv::run {

struct CheckedRows {
  std::vector<DataRow> rows;  // the rows to send
  int64_t read = 0;           // rows the workbook held
  int64_t skipped = 0;        // rows left out: template rows, and rows with errors (--skip-errors)
  std::vector<SkippedRow> left_out;  // those rows, each with its reason (step 0)
};

// Reads `path` as an upload workbook of `data_source` and checks it. `label` goes before printed lines.
ErrorOr<CheckedRows> ReadAndCheckUpload(Session& session, const Credentails& credential,
                                        const DataSource& data_source, const std::string& path,
                                        const std::string& label);

// Hands `path` to the next open dialog once it is known to be a file ("--workbook: PATH: no such file").
Status OfferWorkbook(Session& session, const std::string& path);

// Prints the check's findings (the first few, then how many more) to standard error, unless --quiet, each
// by the row's number in the workbook. Returns the rows with error findings: row id -> their sentences
// ("Qty: <sentence>; <sentence of the whole row>"), the reason such a row is left out for.
std::map<int64_t, std::string> ReportFindings(Session& session, const std::vector<RowFinding>& findings,
                                              const std::string& label);
// `rows` without the template's description rows (`is_template_row`), which never go, and without those with
// error findings when --skip-errors is given, as the pages send them; counts and lists what it left out.
CheckedRows RowsToSend(Session& session, std::vector<DataRow> rows, const std::map<int64_t, std::string>& error_rows,
                       bool (*is_template_row)(const DataRow&));

struct Tally {
  int64_t success = 0;
  int64_t errors = 0;
};

// Sends `rows` to `data_source`, starting them in order over --lanes lanes: up to that many in flight, fewer
// while Plex refuses rows for load. A stop signal, or a row the journal cannot put on record, starts no new
// row; those in flight are awaited and counted. Returns false when it stopped early.
bool SendRowsInOrder(Session& session, const std::vector<DataRow>& rows, const Credentails& credential,
                     const DataSource& data_source, OutcomeRule rule, const std::string& label, Tally& tally);

// Opens the run on record, notes that it was started from the command line (and the run it resumes, 0 for
// none), keeps the rows it is to send, so that it can be resumed, and puts the rows it leaves out on record
// as skipped. The error names why it could not; a run that resumes another is refused when that one was
// resumed already.
ErrorOr<int64_t> OpenRunOnRecord(Session& session, const RunOpening& opening, const std::vector<PlannedRow>& planned,
                                 int64_t resumes = 0, const std::vector<SkippedRow>& left_out = {});

// `rows` as a run plans them: each with its step (0 outside routines) and data source.
std::vector<PlannedRow> PlanRows(const std::vector<DataRow>& rows, int64_t step, const DataSource& data_source);

// A standard object and its field definitions as Plex gives them now.
struct PickedObject {
  StandardObject object;
  std::vector<FieldDefintion> fields;
};
// The object named `name` (as the window shows it) for a send to --to's environment.
ErrorOr<PickedObject> FetchObject(Session& session, const Credentails& credential, const std::string& name);
// Sends custom-field rows in chunks of 5,000 as the page does, showing progress; false when a stop signal
// ended it early.
bool SendCustomFieldChunks(Session& session, const Credentails& credential, const StandardObject& object,
                           const std::vector<DataRow>& rows);

// Closes the run (stopped or finished), writes --results and --failed-rows, prints the summary (or the
// JSON one), and gives the exit status. `rows_read` and `skipped` are over the whole command.
int CloseAndReport(Session& session, int64_t run_id, bool stopped, int64_t rows_read, int64_t skipped);

}  // namespace qv::run
