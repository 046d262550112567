#include "workbook/xlsx_reader.h"

#include <gtest/gtest.h>

#include <expat.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include "records/json_writer.h"
#include "support/temp_dir.h"
#include "workbook/xml_scanner.h"
#include "workbook/xlsx_test_files.h"

namespace qv::xlsx {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string Fixture(const char* name) { return std::string(QV_FIXTURES_DIR) + "/workbook/" + name; }

ErrorOr<Rows> ReadFile(const std::string& path, const char* sheet = "Upload Template") {
  auto reader = XlsxReader::Open(path);
  if (!reader.ok()) return reader.error().Wrap("open: ");
  auto rows = (*reader)->ReadRows(sheet);
  EXPECT_TRUE((*reader)->Close().ok());
  if (!rows.ok()) return rows.error().Wrap("rows: ");
  return rows;
}

// The same workbook as openpyxl wrote it and as LibreOffice Calc saved it again.
const Rows kMixedRows = {
    {"Text", "Int", "Decimal", "Thousands", "Percent", "Date", "LongDate", "DateTime", "Time", "Bool", "Formula",
     "Sci", "Elapsed", "Custom"},
    {"Part & <1>", "1234567", "0.3", "1,234,567.89", "25.6%", "3/5/2024", "Tuesday, March 5, 2024",
     "2024-12-31 13:45:30", "9:05 AM", "TRUE", "2469134", "1.23E+04", "30:00:00", "($42.50)"},
    {},
    {"gap after", "", "FALSE"},
    {"short", "7"},
    {"last", "", "", " 1/2"},  // # shows no whole part, and the space after it stays
};

TEST(XlsxReader, ReadsWhatOtherWritersWroteAsDisplayedText) {
  for (const char* name : {"openpyxl_mixed.xlsx", "libreoffice_mixed.xlsx"}) {
    SCOPED_TRACE(name);
    // The sheet is named "upload TEMPLATE" in the file and found in any letter case.
    auto rows = ReadFile(Fixture(name));
    ASSERT_TRUE(rows.ok()) << rows.error_text();
    Rows expected = kMixedRows;
    // openpyxl stores formulas without a cached value, so the spreadsheet shows nothing until recalculated.
    if (std::string(name) == "openpyxl_mixed.xlsx") expected[1][10] = "";
    EXPECT_EQ(*rows, expected);
  }
}

TEST(XlsxReader, ReadsThe1904DateSystem) {
  auto rows = ReadFile(Fixture("openpyxl_1904.xlsx"));
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  EXPECT_EQ(*rows, (Rows{{"When"}, {"2024-03-05"}, {"1904-01-01"}}));
}

TEST(XlsxReader, ReadsInlineRichAndEscapedStringsAndErrorValues) {
  auto rows = ReadFile(Fixture("handmade_strings.xlsx"));
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  EXPECT_EQ(*rows, (Rows{{"Name", "Inline"},
                         {"Rich text", "inline", "#N/A"},  // phonetic runs are not shown
                         {"caf\xC3\xA9 & \xF0\x9F\x98\x80", "Name!", "0.001"}}));
}

// Characters XML cannot hold are written as _xHHHH_ (UTF-16 code units), and an underscore that would
// start such a sequence as _x005F_. Each text below is read as a plain shared string, as a rich-text run,
// as an inline string and as a formula's text result.
TEST(XlsxReader, DecodesEscapedCharactersInStrings) {
  struct EscapeCase {
    const char* stored;
    const char* shown;
  };
  const std::vector<EscapeCase> cases = {
      {"a_x000D_b", "a\rb"},
      {"tab_x0009_and_x000a_line", "tab\tand\nline"},
      {"_x005F_x0041_", "_x0041_"},                  // a user's literal text, escaped by its writer
      {"_x005f_x005F_", "_x005F_"},
      {"_x0041__x0042_", "AB"},
      {"caf_x00E9_ _xD83D__xDE00_", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // a surrogate pair makes one character
      {"lone _xD83D_ half", "lone _xD83D_ half"},     // no character to make of it
      {"_x004_ _x00G1_ x0041_ _X0041_ _x0041", "_x004_ _x00G1_ x0041_ _X0041_ _x0041"},
      {"__x0041_", "_A"},
      {"_x", "_x"},
  };
  std::string shared, sheet;
  int row = 1;
  for (size_t k = 0; k < cases.size(); ++k, ++row) {
    const std::string stored = cases[k].stored;
    shared += "<si><t>" + stored + "</t></si>";
    shared += "<si><r><t>[</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">" + stored + "</t></r><r><t>]</t></r></si>";
    const std::string r = std::to_string(row);
    sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(2 * k) + "</v></c><c r=\"B" + r +
             "\" t=\"s\"><v>" + std::to_string(2 * k + 1) + "</v></c><c r=\"C" + r +
             "\" t=\"inlineStr\"><is><t>" + stored + "</t></is></c><c r=\"D" + r + "\" t=\"str\"><f>A" + r +
             "</f><v>" + stored + "</v></c></row>";
  }
  qv::test::TempDir dir;
  const auto path = dir.File("escapes.xlsx");
  ASSERT_TRUE(qv::test::WriteZip(path, qv::test::MinimalParts(sheet, shared)));
  auto rows = ReadFile(path.string());
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  ASSERT_EQ(rows->size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].stored);
    const std::string shown = cases[k].shown;
    EXPECT_EQ((*rows)[k], (std::vector<std::string>{shown, "[" + shown + "]", shown, shown}));
  }
}

TEST(XlsxReader, ReadsTextsThatLibreOfficeStoredEscaped) {
  auto rows = ReadFile(Fixture("libreoffice_escapes.xlsx"));
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  EXPECT_EQ(*rows, (Rows{{"Text", "Typed"}, {"line one\rline two", "_x0041_"}, {"tab\there", "under_x_score"}}));
}

