// RoutineSequenceStore: the table RoutineSequence, one row per step of a routine. Its statements run
// without a time-out. Only RoutineID, Order, DataSource, Title and Description are stored; the other
// fields of a step are carried by the front-end and come back empty from the store.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/error_or.h"
#include "records/routine.h"

namespace qv {

class Database;

class RoutineSequenceStore {
 public:
  RoutineSequenceStore() = default;
  explicit RoutineSequenceStore(Database* database) : database_(database) {}

  // The shared handle, for callers that group several store operations in one transaction.
  Database* database() const { return database_; }

  // Runs under the statement time-out, like every table creation.
  Status CreateRoutineSequenceTable();

  // Inserts the step (its ID is ignored; the database assigns one); returns the rows affected (1).
  ErrorOr<int64_t> CreateRoutineSequence(const RoutineSequence& step);
  // Overwrites the stored fields of step.ID (which may move it to another routine); returns 0 or 1.
  ErrorOr<int64_t> UpdateRoutineSequence(const RoutineSequence& step);
  // Deletes the step; returns the rows affected.
  ErrorOr<int64_t> DeleteRoutineSequence(int64_t step_id);
  // The routine's steps by ascending Order (ties in no defined order); empty when there are none.
  ErrorOr<std::vector<RoutineSequence>> GetAllRoutineSequences(int64_t routine_id);

 private:
  Database* database_ = nullptr;
};

}  // namespace qv
