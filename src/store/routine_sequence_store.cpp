/*
 * Runs the SQL behind the steps of a routine. The three row writes share one helper that executes
 * a statement and hands back its affected-row count, while the read walks a result set and builds
 * the vector one step at a time. Every operation goes through the same database handle, so the
 * store must have been constructed with one before any of them is called.
 */
#include "store/routine_sequence_store.h"

#include "store/database.h"
#include "store/schema.h"

namespace qv {
namespace {

// Rows affected by a step statement, or "<failure text>: <cause>".
ErrorOr<int64_t> ChangeSteps(Database& database, std::string_view sql, const SqlArgs& args,
                             std::string_view failure_prefix) {
  auto done = QV_TRY_VALUE(database.Exec(sql, args, Deadline::kNone), failure_prefix);
  return done.rows_affected;
}

}  // namespace

Status RoutineSequenceStore::CreateRoutineSequenceTable() { return schema::CreateRoutineSequenceTable(*database_); }

ErrorOr<int64_t> RoutineSequenceStore::CreateRoutineSequence(const RoutineSequence& step) {
  // "Order" is an SQL keyword, so it needs its double quotes in every statement here. Parameters
  // bind by position, so the column list, the numbered placeholders and the braces must change
  // together.
  return ChangeSteps(*database_,
                     "INSERT INTO RoutineSequence( RoutineID, \"Order\", DataSource, Title, Description) "
                     "VALUES($1, $2, $3, $4, $5)",
                     {step.RoutineID, step.Order, step.DataSource, step.Title, step.Description},
                     "failed to insert routine sequence: ");
}

ErrorOr<int64_t> RoutineSequenceStore::UpdateRoutineSequence(const RoutineSequence& step) {
  // $1 is the routine being written, not part of the match: only $6, the step's own ID, selects
  // the row.
  return ChangeSteps(*database_,
                     "UPDATE RoutineSequence SET RoutineID = $1, \"Order\" = $2, DataSource = $3, Title = $4, "
                     "Description = $5 WHERE RoutineSequenceID = $6",
                     {step.RoutineID, step.Order, step.DataSource, step.Title, step.Description, step.ID},
                     "failed to update routine sequence: ");
}

ErrorOr<int64_t> RoutineSequenceStore::DeleteRoutineSequence(int64_t step_id) {
  return ChangeSteps(*database_, "DELETE FROM RoutineSequence WHERE RoutineSequenceID = $1", {step_id},
                     "failed to delete routine sequence: ");
}

ErrorOr<std::vector<RoutineSequence>> RoutineSequenceStore::GetAllRoutineSequences(int64_t routine_id) {
  auto rows = QV_TRY_VALUE(
      database_->Query(
          "SELECT RoutineSequenceID, RoutineID, \"Order\", DataSource, Title, Description FROM RoutineSequence "
          "where RoutineID = $1 order by \"Order\"",
          {routine_id}, Deadline::kNone),
      "failed to get routine sequences: ");
  std::vector<RoutineSequence> steps;
  while (rows.Next()) {
    RoutineSequence step;
    // Scan fills its targets by position, so they must stay in the order of the SELECT list.
    QV_TRY(rows.Scan(step.ID, step.RoutineID, step.Order, step.DataSource, step.Title, step.Description),
           "failed to scan routine sequence: ");
    steps.push_back(std::move(step));
  }
  // Next() also returns false when reading breaks off, so without this check a partial list would
  // pass for a complete one.
  QV_TRY(rows.Err(), "error during rows iteration: ");
  return steps;
}

}  // namespace qv
