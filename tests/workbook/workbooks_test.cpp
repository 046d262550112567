// The template, upload, result and custom-field workbooks, end to end through a scripted shell: what we
// write is read back by openpyxl (another program's reader), what others wrote is read by ours.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <set>
#include <span>

#include "format/header_check.h"
#include "records/datasource_json.h"
#include "support/temp_dir.h"
#include "workbook/custom_field_workbook.h"
#include "workbook/failed_rows_workbook.h"
#include "workbook/observing_rows_read.h"
#include "workbook/result_workbook.h"
#include "workbook/template_workbook.h"
#include "workbook/upload_reader.h"
#include "workbook/xlsx_test_files.h"

namespace qv {
namespace {

// Answers each dialog with the next queued path ("" = cancel) and remembers what was shown.
class ScriptedShell : public Shell {
 public:
  // Paths are used up front to back by both kinds of dialog, so a test that saves a workbook and
  // then reads it through the same shell must queue its path twice.
  std::deque<std::string> answers;
  // A cancelled dialog is recorded too, so the size of this list counts the times a path was asked
  // for, not the files chosen.
  std::vector<std::pair<std::string, DialogOptions>> shown;  // kind, options

  std::string SaveFileDialog(const DialogOptions& options) override { return Answer("save", options); }
  std::string OpenFileDialog(const DialogOptions& options) override { return Answer("open", options); }
  void Emit(std::string_view, std::string_view) override {}

 private:
  // Records the dialog before looking at the queue, then takes one path off the front. An empty
  // queue answers as a cancel does, so a shell with nothing queued stands for a user who closes
  // the dialog, and front() is never called on an empty deque.
  std::string Answer(const char* kind, const DialogOptions& options) {
    shown.emplace_back(kind, options);
    if (answers.empty()) return "";
    std::string path = answers.front();
    answers.pop_front();
    return path;
  }
};

std::string Fixture(const char* name) { return std::string(QV_FIXTURES_DIR) + "/workbook/" + name; }

// Sets only what a definition states. The value and the column number keep their defaults, and the
// reader tests rely on that when they expect a ColumnNumber of 0.
DatasourceField Field(std::string name, std::string type, bool required, bool nullable) {
  DatasourceField f;
  f.FieldName = std::move(name);
  f.FieldType = std::move(type);
  f.FieldRequirement = required;
  f.FieldNullable = nullable;
  return f;
}

// Prints every cell of the only sheet as "REF type value", after the sheet names.
constexpr const char* kDumpCells = R"(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(wb.sheetnames)
ws = wb.worksheets[0]
for row in ws.iter_rows():
    for c in row:
        if c.value is not None:
            print(c.coordinate, c.data_type, repr(c.value))
)";

// Wants exactly one dialog so far, so it must be called before the same shell shows a second. An
// ASSERT that fails here returns from this helper only: the failure is reported, yet the calling
// test goes on.
void ExpectDialog(const ScriptedShell& shell, const char* kind, const char* title, const char* default_name) {
  ASSERT_EQ(shell.shown.size(), 1u);
  EXPECT_EQ(shell.shown[0].first, kind);
  const DialogOptions& o = shell.shown[0].second;
  EXPECT_EQ(o.title, title);
  EXPECT_EQ(o.default_file_name, default_name);
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].display_name, "Excel Files (*.xlsx)");
  EXPECT_EQ(o.filters[0].pattern, "*.xlsx");
  EXPECT_TRUE(o.can_create_directories);
}

