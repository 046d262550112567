#pragma once

namespace qv {

class Database;

class RoutineSequenceStore {
 public:
  RoutineSequenceStore() = default;
  explicit RoutineSequenceStore(Database* database) : database_(database) {}

 private:
  Database* database_ = nullptr;
};

}  // namespace qv
