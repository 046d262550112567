// RoutineStore: the table Routines, one row per routine. Its statements run under the statement time-out,
// except the lookup by identifier, which has none. Steps live in RoutineSequenceStore; nothing here
// touches them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error_or.h"
#include "records/routine.h"

namespace qv {

class Database;

class RoutineStore {
 public:
  RoutineStore() = default;
  explicit RoutineStore(Database* database) : database_(database) {}

  // The shared handle, for callers that group several store operations in one transaction.
  Database* database() const { return database_; }

  Status CreateRoutineTable();

  // Routines whose name matches the LIKE pattern (absent matches all), in the database's order, each
  // with RoutineList absent.
  ErrorOr<std::vector<Routines>> GetRoutinesByName(const std::optional<std::string>& name_pattern);
  // The routine with this identifier; no such routine is an error ("no rows in result set").
  ErrorOr<Routines> GetRoutineByID(int64_t routine_id);
  // Returns routine.ID without writing when it is not 0; otherwise inserts and returns the new identifier.
  ErrorOr<int64_t> InsertRoutine(const Routines& routine);
  // Overwrites name, description and remote identifier; no such routine is no error.
  Status UpdateRoutine(const Routines& routine);
  // Deletes the routine's row only; its steps stay (the schema's cascade is not enforced).
  Status DeleteRoutineID(int64_t routine_id);

 private:
  Database* database_ = nullptr;
};

}  // namespace qv