// Checks the whole path from definitions to cells: the inputs become columns in list order, and
// each column holds name, type, required and nullable in rows 1 to 4.
TEST(UploadTemplate, WritesFourHeaderRowsPerInputInListOrder) {
  qv::test::TempDir dir;
  DataSource ds;
  ds.DataSourceName = "Daily Parts";
  ds.DataSourceInputFields.push_back(Field("Part_No", "string", true, true));
  // With Part_No in column A, field Fi stands in column i: F27 in AA, just past Z, and F53 in BA,
  // just past AZ. That carries the column letters over twice.
  for (int i = 2; i <= 53; ++i) ds.DataSourceInputFields.push_back(Field("F" + std::to_string(i), "int", false, false));
  ds.DataSourceInputFields.back().ColumnNumber = 3;  // plays no part
  ds.DataSourceOutputFields.push_back(Field("Out", "string", false, false));
  ScriptedShell shell;
  const auto path = dir.File("template.xlsx");
  shell.answers.push_back(path.string());

  ASSERT_TRUE(CreateUploadTemplate(&shell, ds).ok());
  ExpectDialog(shell, "save", "Quelvorin Save Template", "Quelvorin_TemplateDaily Parts.xlsx");
  const std::string cells = qv::test::RunOpenpyxl(kDumpCells, path);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // sheet list comes first, then the header cells from A1 on.
  EXPECT_EQ(cells.rfind("['Upload Template']\nA1 s 'Part_No'\nB1 s 'F2'\n", 0), 0u) << cells;
  for (const char* line : {"A2 s 'Type: string'", "A3 s 'Required: true'", "A4 s 'Nullable: true'", "AA1 s 'F27'",
                           "AA4 s 'Nullable: false'", "BA1 s 'F53'", "BA2 s 'Type: int'", "BA3 s 'Required: false'"}) {
    // The line breaks around the wanted text make it match a whole line. Without them "A2 s 'Type:
    // string'" would also be found inside a line for AA2.
    EXPECT_NE(cells.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << cells;
  }
  // An output field gets no column, as the template holds only what the user has to fill in.
  EXPECT_EQ(cells.find("Out"), std::string::npos);
  // Nothing stands below the four header rows. The text "A5" would also turn up in AA5 and BA5, so
  // the two later columns are covered as well.
  EXPECT_EQ(cells.find("A5"), std::string::npos);
}

// A data source without inputs is no error: the dialog is still shown and the file still written.
// The dump skips empty cells, so an empty sheet prints its name and nothing else.
TEST(UploadTemplate, NoInputsGivesAnEmptySheetAndStillAsks) {
  qv::test::TempDir dir;
  ScriptedShell shell;
  shell.answers.push_back(dir.File("empty.xlsx").string());
  ASSERT_TRUE(CreateUploadTemplate(&shell, DataSource{}).ok());
  EXPECT_EQ(shell.shown.size(), 1u);
  EXPECT_EQ(qv::test::RunOpenpyxl(kDumpCells, dir.File("empty.xlsx")), "['Upload Template']\n");
}

// Tells apart the ways a save can end without a file: the user cancels, there is no shell to ask,
// or the path that was picked cannot be used. The error text names the step that failed.
TEST(UploadTemplate, CancelAndRefusedPathsWriteNothing) {
  qv::test::TempDir dir;
  DataSource ds;
  ds.DataSourceInputFields.push_back(Field("A", "string", false, false));
  ScriptedShell cancel;
  EXPECT_EQ(CreateUploadTemplate(&cancel, ds).error_text(), "CreateTemplateExcelFile: no file selected");
  EXPECT_EQ(CreateUploadTemplate(nullptr, ds).error_text(),
            "CreateTemplateExcelFile: saving file dialog: no window to show the dialog in");

  // The 6 stands for the separator and ".xlsx", so the whole path comes to 208 characters, one too
  // many: a directory of 20 gets 182 x's, and 20 + 1 + 182 + 5 = 208. The directory's own path
  // must leave room for this, since the unsigned subtraction would wrap below zero.
  const std::string long_name = std::string(208 - dir.path().string().size() - 6, 'x') + ".xlsx";
  // A file named "xlsx" has no dot and so no extension. The last path lies in a directory that
  // does not exist; its reason is left empty, so only the step's own prefix is compared and not
  // the words that follow it.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {dir.File(long_name).string(), "the file path is longer than 207 characters"},
      {dir.File("out.csv").string(), "unsupported workbook extension"},
      {dir.File("xlsx").string(), "unsupported workbook extension"},
      {dir.File("missing/out.xlsx").string(), ""},
  };
  for (const auto& [path, why] : refused) {
    ScriptedShell shell;
    shell.answers.push_back(path);
    Status status = CreateUploadTemplate(&shell, ds);
    ASSERT_FALSE(status.ok()) << path;
    EXPECT_EQ(status.error_text().rfind("CreateTemplateExcelFile: saving Excel file: " + why, 0), 0u)
        << status.error_text();
  }
  // Neither a partial file nor the "missing" directory may be left behind. This has to be checked
  // before openpyxl runs, because its script is put into the same directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // A path of exactly 207 characters with an upper-case extension is fine, and replaces what is there.
  const auto ok_path = dir.File(std::string(207 - dir.path().string().size() - 6, 'y') + ".XLSX");
  std::filesystem::create_directories(ok_path.parent_path());
  { FILE* f = std::fopen(ok_path.c_str(), "w"); std::fputs("old", f); std::fclose(f); }
  ScriptedShell shell;
  shell.answers.push_back(ok_path.string());
  ASSERT_TRUE(CreateUploadTemplate(&shell, ds).ok());
  // Openpyxl could not open the three letters "old" as a workbook, so finding the cell shows that
  // the earlier content was replaced and not added to.
  EXPECT_NE(qv::test::RunOpenpyxl(kDumpCells, ok_path).find("A1 s 'A'"), std::string::npos);
  // The count also shows that saving leaves no other file beside the workbook.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // it and check.py
}

// The list order differs from the column order of the sheets, and "Text" is there twice with
// different types. A reader that followed the list instead of the columns, or let the later
// duplicate win, would fail the tests that use this.
DataSource UploadMetadata() {
  DataSource ds;
  ds.DataSourceInputFields = {Field("Text", "string", true, false), Field("Bool", "boolean", false, true),
                              Field("Int", "int", false, false), Field("Date", "date", false, true),
                              Field("Unused", "string", false, false), Field("Text", "other", false, false)};
  return ds;
}

// Runs the same checks over the files of two different writers, so the rows must not depend on how
// either of them stores its cells.
TEST(UploadReader, MatchesHeadersExactlyAndKeepsSheetRowNumbers) {
  for (const char* name : {"openpyxl_mixed.xlsx", "libreoffice_mixed.xlsx"}) {
    SCOPED_TRACE(name);
    ScriptedShell shell;
    shell.answers.push_back(Fixture(name));
    auto rows = ReadUploadRows(&shell, UploadMetadata());
    ASSERT_TRUE(rows.ok()) << rows.error_text();
    ExpectDialog(shell, "open", "Quelvorin Open Upload File", "");
    ASSERT_EQ(rows->size(), 5u);
    const DataRow& first = (*rows)[0];
    EXPECT_EQ(first.RowID, 1);
    ASSERT_EQ(first.Inputs.size(), 4u);  // Text, Int, Date, Bool in column order
    EXPECT_EQ(first.Inputs[0].FieldName, "Text");
    EXPECT_EQ(first.Inputs[0].FieldType, "string");  // the first input of that name
    EXPECT_TRUE(first.Inputs[0].FieldRequirement);
    EXPECT_EQ(first.Inputs[0].FieldValue, "Part & <1>");
    // Values reach the caller as text whatever type the field declares: the number as plain
    // digits, the date as "3/5/2024", the boolean in lower case.
    EXPECT_EQ(first.Inputs[1].FieldValue, "1234567");
    EXPECT_EQ(first.Inputs[2].FieldName, "Date");
    EXPECT_EQ(first.Inputs[2].FieldValue, "3/5/2024");
    EXPECT_EQ(first.Inputs[3].FieldName, "Bool");
    EXPECT_EQ(first.Inputs[3].FieldValue, "true");
    EXPECT_TRUE(first.Inputs[3].FieldNullable);
    EXPECT_EQ(first.Inputs[3].ColumnNumber, 0);
    EXPECT_EQ((*rows)[1].RowID, 2);  // the blank row stays, without inputs
    EXPECT_TRUE((*rows)[1].Inputs.empty());
    ASSERT_EQ((*rows)[2].Inputs.size(), 2u);  // "gap after", the empty Int between, nothing for column C
    EXPECT_EQ((*rows)[2].Inputs[1].FieldName, "Int");
    EXPECT_EQ((*rows)[2].Inputs[1].FieldValue, "");
    // The blank row was kept as an entry, so the later rows are not shifted: the entry at index 4
    // still has row id 5.
    EXPECT_EQ((*rows)[4].RowID, 5);
    ASSERT_EQ((*rows)[4].Inputs.size(), 2u);  // Text and the empty Int; column D has no recognised header
    EXPECT_EQ((*rows)[4].Inputs[1].FieldValue, "");
  }
}

