#pragma once

namespace qv {

class Database;

class DataSourceStore {
 public:
  DataSourceStore() = default;
  explicit DataSourceStore(Database* database) : database_(database) {}

 private:
  Database* database_ = nullptr;
};

}  // namespace qv
