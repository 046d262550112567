// A long list result's text: the same bytes as the rows written whole, in one buffer that lies in huge pages
// almost whole (moved once grown, memory in 2 MB pages falls back to 4 kB pages, and sending from those
// was four times slower).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/method_adapter.h"
#include "records/datasource_json.h"
#include "records/json_codec.h"
#include "support/data_rows.h"
#include "support/process_mappings.h"

namespace qv {
namespace {

std::vector<DataRow> Rows(int count) {
  std::vector<DataRow> rows;
  for (int i = 1; i <= count; ++i) {
    DatasourceField part;
    part.FieldName = "part_no";
    part.FieldType = "string";
    part.FieldValue = "PART-" + std::to_string(i * 7919);
    DatasourceField note;
    note.FieldName = "note";
    note.FieldType = "string";
    note.FieldValue = std::string(static_cast<size_t>(i % 97), 'n') + "\xc3\xa9\n";
    rows.push_back(test_rows::RowOf(i, {part, note}));
  }
  return rows;
}

TEST(LargeResult, AListsTextIsTheRowsWrittenWholeLyingInHugePages) {
  const std::vector<DataRow> rows = Rows(100000);  // some 30 MB of text
  const std::string expected = ToJsonText(rows).str();
  ErrorOr<std::vector<DataRow>> result = rows;
  ErrorOr<JsonBuffer> text = method_adapter_detail::EncodeResult(result);
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(text->view() == expected) << "the text differs from the rows written whole";

  if (!test::HugePagesGiven()) GTEST_SKIP() << "no huge pages here";
  const std::optional<test::ProcessMapping> mapping = test::MappingHolding(text->data());
  ASSERT_TRUE(mapping);
  EXPECT_GE(mapping->huge_page_bytes, text->size() * 3 / 4)
      << mapping->huge_page_bytes << " bytes of " << text->size() << " in huge pages";
}

}  // namespace
}  // namespace qv