// An escape is decoded within one run; two runs that together look like one are shown as they are.
TEST(XlsxReader, AnEscapeDoesNotSpanRuns) {
  qv::test::TempDir dir;
  const auto path = dir.File("runs.xlsx");
  ASSERT_TRUE(qv::test::WriteZip(
      path, qv::test::MinimalParts(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is>)"
                                   R"(<r><t>_x00</t></r><r><t>41_</t></r></is></c></row>)",
                                   "<si><r><t>_x00</t></r><r><t>41_</t></r></si>")));
  auto rows = ReadFile(path.string());
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  EXPECT_EQ(*rows, (Rows{{"_x0041_", "_x0041_"}}));
}

// openpyxl with iso_dates stores dates as ISO text in cells of type "d"; they show through their formats
// as any date does. LibreOffice shows 2 for 1900-01-01 under "0", and the time alone as it is written;
// Excel counts 1900-01-01 as day 1, and these are shown as Excel shows them.
TEST(XlsxReader, ShowsIsoDateCellsThroughTheirNumberFormats) {
  auto rows = ReadFile(Fixture("openpyxl_iso_dates.xlsx"));
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  EXPECT_EQ(*rows, (Rows{{"Date", "DateTime", "Time", "Serial", "FirstDay", "AfterLeapDay", "General"},
                         {"3/5/2024", "2024-12-31 13:45:30", "9:05 AM", "45356.75", "1", "61", "45356.5"}}));
}

// Texts show through their formats' text sections, as LibreOffice Calc shows this file; a number under a
// format whose only section is for texts shows General.
TEST(XlsxReader, ShowsTextCellsThroughTextSections) {
  auto rows = ReadFile(Fixture("openpyxl_text_formats.xlsx"));
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  EXPECT_EQ(*rows, (Rows{{"Around", "Hidden", "TextOnly", "NumberCode", "FourSections", "Plain"},
                         {"pre abc post", "", "5", "abc", "<x>", "as is"}}));
}

TEST(XlsxReader, MissingSheetIsAnErrorOfReadingRows) {
  auto rows = ReadFile(Fixture("openpyxl_mixed.xlsx"), "Upload");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error_text(), "rows: sheet Upload does not exist");
}

TEST(XlsxReader, ACellLeftOpenEndsWithItsRow) {
  qv::test::TempDir dir;
  const auto path = dir.File("open_cell.xlsx");
  ASSERT_TRUE(qv::test::WriteZip(
      path, qv::test::MinimalParts(R"(<row r="1"><c r="B1"><v>1</v></row><row r="2"><c r="A2"><v>2</v></c></row>)")));
  auto rows = ReadFile(path.string());
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  EXPECT_EQ(*rows, (Rows{{}, {"2"}}));
}

TEST(XlsxReader, TrailingEmptyRowsAndCellsProduceNothing) {
  qv::test::TempDir dir;
  const auto path = dir.File("trailing.xlsx");
  ASSERT_TRUE(qv::test::WriteZip(
      path, qv::test::MinimalParts(R"(<row r="2"><c r="B2" t="inlineStr"><is><t>x</t></is></c><c r="C2"/></row>)"
                                   R"(<row r="3"><c r="A3" s="0"/></row><row r="9"><c r="D9" t="inlineStr"><is><t></t></is></c></row>)")));
  auto rows = ReadFile(path.string());
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  EXPECT_EQ(*rows, (Rows{{}, {"", "x"}}));
}

// Forms that spreadsheet programs write and show, each once read wrongly here; the script beside each
// fixture made it (make_spreadsheet_forms.py).
TEST(XlsxReader, ReadsFormsThatSpreadsheetProgramsWrite) {
  struct FormCase {
    const char* fixture;
    Rows shown;
  };
  const std::vector<FormCase> cases = {
      // A space's width, a fill or an escape before a euro or rouble sign takes the whole sign.
      {"xlsxwriter_accounting.xlsx",
       {{"Euro", "Negative", "Zero", "Text", "Rouble", "Escaped", "Filled"},
        {" 1,234.50   ", "-42.00   ", " -     ", " abc ", "12.3  ", "\xE2\x82\xAC" "5.00", "7"}}},
      // A conditional format's own id 14 (0.00%) leaves the cells of id 14 dates.
      {"openpyxl_dxf_format_id.xlsx", {{"Date", "Share"}, {"2/27/2015", "25.00%"}}},
      // Past 15 places after the point General shows an exponent, as it does past 15 digits before it.
      {"openpyxl_small_numbers.xlsx",
       {{"Tiny", "Negative", "Short", "Third", "Nano"},
        {"3.50685238956922E-06", "-1.42857142857143E-04", "0.000001", "0.333333333333333", "0.0000000015"}}},
      // Lower-case references, and a row numbered 0 taken as the row after none (row 1).
      {"handmade_row_forms.xlsx", {{"Name", "Qty", "Note"}, {"bolt", "3"}, {}, {"nut", "", "last"}}},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto rows = ReadFile(Fixture(c.fixture));
    ASSERT_TRUE(rows.ok()) << rows.error_text();
    EXPECT_EQ(*rows, c.shown);
  }
}

// Excel takes a sheet whose rows repeat or go back as damaged; read in the file's order its rows would
// stand in other rows' places. The error names the row, so that the user can mend the sheet.
TEST(XlsxReader, RefusesRowsThatRepeatOrGoBackNamingTheRow) {
  auto reader = XlsxReader::Open(Fixture("handmade_row_forms.xlsx"));
  ASSERT_TRUE(reader.ok()) << reader.error_text();
  for (const auto& [sheet, error] : std::vector<std::pair<const char*, const char*>>{
           {"Backward", "xl/worksheets/sheet2.xml: row 2 comes after row 3; a sheet's rows must be in ascending order"},
           {"Twice", "xl/worksheets/sheet3.xml: row 2 appears twice"},
       }) {
    auto rows = (*reader)->ReadRows(sheet);
    ASSERT_FALSE(rows.ok()) << sheet;
    EXPECT_EQ(rows.error_text(), error);
  }
}

