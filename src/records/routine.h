// A routine (a named, ordered chain of data-source steps), one of its steps, and one row outcome carried
// inside a step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/datasource.h"

namespace qv {

struct ResultDownload {
  int64_t RowID = 0;
  std::vector<DatasourceField> Row;
  bool Sent = false;
  std::vector<DatasourceField> Outputs;
  std::string OutputRows;
  int64_t TransactionNo = 0;
};

struct RoutineSequence {
  int64_t ID = 0;
  int64_t RoutineID = 0;
  int64_t RemoteID = 0;
  int64_t Order = 0;
  bool Expanded = false;
  int64_t DataSource = 0;
  std::string Title;
  std::string Description;
  bool Enabled = false;
  std::vector<DataRow> InputData;
  std::vector<ResultDownload> OutputData;
  std::optional<qv::DataSource> TemplateData;
};

struct Routines {
  int64_t ID = 0;
  std::string Name;
  std::string Description;
  int64_t RemoteID = 0;
  // Absent (null in JSON) unless the steps were read: a routine listed with its steps has a list, empty
  // when it has none ([] in JSON), which the front-end and the routine file tell apart from "not read".
  std::optional<std::vector<RoutineSequence>> RoutineList;
};

}  // namespace qv