// Follows one file through both directions: our template is written, openpyxl fills it from row 5
// down, and our reader takes it back. The added header 'part_no' differs from Part_No only in case
// and must not match.
TEST(UploadReader, ReadsATemplateFilledByAnotherProgram) {
  qv::test::TempDir dir;
  DataSource ds;
  ds.DataSourceName = "P";
  ds.DataSourceInputFields = {Field("Part_No", "string", true, false), Field("Active", "boolean", false, false)};
  ScriptedShell shell;
  const auto path = dir.File("filled.xlsx");
  // The first path answers the save dialog of the template, the second the open dialog of the
  // reader.
  shell.answers = {path.string(), path.string()};
  ASSERT_TRUE(CreateUploadTemplate(&shell, ds).ok());
  const std::string fill = R"(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['Upload Template']
ws['C1'] = 'part_no'
for r, (a, b) in enumerate([('P-1', 'TRUE'), ('P-2', 'True'), ('P-3', 'tRUE'), ('P-4', 'yes'), ('P-5', False),
                            ('P-6', 'FALSE'), ('P-7', 'False'), ('P-8', 'fALSE'), ('P-9', 'true'), ('P-10', True)],
                           start=5):
    ws.cell(row=r, column=1, value=a); ws.cell(row=r, column=2, value=b); ws.cell(row=r, column=3, value='x')
wb.save(sys.argv[1])
print('ok')
)";
  ASSERT_EQ(qv::test::RunOpenpyxl(fill, path), "ok\n");
  auto rows = ReadUploadRows(&shell, ds);
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  // The type, required and nullable rows of the template are read as ordinary rows, since only
  // sheet row 1 is the header. That gives 3 + 10 = 13, and a caller has to expect those three in
  // front of the user's data.
  ASSERT_EQ(rows->size(), 13u);
  EXPECT_EQ((*rows)[0].Inputs[0].FieldValue, "Type: string");
  EXPECT_EQ((*rows)[2].Inputs[1].FieldValue, "Nullable: false");
  // Texts TRUE, True, FALSE and False are normalised like the booleans; other spellings stay as typed.
  const std::vector<std::string> shown = {"true", "true", "tRUE", "yes", "false", "false", "false", "fALSE", "true",
                                          "true"};
  // Filled row k stands on sheet row 5 + k, so its id is 4 + k and its index 3 + k: P-1 is on
  // sheet row 5, with id 4 and index 3.
  for (size_t k = 0; k < shown.size(); ++k) {
    const DataRow& row = (*rows)[3 + k];
    EXPECT_EQ(row.RowID, static_cast<int64_t>(4 + k));
    ASSERT_EQ(row.Inputs.size(), 2u);  // column C ("part_no") matches nothing
    EXPECT_EQ(row.Inputs[1].FieldValue, shown[k]);
  }
}

// Each failing input must be reported under the step where the read stopped, and a sheet holding
// just its header must not be taken for a failure.
TEST(UploadReader, ErrorsNameTheFailedStep) {
  qv::test::TempDir dir;
  ASSERT_TRUE(qv::test::WriteZip(dir.File("other.xlsx"), qv::test::MinimalParts("")));
  {
    // Writes other.xlsx again with its only sheet named "Data". The reader asks for the sheet by
    // its name, so a sound workbook with another sheet name is refused and its first sheet is not
    // used instead.
    auto parts = qv::test::MinimalParts("");
    parts["xl/workbook.xml"] = R"(<workbook xmlns:r="r"><sheets><sheet name="Data" r:id="rId1"/></sheets></workbook>)";
    ASSERT_TRUE(qv::test::WriteZip(dir.File("other.xlsx"), parts));
  }
  // The name ends in .xlsx but the content is plain text, so the failure has to come from opening
  // the file and not from its extension.
  FILE* f = std::fopen(dir.File("plain.xlsx").c_str(), "w");
  std::fputs("a,b\n", f);
  std::fclose(f);
  ASSERT_TRUE(qv::test::WriteZip(dir.File("header_only.xlsx"),
                                 qv::test::MinimalParts(R"(<row r="1"><c t="inlineStr"><is><t>Text</t></is></c></row>)")));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "ReadExcelFile: no file selected"},
      {dir.File("plain.xlsx").string(), "ReadExcelFile: opening Excel file: open "},
      {dir.File("absent.xlsx").string(), "ReadExcelFile: opening Excel file: open "},
      {dir.File("other.xlsx").string(), "ReadExcelFile: getting rows: sheet Upload Template does not exist"},
  };
  for (const auto& [path, error] : cases) {
    ScriptedShell shell;
    shell.answers.push_back(path);
    auto rows = ReadUploadRows(&shell, UploadMetadata());
    ASSERT_FALSE(rows.ok()) << path;
    // Only the start is compared, because the text after "open " goes on with details of the file
    // that could not be opened.
    EXPECT_EQ(rows.error_text().rfind(error, 0), 0u) << rows.error_text();
  }
  ScriptedShell shell;
  shell.answers.push_back(dir.File("header_only.xlsx").string());
  auto rows = ReadUploadRows(&shell, UploadMetadata());
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  // No data rows is a valid answer: the result is ok and empty, which a caller must tell apart
  // from an error.
  EXPECT_TRUE(rows->empty());
}