// Every text a read gives is UTF-8, whatever the format codes and the parts hold: a part that is not
// UTF-8 is refused rather than passed on.
TEST(XlsxReader, EveryTextReadIsUtf8) {
  const auto valid = [](const std::string& text) {
    for (size_t i = 0; i < text.size();) {
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
        continue;
      }
      bool complete = false;
      const size_t length = Utf8Prefix(std::string_view(text).substr(i), complete);
      if (!complete) return false;
      i += length;
    }
    return true;
  };
  for (const char* name : {"xlsxwriter_accounting.xlsx", "openpyxl_mixed.xlsx", "libreoffice_mixed.xlsx",
                           "handmade_strings.xlsx", "libreoffice_escapes.xlsx", "openpyxl_text_formats.xlsx"}) {
    auto rows = ReadFile(Fixture(name));
    ASSERT_TRUE(rows.ok()) << name << ": " << rows.error_text();
    for (const auto& row : *rows)
      for (const std::string& text : row) EXPECT_TRUE(valid(text)) << name << ": " << text;
  }
  struct Broken {
    const char* what;
    qv::test::Parts parts;
    const char* error;
  };
  const std::string cut_euro = "\xE2\x82";
  std::vector<Broken> cases = {
      {"a sheet's text", qv::test::MinimalParts(R"(<row r="1"><c t="inlineStr"><is><t>)" + cut_euro + "</t></is></c></row>"),
       "rows: xl/worksheets/sheet1.xml: not UTF-8 at byte"},
      {"a shared string", qv::test::MinimalParts(R"(<row r="1"><c t="s"><v>0</v></c></row>)", "<si><t>\xFF</t></si>"),
       "rows: xl/sharedStrings.xml: not UTF-8 at byte"},
      {"the end of a part", qv::test::MinimalParts("", "<si><t>a</t></si>" + cut_euro),
       "rows: xl/sharedStrings.xml: not UTF-8 at byte"},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.what);
    qv::test::TempDir dir;
    ASSERT_TRUE(qv::test::WriteZip(dir.File("broken.xlsx"), c.parts));
    auto rows = ReadFile(dir.File("broken.xlsx").string());
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error_text().rfind(c.error, 0), 0u) << rows.error_text();
  }
}

struct HostileCase {
  const char* what;
  qv::test::Parts parts;
  std::string expected_prefix;  // "open: " or "rows: "
};

TEST(XlsxReader, BoundsTheMemoryOfCellsThatSmallFilesCanAskFor) {
  qv::test::TempDir dir;
  const std::string refused = "rows: xl/worksheets/sheet1.xml: the sheet's cells take more than 256 MiB";
  // Twenty cells naming one 15 MB shared string: each would be a copy of its own.
  std::string naming;
  for (int r = 1; r <= 20; ++r) naming += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
  ASSERT_TRUE(qv::test::WriteZip(dir.File("shared.xlsx"),
                                 qv::test::MinimalParts(naming, "<si><t>" + std::string(15u << 20, 'x') + "</t></si>")));
  // One value at column XFD in each of 600 rows: every row padded with 16,383 empty places.
  std::string sparse;
  for (int r = 1; r <= 600; ++r) sparse += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
  ASSERT_TRUE(qv::test::WriteZip(dir.File("sparse.xlsx"), qv::test::MinimalParts(sparse)));
  for (const char* name : {"shared.xlsx", "sparse.xlsx"}) {
    auto rows = ReadFile(dir.File(name).string());
    ASSERT_FALSE(rows.ok()) << name;
    EXPECT_EQ(rows.error_text(), refused) << name;
  }
  // The same shapes, smaller, are read whole.
  std::string few;
  for (int r = 1; r <= 3; ++r) few += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
  ASSERT_TRUE(qv::test::WriteZip(dir.File("few.xlsx"), qv::test::MinimalParts(few, "<si><t>" + std::string(1u << 20, 'y') + "</t></si>")));
  auto rows = ReadFile(dir.File("few.xlsx").string());
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[2].size(), 16384u);
  EXPECT_EQ((*rows)[2].back().size(), 1u << 20);
}

TEST(ZipArchive, OpensOnlyRegularFilesAndNeverWaitsOnAFifo) {
  qv::test::TempDir dir;
  const std::string fifo = dir.File("pipe.xlsx").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null"), dir.path().string()}) {
    auto archive = ZipArchive::OpenFile(path);
    ASSERT_FALSE(archive.ok()) << path;
    EXPECT_EQ(archive.error_text(), "open " + path + ": not a regular file");
  }
  ASSERT_TRUE(qv::test::WriteZip(dir.File("small.xlsx"), qv::test::MinimalParts("<row/>")));
  EXPECT_TRUE(ZipArchive::OpenFile(dir.File("small.xlsx").string()).ok());
}

// `depth` elements, each inside the one before.
std::string Nested(int depth) {
  std::string text;
  for (int k = 0; k < depth; ++k) text += "<n>";
  for (int k = 0; k < depth; ++k) text += "</n>";
  return text;
}

// A minimal workbook with a styles part.
qv::test::Parts WithStyles(qv::test::Parts parts, const std::string& styles) {
  std::string& rels = parts["xl/_rels/workbook.xml.rels"];
  rels.insert(rels.rfind("</Relationships>"),
              R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)");
  parts["xl/styles.xml"] = styles;
  return parts;
}

// Nesting up to the bound is read in every part.
TEST(XlsxReader, ReadsNestingUpToTheBoundInEveryPart) {
  const std::string deep = Nested(250);
  auto parts = WithStyles(qv::test::MinimalParts(R"(<row r="1"><c t="s"><v>0</v></c></row>)" + deep,
                                                 "<si><t>a</t></si>" + deep),
                          "<styleSheet>" + deep + "</styleSheet>");
  parts["xl/workbook.xml"].insert(parts["xl/workbook.xml"].find("<sheets>"), deep);
  std::string& rels = parts["xl/_rels/workbook.xml.rels"];
  rels.insert(rels.find("<Relationship "), deep);
  qv::test::TempDir dir;
  ASSERT_TRUE(qv::test::WriteZip(dir.File("nested.xlsx"), parts));
  auto rows = ReadFile(dir.File("nested.xlsx").string());
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  EXPECT_EQ(*rows, (Rows{{"a"}}));
}

