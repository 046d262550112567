#pragma once

namespace qv {

class Database;

class RoutineStore {
 public:
  RoutineStore() = default;
  explicit RoutineStore(Database* database) : database_(database) {}

 private:
  Database* database_ = nullptr;
};

}  // namespace qv