// Keeps what a read hands on: the rows' texts, part by part.
class KeptParts : public RowsReadObserver {
 public:
  // A span does not own its rows, so their content is copied out here as text. Encoding them at
  // this moment also lets a test show that a row was already complete when handed on, by comparing
  // it with the final answer.
  void RowsRead(std::span<const DataRow> rows) override {
    sizes.push_back(rows.size());
    for (const DataRow& row : rows) texts.push_back(std::string(EncodeValue(row).dump()));
  }
  std::vector<size_t> sizes;
  std::vector<std::string> texts;
};

// An upload sheet of `rows` data rows under the header "Text", leaving out the rows in `missing` (they read
// as rows without cells); with `broken_after` the row after that one comes out of order.
std::string UploadSheet(int rows, const std::set<int>& missing, int broken_after = 0) {
  // The header takes sheet row 1, so data row n stands on sheet row n + 1 and carries the text
  // "P-" with its sheet row number.
  std::string data = R"(<row r="1"><c t="inlineStr"><is><t>Text</t></is></c></row>)";
  for (int r = 2; r <= rows + 1; ++r) {
    // The set holds sheet row numbers, not row ids: a 3 leaves out the second data row.
    if (missing.count(r) > 0) continue;
    // Data row broken_after + 1 stands on sheet row broken_after + 2 and is given the number 2,
    // lower than the rows before it. With broken_after 10 that is sheet row 12. It takes effect
    // only if broken_after is less than `rows` and that row is not left out.
    const int number = broken_after > 0 && r == broken_after + 2 ? 2 : r;
    data += "<row r=\"" + std::to_string(number) + "\"><c t=\"inlineStr\"><is><t>P-" + std::to_string(r) +
            "</t></is></c></row>";
  }
  return data;
}