TEST(XlsxReader, RefusesHostileWorkbooks) {
  const std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">]>)";
  std::vector<HostileCase> cases;
  {
    auto parts = qv::test::MinimalParts("");
    parts["xl/workbook.xml"] = laughs + R"(<workbook><sheets/></workbook>)";
    cases.push_back({"entities in the workbook part", parts, "open: xl/workbook.xml: XML with a DOCTYPE is refused"});
  }
  {
    auto parts = qv::test::MinimalParts("");
    parts["xl/worksheets/sheet1.xml"] = laughs + R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>&lol2;</t></is></c></row></sheetData></worksheet>)";
    cases.push_back({"entities in the sheet", parts, "rows: xl/worksheets/sheet1.xml: XML with a DOCTYPE"});
  }
  {
    auto parts = qv::test::MinimalParts(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)", "<si><t>a</t></si>");
    parts["xl/sharedStrings.xml"] = laughs + "<sst><si><t>&lol2;</t></si></sst>";
    cases.push_back({"entities in the shared strings", parts, "rows: xl/sharedStrings.xml: XML with a DOCTYPE"});
  }
  cases.push_back({"a column past XFD", qv::test::MinimalParts(R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)"),
                   "rows: xl/worksheets/sheet1.xml: bad cell reference \"XFE1\""});
  cases.push_back({"a row past 1048576", qv::test::MinimalParts(R"(<row r="1048577"><c><v>1</v></c></row>)"),
                   "rows: xl/worksheets/sheet1.xml: row number 1048577 out of range"});
  cases.push_back({"a cell reference of another row",
                   qv::test::MinimalParts(R"(<row r="2"><c r="A900000"><v>1</v></c></row>)"),
                   "rows: xl/worksheets/sheet1.xml: bad cell reference"});
  cases.push_back({"rows going back", qv::test::MinimalParts(R"(<row r="5"><c><v>1</v></c></row><row r="2"/>)"),
                   "rows: xl/worksheets/sheet1.xml: row 2 comes after row 5"});
  cases.push_back({"a shared string index out of range",
                   qv::test::MinimalParts(R"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)", "<si><t>only</t></si>"),
                   "rows: xl/worksheets/sheet1.xml: shared string index 1 out of range"});
  cases.push_back({"an undefined entity", qv::test::MinimalParts(R"(<row r="1"><c t="str"><v>&bogus;</v></c></row>)"),
                   "rows: xl/worksheets/sheet1.xml: XML text has a bad entity"});
  cases.push_back({"a sheet cut in the middle of a tag", qv::test::MinimalParts(R"(<row r="1"><c r="A1)"),
                   "rows: xl/worksheets/sheet1.xml: XML document ends inside a tag"});
  // Nesting and memory in every part, the small ones read whole included: a few kilobytes of nesting or
  // attributes must not cost gigabytes before they are refused.
  const std::string deep = Nested(300);
  const std::string too_deep = "elements nested more than 256 deep";
  {
    auto parts = qv::test::MinimalParts("");
    parts["xl/workbook.xml"].insert(parts["xl/workbook.xml"].find("<sheets>"), deep);
    cases.push_back({"nesting in the workbook part", parts, "open: xl/workbook.xml: " + too_deep});
  }
  {
    auto parts = qv::test::MinimalParts("");
    std::string& rels = parts["xl/_rels/workbook.xml.rels"];
    rels.insert(rels.find("<Relationship "), deep);
    cases.push_back({"nesting in the relationships", parts, "open: xl/_rels/workbook.xml.rels: " + too_deep});
  }
  cases.push_back({"nesting in the styles", WithStyles(qv::test::MinimalParts(""), "<styleSheet>" + deep + "</styleSheet>"),
                   "open: xl/styles.xml: " + too_deep});
  cases.push_back({"nesting in the shared strings",
                   qv::test::MinimalParts(R"(<row r="1"><c t="s"><v>0</v></c></row>)", "<si><t>a</t></si>" + deep),
                   "rows: xl/sharedStrings.xml: " + too_deep});
  cases.push_back({"nesting in the sheet", qv::test::MinimalParts(deep), "rows: xl/worksheets/sheet1.xml: " + too_deep});
  {
    // 18 MB of distinct attribute names on one element: expat keeps each name, the element holds them all.
    std::string flood = "<fileVersion";
    for (int k = 0; k < 1500000; ++k) flood += " a" + std::to_string(k) + "=\"\"";
    flood += "/>";
    auto parts = qv::test::MinimalParts("");
    parts["xl/workbook.xml"].insert(parts["xl/workbook.xml"].find("<sheets>"), flood);
    cases.push_back({"attributes beyond what expat may take", parts, "open: xl/workbook.xml: takes more than"});
  }
  {
    // 3 MB of styles naming 10,000 number formats of 250 characters, each compiled into 250 parts.
    std::string formats = "<numFmts>", xfs = "<cellXfs>";
    std::string code;
    for (int k = 0; k < 125; ++k) code += "0 ";
    for (int id = 164; id < 10164; ++id) {
      formats += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + code + "\"/>";
      xfs += "<xf numFmtId=\"" + std::to_string(id) + "\"/>";
    }
    cases.push_back({"number formats beyond what the styles may keep",
                     WithStyles(qv::test::MinimalParts(""), "<styleSheet>" + formats + "</numFmts>" + xfs + "</cellXfs></styleSheet>"),
                     "open: xl/styles.xml: the workbook's relationships, sheets and styles take more than 64 MiB"});
  }
  {
    // 15 MB of empty shared strings: five bytes of XML each, a place of 32 bytes each.
    std::string empty_items;
    for (int k = 0; k < 3000000; ++k) empty_items += "<si/>";
    cases.push_back({"shared strings taking many times their XML",
                     qv::test::MinimalParts(R"(<row r="1"><c t="s"><v>0</v></c></row>)", empty_items),
                     "rows: xl/sharedStrings.xml: the shared strings take more than 4 times their XML"});
  }
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    qv::test::TempDir dir;
    const auto path = dir.File("hostile.xlsx");
    ASSERT_TRUE(qv::test::WriteZip(path, c.parts));
    auto rows = ReadFile(path.string());
    if (rows.ok()) {
      ADD_FAILURE() << "read, not refused";
      continue;
    }
    EXPECT_EQ(rows.error_text().rfind(c.expected_prefix, 0), 0u) << rows.error_text();
  }
}

