// Request bodies for a large load: 100,000 rows of 20 fields, a quarter of them dates (all forms the
// date parser reads), through the data-source row body and the custom-field update body.
// The peer builds the same row body as a JSON object and dumps it with nlohmann::json, as a generic
// JSON writer would; the ratio says how much the hand-written text builder saves.
// The pre-send check of the same rows is measured against building their bodies: the pages run it on
// every workbook read, so it should cost no more than the bodies themselves (ratio at least 1).
//
// Output: rows/s per builder (counter "rows_per_second") and the ratio of each builder to the peer, and of
// each check to the builder of the same rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "format/custom_field_body.h"
#include "format/date_parser.h"
#include "format/plex_body.h"
#include "format/row_check.h"
#include "platform/json.h"
#include "rate_ratio_reporter.h"

namespace {

constexpr int kRows = 100000;
constexpr int kFields = 20;

const char* const kDates[] = {"1/15/2024", "2024-03-05T14:00:00-05:00", "March 5, 2024 2:30 PM",
                              "12/31/99 23:59:59", "Mon, 02 Jan 2006 15:04:05 GMT"};

struct Load {
  std::vector<qv::DataRow> data_source_rows;
  std::vector<qv::DataRow> custom_field_rows;
  qv::StandardObject object;
  std::vector<qv::FieldDefintion> definitions;
};

qv::DatasourceField Field(std::string name, std::string type, std::string value) {
  qv::DatasourceField field;
  field.FieldName = std::move(name);
  field.FieldType = std::move(type);
  field.FieldValue = std::move(value);
  field.FieldNullable = true;
  return field;
}

const Load& TheLoad() {
  static const Load load = [] {
    Load made;
    made.object.StandardObjectName = "part";
    made.object.StandardObjectLabel = "Part";
    made.object.RecordIdentifiers.Keys = {{"Field_0", "INT"}};
    made.data_source_rows.reserve(kRows);
    made.custom_field_rows.reserve(kRows);
    char text[64];
    for (int r = 0; r < kRows; ++r) {
      qv::DataRow plex;
      qv::DataRow custom;
      for (int f = 0; f < kFields; ++f) {
        std::string name = "Field_" + std::to_string(f);
        if (f % 4 == 3) {
          const char* date = kDates[(r + f) % 5];
          plex.Inputs.push_back(Field(name, "date", date));
          custom.Inputs.push_back(Field(name, "DateTime", date));
        } else if (f % 4 == 1) {
          std::snprintf(text, sizeof text, "%d.%02d", r * 7 + f, r % 100);
          plex.Inputs.push_back(Field(name, "decimal", text));
          custom.Inputs.push_back(Field(name, "Decimal", text));
        } else {
          std::snprintf(text, sizeof text, "Part \"%d\" line %d", r, f);
          std::string value = f == 0 ? std::to_string(r) : text;
          plex.Inputs.push_back(Field(name, "string", value));
          custom.Inputs.push_back(Field(name, "String", value));
        }
        if (r == 0) {
          qv::FieldDefintion definition;
          definition.FieldName = name;
          definition.FieldTypeName = custom.Inputs.back().FieldType;
          definition.Constraints.MaximumLength = 80;
          made.definitions.push_back(std::move(definition));
        }
      }
      made.data_source_rows.push_back(std::move(plex));
      made.custom_field_rows.push_back(std::move(custom));
    }
    return made;
  }();
  return load;
}

void ReportRows(benchmark::State& state) {
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}

void BM_FormatPlexJSON(benchmark::State& state) {
  const Load& load = TheLoad();
  for (auto _ : state) {
    for (const qv::DataRow& row : load.data_source_rows) benchmark::DoNotOptimize(qv::FormatPlexJSON(row));
  }
  ReportRows(state);
}

void BM_FormatSingleCustomFieldJSON(benchmark::State& state) {
  const Load& load = TheLoad();
  for (auto _ : state) {
    for (const qv::DataRow& row : load.custom_field_rows) {
      benchmark::DoNotOptimize(qv::FormatSingleCustomFieldJSON(row, load.object));
    }
  }
  ReportRows(state);
}

void BM_CheckDataSourceRows(benchmark::State& state) {
  const Load& load = TheLoad();
  for (auto _ : state) benchmark::DoNotOptimize(qv::CheckDataSourceRows(load.data_source_rows));
  ReportRows(state);
}

void BM_CheckCustomFieldRows(benchmark::State& state) {
  const Load& load = TheLoad();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::CheckCustomFieldRowList(load.custom_field_rows, load.object, load.definitions));
  }
  ReportRows(state);
}

// Peer: the same row body through a generic JSON writer (dates converted by the same parser).
void BM_PeerNlohmannRowBody(benchmark::State& state) {
  const Load& load = TheLoad();
  for (auto _ : state) {
    for (const qv::DataRow& row : load.data_source_rows) {
      qv::OrderedJson body = qv::OrderedJson::object();
      for (const qv::DatasourceField& field : row.Inputs) {
        if (field.FieldType == "date") {
          auto date = qv::DateTextToRFC3339(field.FieldValue);
          body[field.FieldName] = date.ok() ? *date : field.FieldValue;
        } else if (field.FieldType == "string") {
          body[field.FieldName] = field.FieldValue;
        } else {
          body[field.FieldName] = qv::OrderedJson::parse(field.FieldValue, nullptr, false);
        }
      }
      benchmark::DoNotOptimize(body.dump());
    }
  }
  ReportRows(state);
}

// The date parser alone, per value.
void BM_DateTextToRFC3339(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(qv::DateTextToRFC3339(kDates[i++ % 5]));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_FormatPlexJSON)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FormatSingleCustomFieldJSON)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CheckDataSourceRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CheckCustomFieldRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PeerNlohmannRowBody)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DateTextToRFC3339);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qv::bench::RateRatioReporter reporter(std::vector<qv::bench::RateComparison>{
      {"rows_per_second", "rows/s", "BM_PeerNlohmannRowBody", "generic JSON writer",
       {"BM_FormatPlexJSON", "BM_FormatSingleCustomFieldJSON"}, ""},
      {"rows_per_second", "rows/s", "BM_FormatPlexJSON", "building the row bodies", {"BM_CheckDataSourceRows"},
       "target >= 1: the check takes no longer than the bodies"},
      {"rows_per_second", "rows/s", "BM_FormatSingleCustomFieldJSON", "building the update bodies",
       {"BM_CheckCustomFieldRows"}, "target >= 1"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