// The pages show row_id + 1 as the row the user finds in the workbook: that holds however the sheet's rows
// stand, since the reader lists every row from sheet row 1 on and takes the first as the header.
TEST(UploadReader, ARowsIdIsItsSheetRowLessOneWhereverTheRowsStand) {
  qv::test::TempDir dir;
  auto cell = [](const std::string& text) { return "<c t=\"inlineStr\"><is><t>" + text + "</t></is></c>"; };
  struct Case {
    const char* what;
    std::string sheet;
    std::vector<std::pair<int64_t, std::string>> rows;  // row_id, the Text input's value ("" for none)
  };
  // In the first case the row without a number follows row 3 and so counts as row 4, with id 3.
  // Sheet rows 2, 5 and 6 are not in the file, yet they come back as ids 1, 4 and 5 without
  // inputs; skipping them would give P-7 the id 3 + 1 instead of 6.
  const std::vector<Case> cases = {
      {"rows left out between, and a row without its number after a numbered one",
       "<row r=\"1\">" + cell("Text") + "</row><row r=\"3\">" + cell("P-3") + "</row><row>" + cell("P-4") +
           "</row><row r=\"7\">" + cell("P-7") + "</row>",
       {{1, ""}, {2, "P-3"}, {3, "P-4"}, {4, ""}, {5, ""}, {6, "P-7"}}},
      // The header is row 1 even when it is empty: nothing matches, yet the rows keep their sheet numbers.
      {"the header written on sheet row 2", "<row r=\"2\">" + cell("Text") + "</row><row r=\"3\">" + cell("P-3") + "</row>",
       {{1, ""}, {2, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.File("numbered.xlsx");
    ASSERT_TRUE(qv::test::WriteZip(path, qv::test::MinimalParts(c.sheet)));
    ScriptedShell shell;
    shell.answers.push_back(path.string());
    auto rows = ReadUploadRows(&shell, UploadMetadata());
    ASSERT_TRUE(rows.ok()) << rows.error_text();
    std::vector<std::pair<int64_t, std::string>> read;
    // A row without inputs is shown as "", which also keeps the first element of an empty list
    // from being read.
    for (const DataRow& row : *rows) read.emplace_back(row.RowID, row.Inputs.empty() ? "" : row.Inputs[0].FieldValue);
    EXPECT_EQ(read, c.rows);
  }
}

// Compares two views of one read: the parts the observer gets while the sheet is being read, and
// the full list answered at the end. Together the parts must hold the same rows in the same order.
TEST(UploadReader, HandsItsRowsOnInPartsAsItReadsThem) {
  qv::test::TempDir dir;
  const int part = static_cast<int>(kRowsReadPart);
  struct Case {
    const char* what;
    int rows;
    std::set<int> missing;
    std::vector<size_t> parts;
  };
  // The sizes are written out as 4096, so a change of kRowsReadPart has to be made here too. 2 *
  // 4096 + 5 rows give two whole parts and a rest of 5. In the last case sheet row part + 2 is
  // data row part + 1, the first of the second part, so a row without cells must count towards the
  // parts like any other.
  const std::vector<Case> cases = {
      {"one part's rows or fewer go as the answer alone", part, {}, {}},
      {"more: whole parts, then the rest once the sheet is read", 2 * part + 5, {}, {4096, 4096, 5}},
      {"rows without cells in between, one of them the first of a part", part + 9, {3, part + 2}, {4096, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.File("rows.xlsx");
    ASSERT_TRUE(qv::test::WriteZip(path, qv::test::MinimalParts(UploadSheet(c.rows, c.missing))));
    ScriptedShell shell;
    shell.answers.push_back(path.string());
    KeptParts kept;
    // The lambda limits the observer to this one read: the observing object is gone before the
    // results are compared and before the next case starts.
    auto rows = [&] {
      const ObservingRowsRead observing(&kept);
      return ReadUploadRows(&shell, UploadMetadata());
    }();
    ASSERT_TRUE(rows.ok()) << rows.error_text();
    ASSERT_EQ(rows->size(), static_cast<size_t>(c.rows));
    EXPECT_EQ(kept.sizes, c.parts);
    // A sheet of one part or less is never handed on, so there are no kept texts to compare with
    // the answer.
    if (c.parts.empty()) continue;
    ASSERT_EQ(kept.texts.size(), rows->size());
    for (size_t i = 0; i < rows->size(); ++i) {
      // ASSERT stops at the first row that differs; EXPECT could print thousands of failures for a
      // single shift.
      ASSERT_EQ(kept.texts[i], EncodeValue((*rows)[i]).dump()) << "row " << i;
    }
    // Sheet row r has the id r - 1 and so the index r - 2.
    for (int r : c.missing) EXPECT_TRUE((*rows)[static_cast<size_t>(r - 2)].Inputs.empty()) << "sheet row " << r;
  }

  // A read that fails after some parts answers its error; what it handed on is for the observer to drop.
  const auto path = dir.File("broken.xlsx");
  // The bad row comes 10 good rows into the second part. By then the first part has been handed
  // on, while those 10 rows are still waiting and must not follow once the read has failed.
  ASSERT_TRUE(qv::test::WriteZip(path, qv::test::MinimalParts(UploadSheet(2 * part + 5, {}, part + 10))));
  ScriptedShell shell;
  shell.answers.push_back(path.string());
  KeptParts kept;
  // Declared after `kept`, so it is destroyed first and the observer outlives the object that
  // points to it.
  const ObservingRowsRead observing(&kept);
  auto rows = ReadUploadRows(&shell, UploadMetadata());
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error_text().rfind("ReadExcelFile: getting rows: ", 0), 0u) << rows.error_text();
  // The braces make a list with the one element 4096, not a vector of 4096 zeros, so this says
  // that exactly one whole part was handed on.
  EXPECT_EQ(kept.sizes, std::vector<size_t>{kRowsReadPart});
}

// The dump is compared as a whole, so a cell too many fails just as a missing one does. A null or
// absent entry leaves its cell empty, a key that is no header is ignored, and a header given twice
// is filled in both columns.
TEST(ResultWorkbook, LaysOutEntriesUnderTheirHeadersWithTheirTypes) {
  qv::test::TempDir dir;
  std::vector<std::string> headers = {"row_id", "sent", "errors", "answer", "missing", "row_id"};
  // Brings the headers to 27, so the last one, h27, falls in column AA.
  for (int i = 7; i <= 27; ++i) headers.push_back("h" + std::to_string(i));
  std::vector<Json> rows = {
      Json::parse(R"({"row_id": 12, "sent": true, "errors": ["first", "second"],
                      "answer": {"b": 1234567, "a": null, "c": [0.5, false]}, "missing": null, "h27": "last",
                      "not a header": 1})"),
      Json::parse(R"({"row_id": 1.5, "sent": false})"),
  };
  ScriptedShell shell;
  const auto path = dir.File("result.xlsx");
  shell.answers.push_back(path.string());
  ASSERT_TRUE(GenerateResultWorkbook(&shell, headers, rows).ok());
  ExpectDialog(shell, "save", "Quelvorin Save Template", "Quelvorin Result.xlsx");
  // Plain numbers and booleans keep their type as cells, while lists and objects become one
  // printed text. Inside such a text the number 1234567 appears as 1.234567e+06 and a null as
  // <nil>.
  EXPECT_EQ(qv::test::RunOpenpyxl(kDumpCells, path),
            "['Quelvorin Result Download']\n"
            "A1 s 'row_id'\nB1 s 'sent'\nC1 s 'errors'\nD1 s 'answer'\nE1 s 'missing'\nF1 s 'row_id'\n"
            "G1 s 'h7'\nH1 s 'h8'\nI1 s 'h9'\nJ1 s 'h10'\nK1 s 'h11'\nL1 s 'h12'\nM1 s 'h13'\nN1 s 'h14'\n"
            "O1 s 'h15'\nP1 s 'h16'\nQ1 s 'h17'\nR1 s 'h18'\nS1 s 'h19'\nT1 s 'h20'\nU1 s 'h21'\nV1 s 'h22'\n"
            "W1 s 'h23'\nX1 s 'h24'\nY1 s 'h25'\nZ1 s 'h26'\nAA1 s 'h27'\n"
            "A2 n 12\nB2 b True\nC2 s '[first second]'\nD2 s 'map[a:<nil> b:1.234567e+06 c:[0.5 false]]'\n"
            "F2 n 12\nAA2 s 'last'\n"
            "A3 n 1.5\nB3 b False\nF3 n 1.5\n");
}

// Rows taken in as their text is read give the very workbook the same rows decoded whole give; a row of
// the wrong shape anywhere stops the workbook before any path is asked for.
TEST(ResultWorkbook, RowsReadAsTheirTextComesMakeTheSameWorkbookAsRowsDecodedWhole) {
  // Sends one text down two ways, decoded whole first and then read as a stream, and compares the
  // dumps. The rows hold what two readers could treat differently: escapes, a null row, a key
  // given twice, -0, 2^64 (one more than an unsigned 64-bit integer holds), the lowest signed
  // 64-bit integer, and a key that differs in case only.
  qv::test::TempDir dir;
  const std::vector<std::string> headers = {"row_id", "sent", "errors", "answer", "note", "row_id", "n"};
  const std::string rows_text = R"([
      {"row_id": 12, "sent": true, "errors": ["first", "second"], "answer": {"b": 1234567, "a": null},
       "note": "caf\u00e9 \ud83d\ude00", "not a header": [1]},
      null,
      {"row_id": 1, "row_id": -0, "n": 18446744073709551616, "note": null, "sent": "true"},
      {"n": -9223372036854775808, "answer": [], "errors": {}, "note": ""},
      {"n": 1.5e-300, "Row_ID": 4}
  ])";
  ScriptedShell shell;
  shell.answers = {dir.File("whole.xlsx").string(), dir.File("streamed.xlsx").string()};
  ASSERT_TRUE(GenerateResultWorkbook(&shell, headers, Json::parse(rows_text).get<std::vector<Json>>()).ok());
  ListStreamOverText streamed(rows_text);
  ASSERT_TRUE(GenerateResultWorkbook(&shell, headers, streamed).ok()) << streamed.failure();
  const std::string whole = qv::test::RunOpenpyxl(kDumpCells, dir.File("whole.xlsx"));
  // The null entry keeps its place as sheet row 3, so the entry with the repeated row_id is on row
  // 4. The 0 shows that the later value, -0, wins over the 1. Checking this first also means the
  // comparison below cannot pass on two dumps that are both empty.
  EXPECT_NE(whole.find("A4 n 0"), std::string::npos) << whole;
  EXPECT_EQ(qv::test::RunOpenpyxl(kDumpCells, dir.File("streamed.xlsx")), whole);

  // The first text has a number where a row belongs, the second lacks its closing bracket. Good
  // rows come before the fault in both, so the whole list must be read before the dialog is shown.
  // The status names just the step; the cause is in failure().
  for (const char* bad : {R"([{"row_id": 1}, 7, {"row_id": 2}])", R"([{"row_id": 1}, {"row_id": 2})"}) {
    SCOPED_TRACE(bad);
    shell.answers = {dir.File("bad.xlsx").string()};
    ListStreamOverText failing(bad);
    EXPECT_EQ(GenerateResultWorkbook(&shell, headers, failing).error_text(), "GenerateResultExcelFile: reading the rows");
    EXPECT_FALSE(failing.failure().empty());
    EXPECT_EQ(shell.answers.size(), 1u);  // never asked
    EXPECT_FALSE(std::filesystem::exists(dir.File("bad.xlsx")));
  }
}

TEST(ResultWorkbook, EmptyHeadersOrRowsAndCancel) {
  qv::test::TempDir dir;
  const std::vector<Json> one = {Json::parse(R"({"a": 1})")};
  ScriptedShell shell;
  // Exactly two paths are queued for the two saves that must succeed, so the third call finds the
  // queue empty and counts as cancelled.
  shell.answers = {dir.File("none.xlsx").string(), dir.File("header.xlsx").string()};
  ASSERT_TRUE(GenerateResultWorkbook(&shell, {}, one).ok());
  ASSERT_TRUE(GenerateResultWorkbook(&shell, {"a"}, {}).ok());
  EXPECT_EQ(qv::test::RunOpenpyxl(kDumpCells, dir.File("none.xlsx")), "['Quelvorin Result Download']\n");
  EXPECT_EQ(qv::test::RunOpenpyxl(kDumpCells, dir.File("header.xlsx")), "['Quelvorin Result Download']\nA1 s 'a'\n");
  EXPECT_EQ(GenerateResultWorkbook(&shell, {"a"}, one).error_text(), "GenerateResultExcelFile: no file selected");
  shell.answers = {dir.File("result.txt").string()};
  EXPECT_EQ(GenerateResultWorkbook(&shell, {"a"}, one).error_text(),
            "GenerateResultExcelFile: saving Excel file: unsupported workbook extension");
  EXPECT_FALSE(std::filesystem::exists(dir.File("result.txt")));
}

// A cell holds at most 32,767 UTF-16 code units; a longer text is cut to fit, whole characters only, with
// a mark at its end, and the workbook is still written.
TEST(ResultWorkbook, CutsTextsLongerThanACellHoldsAndStillSaves) {
  // Repeats whole pieces, so a character of several bytes is never split by the test's own input.
  auto repeat = [](std::string_view piece, size_t times) {
    std::string out;
    for (size_t k = 0; k < times; ++k) out += piece;
    return out;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 code units
  struct LongCase {
    const char* what;
    Json value;
    const char* shown;  // UTF-16 length, first character, last eight characters, as Python prints them
  };
  // The mark, an ellipsis with " [cut]", takes 7 units and leaves 32767 - 7 = 32760 for the text.
  // That is 16380 emoji exactly, giving the full 32767. With an "a" in front only 16379 fit, as 1
  // + 2 * 16379 = 32759, and the cell ends at 32766 because half a pair may not be kept.
  const std::vector<LongCase> cases = {
      {"exactly the limit", repeat("x", 32767), "32767 'x' 'xxxxxxxx'"},
      {"one past the limit", repeat("x", 32768), R"(32767 'x' 'x\u2026 [cut]')"},
      {"two-byte characters", repeat("\xC3\xA9", 40000), R"(32767 '\xe9' '\xe9\u2026 [cut]')"},
      {"pairs that fill the room", repeat(emoji, 20000), R"(32767 '\U0001f600' '\U0001f600\u2026 [cut]')"},
      {"a pair that would be split", "a" + repeat(emoji, 20000), R"(32766 'a' '\U0001f600\u2026 [cut]')"},
      {"a printed list", Json::array({repeat("y", 20000), repeat("z", 20000)}), R"(32767 '[' 'z\u2026 [cut]')"},
  };
  std::vector<std::string> headers = {"row_id"};
  Json row = Json::object();
  row["row_id"] = 1;
  // Column A holds row_id, so case k stands in column k + 2: case 0 in B, case 1 in C and case 3
  // in E. The cell names in the log checks below follow from this order.
  for (size_t k = 0; k < cases.size(); ++k) {
    headers.push_back("h" + std::to_string(k));
    row[headers.back()] = cases[k].value;
  }
  qv::test::TempDir dir;
  ScriptedShell shell;
  const auto path = dir.File("long.xlsx");
  shell.answers.push_back(path.string());
  // The capture ends before the status is checked, so a failing ASSERT cannot leave the test with
  // stderr still captured.
  testing::internal::CaptureStderr();
  const Status status = GenerateResultWorkbook(&shell, headers, {row});
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status.ok()) << status.error_text();
  // The length is counted in UTF-16 units, half the bytes of the encoded text, but Python's slices
  // count characters. An emoji therefore adds 2 to the length and takes one place among the last
  // eight.
  const std::string dumped = qv::test::RunOpenpyxl(R"(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
for c in ws[2][1:]:
    print(len(c.value.encode('utf-16-le')) // 2, ascii(c.value[0]), ascii(c.value[-8:]))
)", path);
  std::string expected;
  for (const LongCase& c : cases) expected += std::string(c.shown) + "\n";
  EXPECT_EQ(dumped, expected);
  // A text of exactly 32767 units is not cut and must not be reported either.
  EXPECT_EQ(log.find("cell B2"), std::string::npos) << log;
  EXPECT_NE(log.find("GenerateResultExcelFile: the text of cell C2 has 32768 characters, more than a cell holds; "
                     "it is cut to 32767"),
            std::string::npos)
      << log;
  // E2 holds 20000 emoji, so the 40000 in the message shows that it counts UTF-16 units too and
  // not whole characters.
  EXPECT_NE(log.find("the text of cell E2 has 40000 characters"), std::string::npos) << log;
}

// Three keys of different types. Code is also the name of a field in GadgetFields, which lets the
// tests see who owns a column when a key and a field share a name.
StandardObject Gadget() {
  StandardObject object;
  object.StandardObjectName = "gadget";
  object.StandardObjectLabel = "Gadget";
  object.RecordIdentifiers.Keys = {{"Id", "BIGINT"}, {"Site", "INT"}, {"Code", "VARCHAR"}};
  return object;
}

// The three fields differ in which constraints they set: Colour has a list and a length, Weight
// has neither, and the last one allows a single empty value, which must not look like having no
// list.
std::vector<FieldDefintion> GadgetFields() {
  FieldDefintion colour;
  colour.FieldName = "Colour";
  colour.FieldTypeName = "String";
  colour.Constraints.Unique = true;
  colour.Constraints.AllowedValues = {"Red", "Green"};
  colour.Constraints.MaximumLength = 10;
  FieldDefintion weight;
  weight.FieldName = "Weight";
  weight.FieldTypeName = "Decimal";
  weight.Constraints.Required = true;
  FieldDefintion blank;
  blank.FieldName = "Code";  // also the name of a key
  blank.FieldTypeName = "String";
  blank.Constraints.AllowedValues = {""};
  return {colour, weight, blank};
}

// A key column has only a name and a type, so rows 3 to 6 are filled for defined fields alone.
// Each allowed value is followed by a comma: one empty value gives "Allowed: ,", while Weight,
// without a list, has no cell in row 5. Likewise row 6 is filled just where a maximum length is
// set.
TEST(CustomFieldWorkbook, TemplateHasKeyColumnsThenDefinitionColumns) {
  qv::test::TempDir dir;
  ScriptedShell shell;
  const auto path = dir.File("custom.xlsx");
  shell.answers.push_back(path.string());
  ASSERT_TRUE(CreateCustomFieldTemplate(&shell, Gadget(), GadgetFields()).ok());
  ExpectDialog(shell, "save", "Quelvorin Save Template", "Quelvorin_Template_CustomFields_Gadget.xlsx");
  EXPECT_EQ(qv::test::RunOpenpyxl(kDumpCells, path),
            "['Upload Template']\n"
            "A1 s 'Id'\nB1 s 'Site'\nC1 s 'Code'\nD1 s 'Colour'\nE1 s 'Weight'\nF1 s 'Code'\n"
            "A2 s 'Type: BIGINT'\nB2 s 'Type: INT'\nC2 s 'Type: VARCHAR'\nD2 s 'Type: String'\nE2 s 'Type: Decimal'\n"
            "F2 s 'Type: String'\n"
            "D3 s 'Required: false'\nE3 s 'Required: true'\nF3 s 'Required: false'\n"
            "D4 s 'Unique: true'\nE4 s 'Unique: false'\nF4 s 'Unique: false'\n"
            "D5 s 'Allowed: Red,Green,'\nF5 s 'Allowed: ,'\n"
            "D6 s 'Max Length: 10'\n");
  ScriptedShell cancel;
  EXPECT_EQ(CreateCustomFieldTemplate(&cancel, Gadget(), GadgetFields()).error_text(),
            "CreateTemplateExcelFile: no file selected");
}

// Seven columns give five inputs: "colour" and " Weight" match nothing, since names are compared
// without folding case or trimming blanks. The second Colour column is kept as an input of its
// own.
TEST(CustomFieldWorkbook, ReaderCarriesUniqueAndRequiredAndPrefersKeys) {
  qv::test::TempDir dir;
  const auto path = dir.File("filled.xlsx");
  const std::string make = R"(import sys, openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Upload Template'
ws.append(['Id', 'colour', 'Colour', ' Weight', 'Weight', 'Code', 'Colour'])
ws.append([7, 'x', 'Red', 'y', 1.5, 'C-1', 'TRUE'])
ws.append([])
ws.append([8, None, 'tRUE'])
wb.save(sys.argv[1]); print('ok')
)";
  ASSERT_EQ(qv::test::RunOpenpyxl(make, path), "ok\n");
  ScriptedShell shell;
  shell.answers.push_back(path.string());
  std::vector<std::string> header;
  auto rows = ReadCustomFieldRows(&shell, Gadget(), GadgetFields(), &header);
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  // The header comes back as it stands in the sheet, with the unmatched and repeated names, so
  // that a caller can check it against the definitions.
  EXPECT_EQ(header, (std::vector<std::string>{"Id", "colour", "Colour", " Weight", "Weight", "Code", "Colour"}));
  ASSERT_EQ(rows->size(), 3u);
  const auto& inputs = (*rows)[0].Inputs;
  ASSERT_EQ(inputs.size(), 5u);
  struct Expected { const char* name; const char* type; bool requirement; bool nullable; const char* value; };
  // For a defined field, FieldRequirement carries its Unique constraint and FieldNullable its
  // Required one: Colour is unique and gets true, false, while Weight is required and gets false,
  // true. A key carries neither, so both stay false.
  const std::vector<Expected> expected = {{"Id", "BIGINT", false, false, "7"},
                                          {"Colour", "String", true, false, "Red"},
                                          {"Weight", "Decimal", false, true, "1.5"},
                                          {"Code", "VARCHAR", false, false, "C-1"},  // the key wins its column
                                          {"Colour", "String", true, false, "true"}};
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(inputs[k].FieldName, expected[k].name);
    EXPECT_EQ(inputs[k].FieldType, expected[k].type);
    EXPECT_EQ(inputs[k].FieldRequirement, expected[k].requirement);
    EXPECT_EQ(inputs[k].FieldNullable, expected[k].nullable);
    EXPECT_EQ(inputs[k].FieldValue, expected[k].value);
  }
  EXPECT_EQ((*rows)[1].RowID, 2);
  EXPECT_TRUE((*rows)[1].Inputs.empty());
  // The empty second cell lies under "colour", which matches no field, so it adds no input and the
  // Colour value comes right after Id.
  ASSERT_EQ((*rows)[2].Inputs.size(), 2u);
  EXPECT_EQ((*rows)[2].Inputs[1].FieldValue, "tRUE");
  ScriptedShell cancel;
  // The header argument may be left out by a caller that needs just the rows.
  EXPECT_EQ(ReadCustomFieldRows(&cancel, Gadget(), GadgetFields()).error_text(), "ReadExcelFile: no file selected");
}