TEST(XlsxReader, RefusesTruncatedAndCorruptArchives) {
  std::ifstream in(Fixture("openpyxl_mixed.xlsx"), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string bytes = buffer.str();
  qv::test::TempDir dir;
  {
    std::ofstream(dir.File("truncated.xlsx"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    auto rows = ReadFile(dir.File("truncated.xlsx").string());
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error_text().rfind("open: ", 0), 0u) << rows.error_text();
  }
  {
    // Damage the compressed bytes of every part but leave the directory intact.
    std::string damaged = bytes;
    for (size_t i = 100; i < damaged.size() / 2; i += 7) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    std::ofstream(dir.File("corrupt.xlsx"), std::ios::binary) << damaged;
    auto rows = ReadFile(dir.File("corrupt.xlsx").string());
    EXPECT_FALSE(rows.ok());
  }
  {
    std::ofstream(dir.File("text.xlsx")) << "just text";
    auto rows = ReadFile(dir.File("text.xlsx").string());
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error_text().rfind("open: ", 0), 0u) << rows.error_text();
  }
}

TEST(ZipArchive, CapsWhatIsInflated) {
  // One part of 20 MiB of blanks stored in about 20 KiB: refused by its ratio before anything is inflated.
  qv::test::TempDir dir;
  auto parts = qv::test::MinimalParts("");
  parts["xl/worksheets/sheet1.xml"] = std::string(20u << 20, ' ');
  ASSERT_TRUE(qv::test::WriteZip(dir.File("bomb.xlsx"), parts));
  auto rows = ReadFile(dir.File("bomb.xlsx").string());
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error_text(), "rows: xl/worksheets/sheet1.xml: zip: part xl/worksheets/sheet1.xml has a suspicious compression ratio");

  // The total over all parts read is capped too.
  ASSERT_TRUE(qv::test::WriteZip(dir.File("small.xlsx"), qv::test::MinimalParts("<row/>")));
  ArchiveLimits limits;
  limits.max_total_inflated = 300;
  auto archive = ZipArchive::OpenFile(dir.File("small.xlsx").string(), limits);
  ASSERT_TRUE(archive.ok()) << archive.error_text();
  EXPECT_TRUE((*archive)->ReadAll("xl/workbook.xml", 1000).ok());
  auto second = (*archive)->ReadAll("xl/worksheets/sheet1.xml", 1000);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error_text(), "zip: part xl/worksheets/sheet1.xml inflates past the allowed size");
  limits.max_entries = 2;
  EXPECT_FALSE(ZipArchive::OpenFile(dir.File("small.xlsx").string(), limits).ok());
}

// The ratio limit (500:1 above 16 MiB) is met from both sides: a part just under it is read, one just
// over it refused. The parts are random bytes (which do not compress) followed by blanks (which nearly
// vanish), in proportions worked out from what the blanks alone compress to; the ratios are measured.
TEST(ZipArchive, RefusesARatioJustOverTheLimitAndReadsOneJustUnder) {
  const ArchiveLimits defaults;
  ASSERT_EQ(defaults.max_ratio, 500u);
  qv::test::TempDir dir;
  const std::string blanks(size_t{20} << 20, ' ');
  auto write_part = [&](const std::string& name, const std::string& data, zip_uint64_t& size, zip_uint64_t& stored) {
    const auto path = dir.File(name);
    ASSERT_TRUE(qv::test::WriteZip(path, {{"part.bin", data}}));
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(archive, "part.bin", 0, &stat), 0);
    size = stat.size;
    stored = stat.comp_size;
    zip_discard(archive);
  };
  zip_uint64_t size = 0, blanks_stored = 0;
  write_part("blanks.xlsx", blanks, size, blanks_stored);
  std::mt19937 random(17);
  for (const double target : {495.0, 505.0}) {
    SCOPED_TRACE(target);
    // (noise + blanks) / (noise × cost + blanks_stored) = target, where cost, the stored bytes per byte of
    // noise, is a little over 1 and learnt from the first try.
    double cost = 1.0;
    const std::string name = "ratio" + std::to_string(static_cast<int>(target)) + ".xlsx";
    std::string data;
    zip_uint64_t stored = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const size_t noise_size = static_cast<size_t>((blanks.size() - target * blanks_stored) / (target * cost - 1));
      data.assign(noise_size, '\0');
      for (char& c : data) c = static_cast<char>(random() & 0xFF);
      data += blanks;
      write_part(name, data, size, stored);
      cost = static_cast<double>(stored - blanks_stored) / static_cast<double>(noise_size);
    }
    const uint64_t ratio = size / stored;
    auto archive = ZipArchive::OpenFile(dir.File(name).string());
    ASSERT_TRUE(archive.ok()) << archive.error_text();
    auto read = (*archive)->ReadAll("part.bin", uint64_t{64} << 20);
    if (target < 500) {
      ASSERT_GE(ratio, 480u);
      ASSERT_LE(ratio, 500u);
      ASSERT_TRUE(read.ok()) << read.error_text() << " at " << ratio << ":1";
      EXPECT_EQ(read->size(), data.size());
    } else {
      ASSERT_GT(ratio, 500u);
      ASSERT_LE(ratio, 520u);
      ASSERT_FALSE(read.ok()) << "read at " << ratio << ":1";
      EXPECT_EQ(read.error_text(), "zip: part part.bin has a suspicious compression ratio");
    }
  }
}

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PutLittle(std::string& out, uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(value >> (8 * k) & 0xFF));
}

