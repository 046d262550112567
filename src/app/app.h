// App: the one application object. The front-end's whole interface is the exported methods below; the
// bridge (method_table.h) makes each callable by its name.
//
// Fields are set once before any method can be called (Models and helpers by start-up, ctx by the startup
// hook) and only read afterwards, so App has no lock of its own; the state that several calls share is
// held, with its own synchronisation, by the subsystems that own it. Methods run concurrently, each on a
// worker thread of the bridge.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/header_findings.h"
#include "app/helpers.h"
#include "app/models.h"
#include "app/saved_files.h"
#include "journal/journal.h"
#include "journal/journal_resume.h"
#include "platform/error_or.h"
#include "platform/json.h"
#include "platform/shell.h"
#include "records/list_stream.h"
#include "records/credential.h"
#include "records/custom_field.h"
#include "records/datasource.h"
#include "records/environment.h"
#include "records/routine.h"
#include "records/row_finding.h"
#include "records/send_result.h"

namespace qv {

// A run found resumable, with what its resume sends and the credential it sends with.
struct RunResumption {
  RunSummary original;
  ResumePlan plan;
  Credentails credential;
};

class App {
 public:
  explicit App(qv::Models models) : Models(std::move(models)) {}

  // Lifecycle hooks, called by the shell; none is callable from the front-end.
  void startup(Shell* context);
  void domReady(Shell* context);
  // True keeps the window open: a page said a send is running (SetSendRunning) and nobody has confirmed the
  // close yet; the page is then sent "CloseRequested" to ask the user, and closes through CloseWindow.
  bool beforeClose(Shell* context);
  void shutdown(Shell* context);
  // From now on beforeClose lets the window close (the session is ending, or the user confirmed).
  void AllowClose();

  // The window's close while rows are going out. The page tells whether a send runs; CloseWindow is the
  // user's "Stop it and close": the window closes, and the program ends with it.
  void SetSendRunning(bool running);
  void CloseWindow();

  // Credentials.
  ErrorOr<int64_t> CreateCredential(const Credentails& credential);
  ErrorOr<std::vector<Credentails>> GetCredentials(const std::optional<std::string>& name_pattern,
                                                   const std::optional<std::string>& api_type_pattern);
  ErrorOr<std::vector<Credentails>> GetCredentialsList(const std::string& api_type);
  Status UpdateCredentials(const Credentails& credential);
  Status DeleteCredential(int64_t credential_key);

  // Data-source catalogue.
  Status SyncMetaForCredential(const Credentails& credential);
  ErrorOr<std::vector<DataSource>> GetDataSourcesForCredential(int64_t credential_key);
  ErrorOr<std::vector<DataSource>> GetDataSourceList(const Credentails& credential);
  ErrorOr<std::optional<DataSource>> GetDataSourceMetaData(int64_t credential_key, int64_t data_source_id);

  // Upload workbooks and sending rows.
  // The workbook saves answer the path they wrote ("" when nothing was), so the page can say where it went.
  ErrorOr<std::string> CreateTemplateExcelFile(const DataSource& data_source);
  ErrorOr<std::vector<DataRow>> ReadExcelFile(const Credentails& credential, const DataSource& data_source);
  ErrorOr<std::vector<DataRow>> ReadExcelFileRoutine(const Credentails& credential, int64_t data_source_id);
  // Fails only when the row cannot be put on record in the load journal: it is then not sent.
  ErrorOr<std::optional<Result>> SendTransactionToTest(const DataRow& row, const Credentails& credential,
                                                       const DataSource& data_source);
  ErrorOr<std::optional<Result>> SendTransactionToProduction(const DataRow& row, const Credentails& credential,
                                                             const DataSource& data_source);
  // The rows are written to the workbook as the call's text is read (records/list_stream.h).
  ErrorOr<std::string> GenerateResultExcelFile(const std::vector<std::string>& headers, ListStream& rows);
  // Shows the folder of `path` in the file manager, only when `path` is a file one of the saves above (or
  // of the history's) wrote since the program started; any other path is refused before anything is opened.
  Status OpenSavedFolder(const std::string& path);
  // A desktop notification, shown by the window only while it is not in front (a send that ended).
  Status ShowDesktopNotice(const std::string& title, const std::string& body);

  // Routines.
  ErrorOr<std::vector<Routines>> GetRoutineList(int64_t credential_key);
  ErrorOr<std::vector<Routines>> GetRoutineByName(const std::string& name_pattern);
  ErrorOr<int64_t> AddRoutine(const Routines& routine);
  Status UpdateRoutine(const Routines& routine);
  Status DeleteRoutine(int64_t routine_id);
  ErrorOr<std::vector<RoutineSequence>> GetAllRoutineSequences(int64_t routine_id);
  ErrorOr<int64_t> AddSequence(const RoutineSequence& step);
  ErrorOr<int64_t> EditSequence(const RoutineSequence& step);
  Status DeleteRoutineSequence(int64_t step_id);
  // Answers the path it wrote.
  ErrorOr<std::string> ExportRoutineSequence(int64_t routine_id);
  Status ImportRoutineSequence(int64_t unused);

