#pragma once

namespace qv {

class Database;

class PCNDataSourceStore {
 public:
  PCNDataSourceStore() = default;
  explicit PCNDataSourceStore(Database* database) : database_(database) {}

 private:
  Database* database_ = nullptr;
};

}  // namespace qv