// A stored (uncompressed) ZIP made byte by byte, for a layout no ZIP writer makes: with `first_covers_rest`
// the first entry's data runs on over every later entry, header and data, as in a non-recursive zip bomb,
// while each entry on its own stays consistent with its local header.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& files, bool first_covers_rest) {
  std::string out;
  std::vector<uint64_t> offsets;
  std::vector<std::string> contents;
  for (const auto& [name, data] : files) {
    offsets.push_back(out.size());
    contents.push_back(data);
    out += std::string("PK\x03\x04", 4);
    PutLittle(out, 20, 2);                 // version needed
    PutLittle(out, 0, 2);                  // flags
    PutLittle(out, 0, 2);                  // stored
    PutLittle(out, 0, 4);                  // time and date
    PutLittle(out, 0, 4);                  // crc, set below
    PutLittle(out, data.size(), 4);        // compressed size, set below
    PutLittle(out, data.size(), 4);        // size, set below
    PutLittle(out, name.size(), 2);
    PutLittle(out, 0, 2);
    out += name;
    out += data;
  }
  // Last entry first: the first one's data, when it covers the rest, holds the later headers as finished.
  for (size_t k = files.size(); k-- > 0;) {
    if (k == 0 && first_covers_rest) contents[0] = out.substr(30 + files[0].first.size());
    std::string fields;
    PutLittle(fields, Crc32(contents[k]), 4);
    PutLittle(fields, contents[k].size(), 4);
    PutLittle(fields, contents[k].size(), 4);
    out.replace(offsets[k] + 14, 12, fields);
  }
  const uint64_t directory_offset = out.size();
  for (size_t k = 0; k < files.size(); ++k) {
    out += std::string("PK\x01\x02", 4);
    PutLittle(out, 20, 2);
    PutLittle(out, 20, 2);
    PutLittle(out, 0, 2);
    PutLittle(out, 0, 2);
    PutLittle(out, 0, 4);
    PutLittle(out, Crc32(contents[k]), 4);
    PutLittle(out, contents[k].size(), 4);
    PutLittle(out, contents[k].size(), 4);
    PutLittle(out, files[k].first.size(), 2);
    PutLittle(out, 0, 2);   // extra
    PutLittle(out, 0, 2);   // comment
    PutLittle(out, 0, 2);   // disk
    PutLittle(out, 0, 2);   // internal attributes
    PutLittle(out, 0, 4);   // external attributes
    PutLittle(out, offsets[k], 4);
    out += files[k].first;
  }
  const uint64_t directory_size = out.size() - directory_offset;
  out += std::string("PK\x05\x06", 4);
  PutLittle(out, 0, 4);
  PutLittle(out, files.size(), 2);
  PutLittle(out, files.size(), 2);
  PutLittle(out, directory_size, 4);
  PutLittle(out, directory_offset, 4);
  PutLittle(out, 0, 2);
  return out;
}

TEST(ZipArchive, TwoPartsOfOneNameAreNamedAsTheFault) {
  const std::string bytes = StoredZip({{"xl/workbook.xml", "<a/>"}, {"xl/workbook.xml", "<b/>"}}, false);
  qv::test::TempDir dir;
  std::ofstream(dir.File("twice.xlsx"), std::ios::binary) << bytes;
  const std::string path = dir.File("twice.xlsx").string();
  auto from_file = ZipArchive::OpenFile(path);
  ASSERT_FALSE(from_file.ok());
  EXPECT_EQ(from_file.error_text(), "open " + path + ": the workbook holds two parts of the same name");
  auto from_memory = ZipArchive::OpenMemory(bytes);
  ASSERT_FALSE(from_memory.ok());
  EXPECT_EQ(from_memory.error_text(), "the workbook holds two parts of the same name");
}

TEST(ZipArchive, RefusesEntriesThatOverlap) {
  const std::vector<std::pair<std::string, std::string>> files = {{"a.xml", "<a/>"}, {"b.xml", "<b>bee</b>"}};
  qv::test::TempDir dir;
  for (bool overlap : {false, true}) {
    SCOPED_TRACE(overlap ? "overlapping" : "apart");
    const std::string bytes = StoredZip(files, overlap);
    std::ofstream(dir.File("stored.zip"), std::ios::binary) << bytes;
    auto from_file = ZipArchive::OpenFile(dir.File("stored.zip").string());
    auto from_memory = ZipArchive::OpenMemory(bytes);
    if (overlap) {
      ASSERT_FALSE(from_file.ok());
      EXPECT_EQ(from_file.error_text(), "zip: entries overlap (a zip bomb)");
      ASSERT_FALSE(from_memory.ok());
      EXPECT_EQ(from_memory.error_text(), "zip: entries overlap (a zip bomb)");
    } else {
      ASSERT_TRUE(from_file.ok()) << from_file.error_text();
      ASSERT_TRUE(from_memory.ok()) << from_memory.error_text();
      auto b = (*from_file)->ReadAll("b.xml", 100);
      ASSERT_TRUE(b.ok()) << b.error_text();
      EXPECT_EQ(*b, "<b>bee</b>");
    }
  }
}

// Records every event as text, so two ways of feeding the same document can be compared.
struct RecordingHandler {
  std::string events;
  Status OnStart(std::string_view name, const std::vector<XmlAttribute>& attributes, bool self_closing) {
    events += "<" + std::string(name);
    for (const XmlAttribute& a : attributes) events += " " + std::string(a.name) + "=" + std::string(a.value);
    events += self_closing ? "/>" : ">";
    return Ok();
  }
  Status OnEnd(std::string_view name) {
    events += "</" + std::string(name) + ">";
    return Ok();
  }
  Status OnText(std::string_view text) {
    events += "[" + std::string(text) + "]";
    return Ok();
  }
  bool WantsText() const { return true; }
};

TEST(XmlScanner, ChunkBoundariesDoNotChangeWhatIsRead) {
  const std::string xml =
      "<?xml version=\"1.0\"?><!-- a > b --><x:root a='1&gt;0' b=\"q&quot;\"><c r=\"A1\">a&amp;b&#233;&#x41;</c>"
      "<v><![CDATA[<raw>]]></v><e/>\r\ntail</x:root>";
  RecordingHandler whole;
  XmlScanner<RecordingHandler> whole_scanner(whole);
  ASSERT_TRUE(whole_scanner.Feed(xml).ok());
  ASSERT_TRUE(whole_scanner.Finish().ok());
  EXPECT_EQ(whole.events,
            "<root a=1>0 b=q\"><c r=A1>[a&b\xC3\xA9" "A]</c><v>[<raw>]</v><e/></e>[\ntail]</root>");

  RecordingHandler bytewise;
  XmlScanner<RecordingHandler> byte_scanner(bytewise);
  for (char c : xml) ASSERT_TRUE(byte_scanner.Feed(std::string_view(&c, 1)).ok());
  ASSERT_TRUE(byte_scanner.Finish().ok());
  EXPECT_EQ(bytewise.events, whole.events);
}


