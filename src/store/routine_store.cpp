/*
 * Maps routine records to rows and back through one database handle. Both reads select the same
 * four columns in the same order and scan them into a record, one collecting every match and the
 * other insisting on a row. Saving is split: the insert handles records whose ID is still 0, and
 * the update handles those that already have one.
 */
#include "store/routine_store.h"

#include "store/database.h"
#include "store/schema.h"

namespace qv {

Status RoutineStore::CreateRoutineTable() { return schema::CreateRoutineTable(*database_); }

ErrorOr<std::vector<Routines>> RoutineStore::GetRoutinesByName(const std::optional<std::string>& name_pattern) {
  // An absent pattern reaches SQL as NULL, which COALESCE replaces with '%', matching every name.
  // An empty string is not absent: it matches only an empty name.
  auto rows = QV_TRY_VALUE(
      database_->Query(
          "SELECT LocalRoutineID, Name, Description, RemoteID FROM Routines WHERE Name LIKE COALESCE($1, '%')",
          {name_pattern}),
      "GetRoutinesByName: querying routines: ");
  std::vector<Routines> routines;
  while (rows.Next()) {
    Routines routine;
    QV_TRY(rows.Scan(routine.ID, routine.Name, routine.Description, routine.RemoteID),
           "GetRoutinesByName: scanning routine: ");
    routines.push_back(std::move(routine));
  }
  QV_TRY(rows.Err(), "GetRoutinesByName: iterating rows: ");
  return routines;
}

ErrorOr<Routines> RoutineStore::GetRoutineByID(int64_t routine_id) {
  auto rows = QV_TRY_VALUE(
      database_->Query("SELECT LocalRoutineID, Name, Description, RemoteID FROM Routines WHERE LocalRoutineID = $1",
                       {routine_id}, Deadline::kNone),
      "GetRoutinesByID: scanning routine: ");
  // No row can mean a failed read or an unknown identifier. Err() is asked first so that a
  // database failure is not reported as a missing routine.
  if (!rows.Next()) {
    QV_TRY(rows.Err(), "GetRoutinesByID: scanning routine: ");
    return Error{"GetRoutinesByID: scanning routine: no rows in result set"};
  }
  Routines routine;
  QV_TRY(rows.Scan(routine.ID, routine.Name, routine.Description, routine.RemoteID),
         "GetRoutinesByID: scanning routine: ");
  return routine;
}

ErrorOr<int64_t> RoutineStore::InsertRoutine(const Routines& routine) {
  // A nonzero ID counts as already stored, without a lookup. A routine with ID 7 returns 7 and its
  // changed name is not written; that takes UpdateRoutine.
  if (routine.ID != 0) return routine.ID;
  // RETURNING yields the assigned key from the insert itself, so no second query is needed to find
  // it.
  auto id = database_->QueryInteger(
      "INSERT INTO Routines (Name, Description, RemoteID) VALUES ($1, $2, $3) RETURNING LocalRoutineID",
      {routine.Name, routine.Description, routine.RemoteID});
  return std::move(id).Wrapped("InsertRoutine: inserting routine: ");
}

Status RoutineStore::UpdateRoutine(const Routines& routine) {
  QV_TRY(database_->Exec("UPDATE Routines SET Name = $1, Description = $2, RemoteID = $3 WHERE LocalRoutineID = $4",
                         {routine.Name, routine.Description, routine.RemoteID, routine.ID}),
         "UpdateRoutine: updating routine: ");
  return {};
}

Status RoutineStore::DeleteRoutineID(int64_t routine_id) {
  QV_TRY(database_->Exec("DELETE FROM Routines WHERE LocalRoutineID = $1", {routine_id}),
         "DeleteRoutineID: deleting routine: ");
  return {};
}

}  // namespace qv
