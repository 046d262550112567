// quelvorin-run send: one workbook's rows to one data source, as the upload page sends them.
#include "run/names.h"
#include "run/send_steps.h"

namespace qv::run {
namespace {

// Only the data sources listed for this credential are candidates, kept in listed's order so that
// the index PickByName returns fits listed.
ErrorOr<DataSource> PickDataSource(Session& session, const Credentails& credential) {
  std::vector<DataSource> listed = QV_TRY_VALUE(session.app.GetDataSourcesForCredential(credential.Id),
                                                "--data-source: listing the credential's data sources: ");
  std::vector<Candidate> candidates;
  for (const DataSource& data_source : listed) {
    candidates.push_back({data_source.DataSourceName, std::to_string(data_source.DataSourceID)});
  }
  std::size_t picked = QV_TRY_VALUE(PickByName(candidates, *session.options.data_source, "data source"),
                                    "--data-source: ");
  return listed[picked];
}

// Every input is in hand before the first row leaves.
struct Inputs {
  Credentails credential;
  DataSource data_source;
  CheckedRows checked;
};

// The order matters: the credential decides which data sources are listed, and reading the
// workbook needs both. An error at any point returns before a run is opened.
ErrorOr<Inputs> GatherInputs(Session& session) {
  Inputs inputs;
  inputs.credential = QV_TRY_VALUE(PickCredential(session, "Data Source"));
  inputs.data_source = QV_TRY_VALUE(PickDataSource(session, inputs.credential));
  // Taking the first path relies on parsing having required exactly one workbook for send.
  inputs.checked =
      QV_TRY_VALUE(ReadAndCheckUpload(session, inputs.credential, inputs.data_source, session.options.workbooks[0], ""));
  return inputs;
}

}  // namespace

int SendDataSource(Session& session) {
  auto inputs = GatherInputs(session);
  if (!inputs.ok()) return CannotStart(inputs.error());
  RunOpening opening;
  opening.Kind = std::string(kRunKindDataSource);
  opening.CredentialKey = inputs->credential.Id;
  opening.Environment = *session.options.to;
  opening.DataSourceID = inputs->data_source.DataSourceID;
  opening.DataSourceName = inputs->data_source.DataSourceName;
  opening.RowCount = static_cast<int64_t>(inputs->checked.rows.size());
  // Step 0 marks rows that belong to no routine step; a resume sets a run step only for rows above
  // 0. If the run cannot be opened, no row is sent.
  auto run_id = OpenRunOnRecord(session, opening, PlanRows(inputs->checked.rows, 0, inputs->data_source), 0,
                                inputs->checked.left_out);
  if (!run_id.ok()) return CannotStart(run_id.error());
  Tally tally;
  // False when a stop signal or a journal failure cut the send short; CloseAndReport then closes
  // the run as stopped.
  const bool completed = SendRowsInOrder(session, inputs->checked.rows, inputs->credential, inputs->data_source,
                                         RuleOfRun(opening.Kind, "", opening.Environment), "", tally);
  // Passes the rows read, not the rows sent: 10 read with 1 skipped and 9 succeeded still ends
  // with kExitSomeFailed.
  return CloseAndReport(session, *run_id, !completed, inputs->checked.read, inputs->checked.skipped);
}

}  // namespace qv::run