struct SheetCase {
  const char* what;
  const char* xml;       // the content of sheetData
  Rows rows;             // rows produced, by sheet row number from 1
  const char* error;     // the error instead, or null
};

// Reads a sheetData body with the shared strings {"a", "b"} and no styles, fed in chunks of `chunk` bytes.
ErrorOr<Rows> ScanSheetData(const std::string& body, size_t chunk) {
  const std::string xml = "<worksheet><sheetData>" + body + "</sheetData></worksheet>";
  Rows rows;
  Status status = ScanSheetXml(xml, {"a", "b"}, chunk, [&](int64_t number, std::vector<std::string>& cells) {
    rows.resize(static_cast<size_t>(number - 1));
    rows.push_back(cells);
    return Ok();
  });
  if (!status.ok()) return status.error();
  return rows;
}

// Common cells are read whole in one step, any other cell tag by tag; a cell cut by a chunk boundary
// always goes the second way. Every form must read the same either way.
TEST(SheetScanner, EveryCellFormReadsTheSameWholeOrCutIntoPieces) {
  const std::vector<SheetCase> cases = {
      {"types", R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1"><v>42</v></c><c r="C1" t="b"><v>1</v></c>)"
                R"(<c r="D1" t="e"><v>#N/A</v></c><c r="E1" t="str"><v>x</v></c><c r="F1" t="b"><v>0</v></c></row>)",
       {{"b", "42", "TRUE", "#N/A", "x", "FALSE"}}, nullptr},
      {"empty and self-closing cells", R"(<row r="1"><c r="A1"/><c r="B1"></c><c r="C1" s="3"><v>7</v></c><c r="D1" s="2"/></row>)",
       {{"", "", "7"}}, nullptr},
      {"no references", R"(<row><c><v>1</v></c><c t="s"><v>0</v></c></row><row><c r="B2"><v>2</v></c></row>)",
       {{"1", "a"}, {"", "2"}}, nullptr},
      {"attributes in any order, other attributes, spaces, single quotes",
       R"(<row r="1"><c t="s" r="B1" cm="1"><v>0</v></c><c  r="C1"  ><v>3</v></c><c r='D1' t='s'><v>1</v></c>)"
       R"(<c r="E1" vm="2" s="0"><v>4</v></c></row>)",
       {{"", "a", "3", "b", "4"}}, nullptr},
      {"odd attribute values and an attribute after the usual ones",
       R"(<row r="1"><c r="A1" s="" t="s"><v>0</v></c><c r="B1" s="x"><v>5</v></c><c r="C1" t="&#115;"><v>1</v></c>)"
       R"(<c r="D1" s="0" t="s" cm="1"><v>0</v></c><c r="E1" s="12345678901234567890"><v>6</v></c><c r="F1" t="inlineStr"/></row>)",
       {{"a", "5", "b", "a", "6"}}, nullptr},
      {"namespace prefixes", R"(<x:row r="1"><x:c r="A1" x:t="s" t="s"><x:v>1</x:v></x:c></x:row>)", {{"b"}}, nullptr},
      {"formulas, inline strings, entities, CDATA",
       R"(<row r="1"><c r="A1"><f>1+1</f><v>2</v></c><c r="B1" t="inlineStr"><is><t>i&lt;n</t></is></c>)"
       R"(<c r="C1" t="str"><v>&amp;x</v></c><c r="D1" t="str"><v><![CDATA[<y>]]></v></c><c r="E1" t="inlineStr"><v>5</v></c></row>)",
       {{"2", "i<n", "&x", "<y>"}}, nullptr},
      {"numbers General shows as written and others",
       R"(<row r="1"><c r="A1"><v>0.30000000000000004</v></c><c r="B1"><v>1E3</v></c><c r="C1"><v>-0</v></c>)"
       R"(<c r="D1"><v>007</v></c><c r="E1"><v>-12.5</v></c><c r="F1"><v>1e-12</v></c><c r="G1"><v>n/a</v></c></row>)",
       {{"0.3", "1000", "0", "7", "-12.5", "1E-12", "n/a"}}, nullptr},
      {"ISO dates, and a text of type d that is no date",
       R"(<row r="1"><c r="A1" t="d"><v>2024-03-05T18:00:00</v></c><c r="B1" t="d"><v>soon</v></c><c r="C1" t="d"/></row>)",
       {{"45356.75", "soon"}}, nullptr},
      {"a value with a line end", "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>x\r\ny</v></c></row>", {{"x\ny"}}, nullptr},
      {"a cell left open ends with its row", R"(<row r="1"><c r="A1"><v>1</v><c r="B1"><v>2</v></c></c></row>)",
       {{"", "2"}}, nullptr},
      {"a reference to another row", R"(<row r="1"><c r="A2"><v>1</v></c></row>)", {}, "bad cell reference \"A2\""},
      {"a reference past XFD", R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)", {}, "bad cell reference \"XFE1\""},
      {"a reference without a row", R"(<row r="1"><c r="AB"><v>1</v></c></row>)", {}, "bad cell reference \"AB\""},
      {"a shared-string index out of range", R"(<row r="1"><c r="A1" t="s"><v>2</v></c></row>)", {},
       "shared string index 2 out of range"},
      {"a cell outside a row", R"(<c r="A1"><v>1</v></c>)", {}, "cell outside a row"},
      {"lower-case references", R"(<row r="1"><c r="b1"><v>1</v></c><c r="c1" t="s"><v>0</v></c></row>)",
       {{"", "1", "a"}}, nullptr},
      {"characters of two to four bytes",
       "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>\u20ac\u20bd\U0001F600</t></is></c><c r=\"B1\" t=\"str\"><v>\u00e9</v></c></row>",
       {{"\u20ac\u20bd\U0001F600", "\u00e9"}}, nullptr},
      {"rows numbered 0 follow the row before", R"(<row r="0"><c r="A1"><v>1</v></c></row><row r="0"><c><v>2</v></c></row>)",
       {{"1"}, {"2"}}, nullptr},
      {"a row that repeats", R"(<row r="1"><c><v>1</v></c></row><row r="1"/>)", {}, "row 1 appears twice"},
      {"a byte that breaks UTF-8", "<row r=\"1\"><c t=\"str\"><v>a\xFF" "b</v></c></row>", {}, "not UTF-8 at byte 48"},
  };
  for (const SheetCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t chunk : {size_t{1} << 20, size_t{1}, size_t{7}, size_t{29}}) {
      SCOPED_TRACE(chunk);
      auto rows = ScanSheetData(c.xml, chunk);
      if (c.error) {
        ASSERT_FALSE(rows.ok());
        EXPECT_EQ(rows.error_text(), c.error);
      } else {
        ASSERT_TRUE(rows.ok()) << rows.error_text();
        EXPECT_EQ(*rows, c.rows);
      }
    }
  }
}

