// Completing a chunk of custom-field rows from the records of its search: the indexed matching against
// the direct row-by-record loop it replaces, on the page's largest chunk (5,000 rows, 5,000 records).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "customfields/reconcile.h"

namespace {

struct Chunk {
  qv::StandardObject object;
  std::shared_ptr<const qv::FieldDefinitionSet> definitions;
  std::vector<qv::DataRow> rows;
  std::vector<qv::CustomFieldsGet> records;
};

// Two-key records (a part number and one of four plants), as a part object has; rows in another order
// than the records, one in ten unknown to the service, each row missing two of three fields.
Chunk MakeChunk(int size) {
  Chunk chunk;
  chunk.object.StandardObjectName = "part";
  chunk.object.StandardObjectLabel = "Part";
  chunk.object.RecordIdentifiers.Keys = {{"PartNo", "VARCHAR"}, {"PlantId", "INT"}};
  std::vector<qv::FieldDefintion> definitions(3);
  const char* names[] = {"Colour", "Weight", "Inspected"};
  const char* types[] = {"String", "Decimal", "Boolean"};
  for (int i = 0; i < 3; ++i) {
    definitions[i].FieldName = names[i];
    definitions[i].FieldTypeName = types[i];
  }
  chunk.definitions = qv::FieldDefinitionSet::Build(definitions);
  for (int i = 0; i < size; ++i) {
    qv::CustomFieldsGet record;
    record.StandardObjectName = "part";
    record.RecordIdentifiers = {{"PartNo", "P-" + std::to_string(i)}, {"PlantId", static_cast<double>(i % 4)}};
    record.CustomFields = {{"Colour", "c" + std::to_string(i)}, {"Weight", i * 0.5}, {"Inspected", i % 2 == 0}};
    chunk.records.push_back(std::move(record));
  }
  std::mt19937 random(7);
  std::shuffle(chunk.records.begin(), chunk.records.end(), random);
  for (int i = 0; i < size; ++i) {
    qv::DataRow row;
    row.RowID = i + 1;
    int part = i % 10 == 9 ? size + i : i;
    row.Inputs = {{1, "PartNo", "VARCHAR", false, false, "P-" + std::to_string(part)},
                  {2, "PlantId", "INT", false, false, std::to_string(part % 4)},
                  {3, "Colour", "String", false, false, "Blue"}};
    chunk.rows.push_back(std::move(row));
  }
  return chunk;
}

void BM_CompleteRowsIndexed(benchmark::State& state) {
  Chunk chunk = MakeChunk(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto rows = qv::CompleteRowsFromRecords(chunk.rows, chunk.records, chunk.object, *chunk.definitions);
    benchmark::DoNotOptimize(rows);
  }
}

void BM_CompleteRowsDirect(benchmark::State& state) {
  Chunk chunk = MakeChunk(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto rows = qv::CompleteRowsFromRecordsDirect(chunk.rows, chunk.records, chunk.object, *chunk.definitions);
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(BM_CompleteRowsIndexed)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompleteRowsDirect)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