// The template names Code twice, once as a key and once as a field. The header check has to accept
// that, or a user would be warned about a file the program wrote itself.
TEST(CustomFieldWorkbook, ItsOwnTemplateReadsBackWithAHeaderThatHasNothingWrong) {
  qv::test::TempDir dir;
  const auto path = dir.File("custom.xlsx");
  ScriptedShell save;
  save.answers.push_back(path.string());
  ASSERT_TRUE(CreateCustomFieldTemplate(&save, Gadget(), GadgetFields()).ok());
  ScriptedShell open;
  open.answers.push_back(path.string());
  std::vector<std::string> header;
  ASSERT_TRUE(ReadCustomFieldRows(&open, Gadget(), GadgetFields(), &header).ok());
  EXPECT_EQ(header, (std::vector<std::string>{"Id", "Site", "Code", "Colour", "Weight", "Code"}));
  EXPECT_TRUE(CheckCustomFieldHeader(header, Gadget(), GadgetFields()).empty());
}

// A user can correct the saved rows and upload the same file again, so it has to read back as a
// normal upload sheet, with the error and the old row number in columns the reader passes over.
TEST(FailedRowsWorkbook, ReadsBackAsExactlyTheFailedRowsWithTheErrorBesideThem) {
  qv::test::TempDir dir;
  auto input = [](const char* name, const char* value) {
    DatasourceField field = Field(name, "string", false, false);
    field.FieldValue = value;
    return field;
  };
  // Rows of a load in the original workbook's column order; the second misses its Date cell.
  std::vector<FailedRow> failed(2);
  failed[0].row.RowID = 7;
  failed[0].row.Inputs = {input("Text", "Part \"A\" & <1>"), input("Int", "12"), input("Date", "3/5/2024")};
  failed[0].error = "Part exists";
  failed[1].row.RowID = 12;
  failed[1].row.Inputs = {input("Text", "P-12"), input("Int", "x")};
  failed[1].error = std::string(40000, 'e');  // longer than a cell holds
  ScriptedShell shell;
  const auto path = dir.File("failed.xlsx");
  // One path for the save dialog and the same one for the reader that opens the file afterwards.
  shell.answers = {path.string(), path.string()};
  Status saved = SaveFailedRowsWorkbook(&shell, failed, "Quelvorin Failed Rows.xlsx");
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  EXPECT_EQ(shell.shown.at(0).second.default_file_name, "Quelvorin Failed Rows.xlsx");

  auto rows = ReadUploadRows(&shell, UploadMetadata());
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  ASSERT_EQ(rows->size(), 2u);
  // The error column is no input. The short row's missing cell now stands before the error cell, so it
  // reads as an empty Date (a blank cell between filled ones), which is what the user sees in the sheet.
  failed[1].row.Inputs.push_back(input("Date", ""));
  // Ids are not compared, because the reader numbers rows by their place in the new sheet: they
  // come back as 1 and 2, not 7 and 12. Types are left out too, since they are taken from the
  // metadata and not from the file.
  for (size_t i = 0; i < rows->size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<DatasourceField>& read = (*rows)[i].Inputs;
    // Must be an ASSERT, as the loop below uses the same index in both lists.
    ASSERT_EQ(read.size(), failed[i].row.Inputs.size());
    for (size_t k = 0; k < read.size(); ++k) {
      EXPECT_EQ(read[k].FieldName, failed[i].row.Inputs[k].FieldName);
      EXPECT_EQ(read[k].FieldValue, failed[i].row.Inputs[k].FieldValue);
    }
  }

  const std::string cells = test::RunOpenpyxl(kDumpCells, path);
  EXPECT_NE(cells.find("['Upload Template']"), std::string::npos) << cells;
  EXPECT_NE(cells.find("D1 s 'Quelvorin Load Error'"), std::string::npos) << cells;
  EXPECT_NE(cells.find("D2 s 'Part exists'"), std::string::npos) << cells;
  // The closing quote is missing on purpose: the 40000 letters are more than a cell holds, so only
  // the start of the text is checked.
  EXPECT_NE(cells.find("D3 s 'eeee"), std::string::npos) << cells;
  // Each row says where it stood in the workbook it was loaded from: row_id 7 is the workbook's row 8.
  EXPECT_NE(cells.find("E1 s 'Quelvorin Workbook Row'"), std::string::npos) << cells;
  EXPECT_NE(cells.find("E2 n 8"), std::string::npos) << cells;
  EXPECT_NE(cells.find("E3 n 13"), std::string::npos) << cells;

  // An empty path counts as a cancel, and here the error carries no step name in front of it.
  shell.answers = {""};
  EXPECT_EQ(SaveFailedRowsWorkbook(&shell, failed, "x.xlsx").error_text(), "no file selected");
}

}  // namespace
}  // namespace qv