// ---- The tokenizer against expat, on generated documents -------------------------------------------------

// A random well-formed document with what a part may hold: prefixed names, attributes in either quote with
// entities and character references, text with line ends and entities, CDATA, comments, processing
// instructions, self-closing and empty elements, white space inside tags.
class DocumentMaker {
 public:
  explicit DocumentMaker(uint32_t seed) : random_(seed) {}

  std::string Make() {
    std::string out = Pick(2) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : "";
    Element(out, 0);
    return out;
  }

 private:
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::string Name() {
    static const char* const names[] = {"c", "v", "row", "sheetData", "t", "si", "is", "rPh", "f", "x"};
    std::string name = names[Pick(10)];
    return Pick(4) == 0 ? "p:" + name : name;
  }

  std::string Text(bool in_attribute) {
    static const char* const pieces[] = {"a",      "12",    " ",     "&amp;", "&lt;",   "&gt;", "&quot;",
                                         "&apos;", "&#233;", "&#x1F600;", "caf\xC3\xA9", "x>y", "]]"};
    std::string text;
    for (size_t k = Pick(6); k > 0; --k) text += pieces[Pick(13)];
    if (!in_attribute && Pick(5) == 0) text += Pick(2) ? "\r\n" : "\n";
    return text;
  }

  void Element(std::string& out, int depth) {
    const std::string name = Name();
    out += "<" + name;
    const size_t attributes = Pick(4);
    for (size_t k = 0; k < attributes; ++k) {
      const char quote = Pick(2) ? '"' : '\'';
      std::string value = Text(true);
      // A value may hold the other quote unescaped, never its own.
      for (char& ch : value)
        if (ch == quote) ch = 'q';
      out += std::string(Pick(3) == 0 ? "  " : " ") + (k == 0 && Pick(3) == 0 ? "r:" : "") + "a" +
             std::to_string(k) + (Pick(4) == 0 ? " = " : "=") + quote + value + quote;
    }
    if (Pick(5) == 0) out += " ";
    if (depth > 4 || Pick(4) == 0) {
      out += "/>";
      return;
    }
    out += ">";
    for (size_t k = Pick(5); k > 0; --k) {
      switch (Pick(6)) {
        case 0: out += Text(false); break;
        case 1: out += "<![CDATA[" + std::string(Pick(2) ? "<raw & ]>" : "") + "]]>"; break;
        case 2: out += "<!-- note > -->"; break;
        case 3: out += "<?pi data?>"; break;
        default: Element(out, depth + 1); break;
      }
    }
    out += "</" + name + (Pick(5) == 0 ? " >" : ">");
  }

  std::mt19937 random_;
};

// Expat's view of a document in the recording handler's notation, character data joined between tags.
std::string ExpatEvents(const std::string& xml) {
  struct State {
    std::string events;
    std::string text;
    void Flush() {
      if (!text.empty()) events += "[" + text + "]";
      text.clear();
    }
  } state;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** atts) {
        auto* s = static_cast<State*>(data);
        s->Flush();
        s->events += "<" + std::string(LocalName(name));
        for (int i = 0; atts[i]; i += 2) s->events += " " + std::string(LocalName(atts[i])) + "=" + atts[i + 1];
        s->events += ">";
      },
      [](void* data, const XML_Char* name) {
        auto* s = static_cast<State*>(data);
        s->Flush();
        s->events += "</" + std::string(LocalName(name)) + ">";
      });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int size) {
    static_cast<State*>(data)->text.append(text, static_cast<size_t>(size));
  });
  const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  state.Flush();
  return ok ? state.events : "expat refused: " + xml;
}

// Our tokenizer's view, in chunks of random sizes; texts next to each other are joined as expat's are.
std::string ScannerEvents(const std::string& xml, std::mt19937& random) {
  struct Joining {
    std::string events;
    std::string text;
    void Flush() {
      if (!text.empty()) events += "[" + text + "]";
      text.clear();
    }
    Status OnStart(std::string_view name, const std::vector<XmlAttribute>& attributes, bool) {
      Flush();
      events += "<" + std::string(name);
      for (const XmlAttribute& a : attributes) events += " " + std::string(a.name) + "=" + std::string(a.value);
      events += ">";
      return Ok();
    }
    Status OnEnd(std::string_view name) {
      Flush();
      events += "</" + std::string(name) + ">";
      return Ok();
    }
    Status OnText(std::string_view t) {
      text.append(t);
      return Ok();
    }
    bool WantsText() const { return true; }
  } handler;
  XmlScanner<Joining> scanner(handler);
  std::uniform_int_distribution<size_t> size(1, 64);
  for (size_t at = 0; at < xml.size();) {
    const size_t n = std::min(size(random), xml.size() - at);
    Status status = scanner.Feed(std::string_view(xml).substr(at, n));
    if (!status.ok()) return "scanner refused: " + status.error_text();
    at += n;
  }
  Status status = scanner.Finish();
  if (!status.ok()) return "scanner refused: " + status.error_text();
  handler.Flush();
  return handler.events;
}

TEST(XmlScanner, ReadsGeneratedDocumentsAsExpatDoes) {
  std::mt19937 chunks(7);
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    const std::string xml = DocumentMaker(seed).Make();
    const std::string expected = ExpatEvents(xml);
    ASSERT_EQ(expected.rfind("expat refused", 0), std::string::npos) << expected;
    ASSERT_EQ(ScannerEvents(xml, chunks), expected) << "seed " << seed << ": " << xml;
  }
}

}  // namespace
}  // namespace qv::xlsx