  // Custom fields.
  // Custom-field methods return no error: a failure is logged and shows as a missing (null) result.
  std::optional<std::vector<StandardObject>> GetStandardObjects(int64_t credential_key, Environment environment);
  std::optional<std::vector<FieldDefintion>> GetFieldDefinitions(int64_t credential_key,
                                                                 const std::string& standard_object_name,
                                                                 Environment environment);
  ErrorOr<std::string> CreateCustomFieldsTemplateExcelFile(const StandardObject& object,
                                                           const std::vector<FieldDefintion>& fields);
  ErrorOr<std::vector<DataRow>> ReadCustomExcelFile(const StandardObject& object,
                                                    const std::vector<FieldDefintion>& fields);
  std::vector<CustomFieldsGet> GetCurrentCustomFieldValues(const Credentails& credential, Environment environment,
                                                           const DataRow& row, const StandardObject& object);
  std::vector<CustomFieldsGet> GetChunkCurrentCustomFieldValues(const Credentails& credential, Environment environment,
                                                                const std::vector<DataRow>& rows,
                                                                const StandardObject& object);
  std::optional<DataRow> GetMissingCurrentFieldData(const Credentails& credential, Environment environment,
                                                    const DataRow& row, const StandardObject& object);
  std::vector<DataRow> GetMissingChunkCurrentFieldData(const Credentails& credential, Environment environment,
                                                       const std::vector<DataRow>& rows, const StandardObject& object);
  Result SendCustomFieldToTest(const Credentails& credential, const DataRow& row, const StandardObject& object);
  Result SendCustomFieldToProduction(const Credentails& credential, const DataRow& row,
                                     const StandardObject& object);
  void SendCustomFieldChunkToTest(const Credentails& credential, const std::vector<DataRow>& rows,
                                  const StandardObject& object);
  void SendCustomFieldChunkToProduction(const Credentails& credential, const std::vector<DataRow>& rows,
                                        const StandardObject& object);
  void StopCustomFieldSend();

  // The pre-send check of loaded rows (format/row_check.h): findings only, never an error.
  std::vector<RowFinding> CheckDataRows(const std::vector<DataRow>& rows);
  std::vector<RowFinding> CheckCustomFieldRows(const std::vector<DataRow>& rows, const StandardObject& object,
                                               const std::vector<FieldDefintion>& fields);
  // The header findings (format/header_check.h) of the workbook last read for the data source; none before.
  std::vector<RowFinding> GetWorkbookHeaderFindings(int64_t data_source_id);
  // The same for the custom-field workbook last read for the standard object of that name.
  std::vector<RowFinding> GetCustomWorkbookHeaderFindings(const std::string& standard_object_name);
  // The load journal and its history (journal.h tells how a page groups its sends into one run). Each
  // fails with "<Method>: the load journal is not open" when start-up gave the App no journal.
  ErrorOr<int64_t> OpenRun(const RunOpening& opening);
  Status SetRunStep(int64_t run_id, int64_t step_order);
  ErrorOr<RunSummary> CloseRun(int64_t run_id, bool stopped);
  ErrorOr<std::vector<RunSummary>> GetRuns(const RunFilter& filter);
  ErrorOr<RunSummary> GetRun(int64_t run_id);
  ErrorOr<std::vector<RunRow>> GetRunRows(int64_t run_id, int64_t after_seq);
  Status DeleteRun(int64_t run_id);
  ErrorOr<int64_t> GetRunRetentionDays();
  Status SetRunRetentionDays(int64_t days);
  // The result workbook of a run (of one routine step; 0 for every row), as its page would have saved it.
  // Answers the path it wrote, as the page's own saves do.
  ErrorOr<std::string> DownloadRunResults(int64_t run_id, int64_t step_order);
  // An upload workbook of the rows of a run (or step) that failed or whose outcome is unknown; its path.
  ErrorOr<std::string> CreateFailedRowsWorkbook(int64_t run_id, int64_t step_order);
  // Keeps the rows a run just opened (none sent yet) is to send, so that it can be resumed.
  Status KeepRunRows(int64_t run_id, const std::vector<PlannedRow>& rows);
  // Puts on record the rows an open run leaves out (template rows, rows with errors the user skips), after
  // KeepRunRows: they are listed and counted as skipped, and never sent, by the run or a resume of it.
  Status RecordSkippedRows(int64_t run_id, const std::vector<SkippedRow>& rows);
  // What resuming a run would send, and the rows of unknown outcome it leaves out unless asked.
  ErrorOr<ResumeOffer> GetRunResume(int64_t run_id);
  // Opens the run that resumes `run_id` from the window; the page sends its rows, then closes it.
  ErrorOr<ResumeStart> ResumeRun(int64_t run_id, bool include_unknown);

  // Not exported: the rules of a resume, for the methods above and quelvorin-run. PlanRunResume refuses a
  // run that is not stopped or interrupted, was resumed already, kept no rows, or whose credential is gone.
  ErrorOr<RunResumption> PlanRunResume(int64_t run_id, bool include_unknown);
  // Opens the resuming run, notes where it started and which run it resumes, and keeps its rows.
  ErrorOr<int64_t> OpenResumingRun(const RunResumption& resumption, std::string_view started_from);

  Shell* ctx = nullptr;
  qv::Models Models;
  qv::Helpers Helpers;
  // Set by start-up when the journal opened; null (nothing journaled) in tests that build an App bare.
  Journal* RunJournal = nullptr;
  // Where runs started, which run resumes which, and the rows a run was opened to send; set with the
  // journal.
  RunResumeStore* RunResume = nullptr;
  qv::HeaderFindings<int64_t> LastHeaderFindings;
  qv::HeaderFindings<std::string> LastCustomHeaderFindings;
  // What the saves wrote, for OpenSavedFolder.
  qv::SavedFiles Saved;

 private:
  std::atomic<bool> send_running_{false};
  std::atomic<bool> close_allowed_{false};
};

}  // namespace qv
