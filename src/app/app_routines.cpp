// Routines and their steps: listing (with each step's data-source description for a connection),
// editing, deleting, and the routine file.
#include <string>

#include "app/app.h"
#include "routines/routine_file.h"
#include "store/database.h"

namespace qv {

ErrorOr<std::vector<Routines>> App::GetRoutineList(int64_t credential_key) {
  std::vector<Routines> routines = QV_TRY_VALUE(Models.Routines.GetRoutinesByName(std::nullopt));
  for (Routines& routine : routines) {
    std::vector<RoutineSequence> steps =
        QV_TRY_VALUE(Models.RoutineSequence.GetAllRoutineSequences(routine.ID), "GerRoutine: ");
    // One description request per step, one after the other; a step this connection cannot describe is
    // listed disabled rather than failing the whole list.
    for (RoutineSequence& step : steps) {
      step.Expanded = false;
      ErrorOr<std::optional<DataSource>> meta = GetDataSourceMetaData(credential_key, step.DataSource);
      if (meta.ok() && meta->has_value()) {
        step.TemplateData = std::move(**meta);
        step.Enabled = true;
      }
    }
    routine.RoutineList = std::move(steps);
  }
  return routines;
}

ErrorOr<std::vector<Routines>> App::GetRoutineByName(const std::string& name_pattern) {
  std::optional<std::string> pattern;
  if (!name_pattern.empty()) pattern = name_pattern;
  return Models.Routines.GetRoutinesByName(pattern).Wrapped("GetRoutineByName: ");
}

ErrorOr<int64_t> App::AddRoutine(const Routines& routine) {
  return Models.Routines.InsertRoutine(routine).Wrapped("AddRoutine: ");
}

Status App::UpdateRoutine(const Routines& routine) {
  return Models.Routines.UpdateRoutine(routine).Wrapped("UpdateRoutine: ");
}

// The routine and its steps go together in one transaction: a failure part-way leaves both in place, so
// no orphaned step can later be inherited by a routine that receives the same identifier.
Status App::DeleteRoutine(int64_t routine_id) {
  return Models.Routines.database()->Transaction([&]() -> Status {
    QV_TRY(Models.Routines.DeleteRoutineID(routine_id), "DeleteRoutine: ");
    std::vector<RoutineSequence> steps =
        QV_TRY_VALUE(Models.RoutineSequence.GetAllRoutineSequences(routine_id), "GerRoutine: ");
    for (const RoutineSequence& step : steps) {
      QV_TRY(Models.RoutineSequence.DeleteRoutineSequence(step.ID), "DeleteRoutine: ");
    }
    return {};
  });
}

ErrorOr<std::vector<RoutineSequence>> App::GetAllRoutineSequences(int64_t routine_id) {
  return Models.RoutineSequence.GetAllRoutineSequences(routine_id).Wrapped("GerRoutine: ");
}

ErrorOr<int64_t> App::AddSequence(const RoutineSequence& step) {
  return Models.RoutineSequence.CreateRoutineSequence(step).Wrapped("AddRoutine: ");
}

ErrorOr<int64_t> App::EditSequence(const RoutineSequence& step) {
  return Models.RoutineSequence.UpdateRoutineSequence(step).Wrapped("EditRoutine: ");
}

Status App::DeleteRoutineSequence(int64_t step_id) {
  QV_TRY(Models.RoutineSequence.DeleteRoutineSequence(step_id), "DeleteRoutineSequence: ");
  return {};
}

ErrorOr<std::string> App::ExportRoutineSequence(int64_t routine_id) {
  if (ctx == nullptr) return Error{"ExportRoutineSequence: no window to show the save dialog in"};
  std::string path;
  Status saved = ExportRoutineFile(Models.Routines, Models.RoutineSequence, *ctx, routine_id, &path);
  return Saved.Noted(saved, std::move(path));
}

Status App::ImportRoutineSequence(int64_t /*unused*/) {
  if (ctx == nullptr) return Error{"GenerateExport: Open file dialog: no window to show the dialog in"};
  return ImportRoutineFile(Models.Routines, Models.RoutineSequence, *ctx);
}

}  // namespace qv
