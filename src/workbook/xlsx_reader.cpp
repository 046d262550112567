/*
 * Opens a workbook package and hands the rows of a sheet to a callback as displayed texts. Opening
 * parses the small parts with expat: relationships lead to the workbook part, which gives the
 * sheet list and date system, and to the styles, which give one number format per cell style.
 * Shared strings wait for the first row read; the sheet itself is then streamed through a
 * SheetScanner that borrows these lists. ReadRows builds on ReadEachRow, which fills row gaps on
 * top of ForEachRow.
 */
#include "workbook/xlsx_reader.h"

#include <expat.h>

#include <map>

#include "platform/ascii.h"
#include "workbook/xml_scanner.h"

namespace qv::xlsx {
namespace {

// Byte limits given to the archive for one part: 64 MiB for parts held whole in memory, 512 MiB
// for shared strings and 4 GiB for a sheet, both streamed. The first also keeps a part's size
// within the int that XML_Parse takes. The 64-bit type matters, since 4 << 30 does not fit in 32
// bits.
constexpr uint64_t kMaxSmallPart = uint64_t{64} << 20;
constexpr uint64_t kMaxSharedStrings = uint64_t{512} << 20;
constexpr uint64_t kMaxSheet = uint64_t{4} << 30;

// The size test must come first: with a longer tail the unsigned subtraction would wrap and substr
// would throw.
bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// ---- Small parts through expat --------------------------------------------------------------------------

using Attributes = std::map<std::string, std::string>;  // local names; a prefixed name keeps "prefix:"
using StartHandler = std::function<void(std::string_view local_name, const Attributes&)>;

// What the expat callbacks share, reached through the parser's user data. It lives on
// ParseSmallXml's stack and borrows the handler, so neither may be used after that call.
struct ExpatState {
  XML_Parser parser;
  const StartHandler* on_start;
  std::string error;
};

// Keeps the first reason, as expat may still deliver a callback after a stop. XML_FALSE makes the
// stop final, so XML_Parse returns an error.
void StopWith(ExpatState* state, const char* why) {
  if (state->error.empty()) state->error = why;
  XML_StopParser(state->parser, XML_FALSE);
}

// Expat passes names and values alternately in one null-terminated array, hence the step of two.
// Element names lose their prefix, so handlers compare local names such as "sheet".
void XMLCALL OnExpatStart(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* state = static_cast<ExpatState*>(data);
  Attributes attributes;
  for (int i = 0; atts[i] && atts[i + 1]; i += 2) {
    std::string_view key(atts[i]);
    // A prefixed attribute (r:id) is kept as ":id" so it cannot be confused with a plain "id".
    if (key.find(':') != std::string_view::npos) attributes[":" + std::string(LocalName(key))] = atts[i + 1];
    else attributes[std::string(key)] = atts[i + 1];
  }
  (*state->on_start)(LocalName(name), attributes);
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  StopWith(static_cast<ExpatState*>(data), "XML with a DOCTYPE is refused");
}

void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
  StopWith(static_cast<ExpatState*>(data), "XML with entity declarations is refused");
}

// Parses a whole part in one call and reports start tags only, so handlers see neither text nor
// end tags. Refusing DOCTYPE and entity declarations keeps entity expansion out of these parts.
Status ParseSmallXml(std::string_view part, std::string_view text, const StartHandler& on_start) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return Error{"out of memory"};
  ExpatState state{parser, &on_start, {}};
  XML_SetUserData(parser, &state);
  XML_SetStartElementHandler(parser, OnExpatStart);
  XML_SetStartDoctypeDeclHandler(parser, OnDoctype);
  XML_SetEntityDeclHandler(parser, OnEntityDecl);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
  // Our own reason wins over expat's, which after StopWith would only say that parsing was
  // aborted. It is copied out so the parser can be freed on one path before returning.
  std::string why = state.error;
  if (status != XML_STATUS_OK && why.empty()) why = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  if (status != XML_STATUS_OK || !why.empty()) return Error{std::string(part) + ": " + why};
  return Ok();
}

// Resolves a relationship target against the folder of the part that holds the relationship.
std::string ResolveTarget(std::string_view source_folder, std::string_view target) {
  // A leading slash means the target counts from the package root. From folder "xl/",
  // "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml", while "/xl/styles.xml" gives
  // "xl/styles.xml".
  std::string joined = !target.empty() && target[0] == '/' ? std::string(target.substr(1))
                                                           : std::string(source_folder) + std::string(target);
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string segment = joined.substr(start, slash - start);
    if (segment == "..") {
      // A ".." removes the folder before it and is dropped at the root, so the result cannot climb
      // out of the package.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

std::string FolderOf(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// The relationships of "xl/workbook.xml" are in "xl/_rels/workbook.xml.rels".
std::string RelsPartOf(std::string_view part) {
  size_t slash = part.rfind('/');
  std::string_view name = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return FolderOf(part) + "_rels/" + std::string(name) + ".rels";
}

struct Relationship {
  std::string type;
  std::string target;  // resolved part name
};

// Maps relationship ids to resolved targets; an empty `source_part` means the package itself.
// Entries lacking an id, type or target are skipped, and a repeated id keeps its last entry.
ErrorOr<std::map<std::string, Relationship>> ReadRelationships(ZipArchive& archive, std::string_view source_part) {
  std::map<std::string, Relationship> rels;
  const std::string rels_part = source_part.empty() ? "_rels/.rels" : RelsPartOf(source_part);
  // A part without relationships is normal, so the result is an empty map and not an error.
  if (!archive.Has(rels_part)) return rels;
  auto text = QV_TRY_VALUE(archive.ReadAll(rels_part, kMaxSmallPart));
  const std::string folder = FolderOf(source_part);
  Status status = ParseSmallXml(rels_part, text, [&](std::string_view name, const Attributes& a) {
    if (name != "Relationship") return;
    auto mode = a.find("TargetMode");
    // External targets point outside the package and name no part that the archive could hold.
    if (mode != a.end() && mode->second == "External") return;
    auto id = a.find("Id"), type = a.find("Type"), target = a.find("Target");
    if (id == a.end() || type == a.end() || target == a.end()) return;
    rels[id->second] = Relationship{type->second, ResolveTarget(folder, target->second)};
  });
  if (!status.ok()) return status.error();
  return rels;
}

// ---- Shared strings through the fast scanner ------------------------------------------------------------

class SharedStringsHandler {
 public:
  explicit SharedStringsHandler(std::vector<std::string>& out) : out_(out) {}
  // Text is switched on only by a <t> inside an item and outside phonetic runs. A self-closing
  // <t/> has no text to collect, so it leaves the state alone.
  Status OnStart(std::string_view name, const std::vector<XmlAttribute>&, bool self_closing) {
    if (name == "si") {
      in_item_ = true;
      current_.clear();
    } else if (name == "rPh") {
      ++phonetic_depth_;
    } else if (name == "t" && in_item_ && phonetic_depth_ == 0 && !self_closing) {
      in_text_ = true;
      // Earlier runs of the item are already in current_, so OnEnd decodes escapes from here on
      // and leaves them untouched.
      text_start_ = current_.size();
    }
    return Ok();
  }
  Status OnEnd(std::string_view name) {
    if (name == "si") {
      // Cells name shared strings by position, so an item is added even when its text is empty;
      // skipping it would shift the later indexes.
      out_.push_back(std::move(current_));
      current_.clear();
      in_item_ = false;
    } else if (name == "rPh") {
      if (phonetic_depth_ > 0) --phonetic_depth_;
    } else if (name == "t" && in_text_) {
      // Each run is escaped on its own, so an escape never spans two runs.
      DecodeEscapes(current_, text_start_);
      in_text_ = false;
    }
    return Ok();
  }
  Status OnText(std::string_view text) {
    current_.append(text);
    return Ok();
  }
  // OnText appends whatever it is given, so this is what tells the scanner to leave out line
  // breaks between tags and phonetic text.
  bool WantsText() const { return in_text_; }

  // The common item, <si><t>plain text</t></si>, whole inside [p, end), in one step; anything else (runs,
  // phonetic text, attributes, entities, line ends) goes the general way.
  Status ReadWholeElement(const char* p, const char* end, const char*& after) {
    // Returning Ok with `after` unset means the shortcut did not apply. The lengths are 7 for the
    // opening tags and 9 for the closing ones: for <si><t>abc</t></si> the text starts at p + 7, q
    // is p + 10 and `after` becomes p + 19.
    if (in_item_ || end - p < 8 || !At(p, "<si><t>")) return Ok();
    const char* q = PlainTextEnd(p + 7, end);
    if (!q || end - q < 9 || !At(q, "</t></si>")) return Ok();
    out_.emplace_back(p + 7, q - p - 7);
    DecodeEscapes(out_.back(), 0);
    after = q + 9;
    return Ok();
  }

 private:
  std::vector<std::string>& out_;
  std::string current_;
  bool in_item_ = false;
  bool in_text_ = false;
  size_t text_start_ = 0;  // where the current <t>'s text begins in current_
  int phonetic_depth_ = 0;
};

// Streams `part` through `scanner` (an XmlScanner or a SheetScanner), naming the part in its errors.
template <typename Scanner>
Status ScanPart(ZipArchive& archive, std::string_view part, uint64_t max_bytes, Scanner& scanner) {
  // Chunks go to the scanner as the archive yields them, so the part is not held whole. Finish
  // comes only after the last chunk went through without error.
  QV_TRY(archive.Stream(part, max_bytes, [&](std::string_view chunk) { return scanner.Feed(chunk); }),
         std::string(part) + ": ");
  QV_TRY(scanner.Finish(), std::string(part) + ": ");
  return Ok();
}

}  // namespace

// A reader is returned only once LoadPackage has succeeded; on failure the unique_ptr frees the
// partly filled one.
ErrorOr<std::unique_ptr<XlsxReader>> XlsxReader::Open(const std::string& path) {
  auto archive = QV_TRY_VALUE(ZipArchive::OpenFile(path));
  std::unique_ptr<XlsxReader> reader(new XlsxReader(std::move(archive)));
  QV_TRY(reader->LoadPackage());
  return reader;
}

ErrorOr<std::unique_ptr<XlsxReader>> XlsxReader::OpenMemory(std::string_view bytes) {
  auto archive = QV_TRY_VALUE(ZipArchive::OpenMemory(bytes));
  std::unique_ptr<XlsxReader> reader(new XlsxReader(std::move(archive)));
  QV_TRY(reader->LoadPackage());
  return reader;
}

// Follows the package from its root relationships to the workbook, then to sheets and styles. The
// order matters: the workbook's relationships must be known before its sheet elements can be
// resolved.
Status XlsxReader::LoadPackage() {
  auto root = QV_TRY_VALUE(ReadRelationships(*archive_, ""));
  std::string workbook_part;
  for (const auto& [id, rel] : root)
    if (EndsWith(rel.type, "/officeDocument")) workbook_part = rel.target;
  // Without a root relationship to follow, the customary part name is tried before giving up.
  if (workbook_part.empty()) workbook_part = "xl/workbook.xml";
  if (!archive_->Has(workbook_part)) return Error{"no workbook part in the package"};

  auto rels = QV_TRY_VALUE(ReadRelationships(*archive_, workbook_part));
  for (const auto& [id, rel] : rels) {
    // Comparing only the end of the type accepts both the transitional and the strict namespace
    // forms.
    if (EndsWith(rel.type, "/sharedStrings")) shared_strings_part_ = rel.target;
    if (EndsWith(rel.type, "/styles")) styles_part_ = rel.target;
  }

  auto workbook = QV_TRY_VALUE(archive_->ReadAll(workbook_part, kMaxSmallPart));
  Status status = ParseSmallXml(workbook_part, workbook, [&](std::string_view name, const Attributes& a) {
    if (name == "workbookPr") {
      auto d = a.find("date1904");
      if (d != a.end() && (d->second == "1" || d->second == "true")) date_system_ = DateSystem::k1904;
    } else if (name == "sheet") {
      auto sheet_name = a.find("name"), rid = a.find(":id");
      if (sheet_name == a.end() || rid == a.end()) return;
      // The sheet element carries just a relationship id, and the part name comes from `rels`. A
      // sheet whose id is unknown is left out, so looking it up later reports that it does not
      // exist.
      auto rel = rels.find(rid->second);
      if (rel == rels.end()) return;
      sheets_.push_back(SheetInfo{sheet_name->second, rel->second.target});
    }
  });
  if (!status.ok()) return status;

  // Styles are optional: cell_formats_ then stays empty and the scanner shows numbers as General.
  if (styles_part_.empty() || !archive_->Has(styles_part_)) return Ok();
  auto styles = QV_TRY_VALUE(archive_->ReadAll(styles_part_, kMaxSmallPart));
  std::map<int64_t, std::string> custom_codes;
  std::vector<int64_t> xf_format_ids;
  // Only start tags arrive, so the end of cellXfs goes unseen; the start of a following section
  // clears this flag instead.
  int in_cell_xfs = 0;
  // cellXfs holds the cell styles; the xf elements of cellStyleXfs must not be counted.
  status = ParseSmallXml(styles_part_, styles, [&](std::string_view name, const Attributes& a) {
    if (name == "numFmt") {
      auto id = a.find("numFmtId"), code = a.find("formatCode");
      if (id != a.end() && code != a.end()) custom_codes[std::atoll(id->second.c_str())] = code->second;
    } else if (name == "cellXfs") {
      in_cell_xfs = 1;
    } else if (name == "cellStyleXfs" || name == "dxfs" || name == "cellStyles") {
      in_cell_xfs = 0;
    } else if (name == "xf" && in_cell_xfs) {
      auto id = a.find("numFmtId");
      // Cells refer to styles by position, so an xf without a format id still takes its place,
      // with id 0.
      xf_format_ids.push_back(id == a.end() ? 0 : std::atoll(id->second.c_str()));
    }
  });
  if (!status.ok()) return status;
  // Each format id is compiled once however many styles use it: ids 0, 14, 0, 14 give two entries
  // in formats_ and four in cell_formats_. Since formats_ holds pointers, its growth does not move
  // the formats that cell_formats_ points to.
  std::map<int64_t, const CompiledFormat*> by_id;
  for (int64_t id : xf_format_ids) {
    auto found = by_id.find(id);
    if (found == by_id.end()) {
      auto custom = custom_codes.find(id);
      // A code defined in the workbook takes precedence over the built-in one of the same id.
      std::string_view code = custom != custom_codes.end() ? std::string_view(custom->second) : BuiltInFormatCode(id);
      formats_.push_back(std::make_unique<CompiledFormat>(CompiledFormat::Compile(code)));
      found = by_id.emplace(id, formats_.back().get()).first;
    }
    cell_formats_.push_back(found->second);
  }
  return Ok();
}

// Called before each sheet read but does its work on the first, so opening a workbook does not pay
// for its texts. A workbook without the part keeps an empty list.
Status XlsxReader::LoadSharedStrings() {
  if (shared_strings_loaded_) return Ok();
  shared_strings_loaded_ = true;
  if (shared_strings_part_.empty() || !archive_->Has(shared_strings_part_)) return Ok();
  SharedStringsHandler handler(shared_strings_);
  XmlScanner<SharedStringsHandler> scanner(handler);
  return ScanPart(*archive_, shared_strings_part_, kMaxSharedStrings, scanner);
}

// The first sheet whose name matches in any ASCII letter case is read. It is looked up before the
// shared strings load, so a wrong name costs little.
Status XlsxReader::ForEachRow(std::string_view sheet_name,
                              const std::function<Status(int64_t, std::vector<std::string>&)>& row) {
  const SheetInfo* sheet = nullptr;
  for (const SheetInfo& s : sheets_)
    if (EqualsIgnoringAsciiCase(s.name, sheet_name)) {
      sheet = &s;
      break;
    }
  if (!sheet) return Error{"sheet " + std::string(sheet_name) + " does not exist"};
  if (!archive_) return Error{"workbook closed"};
  QV_TRY(LoadSharedStrings());
  // The scanner refers to these lists and to `row` without owning them, so the strings must be
  // loaded first and nothing may change them during the scan. It reads one sheet once, hence a new
  // one per call.
  SheetScanner scanner(shared_strings_, cell_formats_, date_system_, row);
  return ScanPart(*archive_, sheet->part, kMaxSheet, scanner);
}

ErrorOr<std::vector<std::vector<std::string>>> XlsxReader::ReadRows(std::string_view sheet_name) {
  std::vector<std::vector<std::string>> rows;
  Status status = ReadEachRow(sheet_name, [&](size_t, std::vector<std::string>& cells) -> Status {
    rows.push_back(std::move(cells));
    // A moved-from vector has unspecified contents, so the scanner gets back one that is surely
    // empty.
    cells = {};
    return Ok();
  });
  if (!status.ok()) return status.error();
  return rows;
}

// Turns row numbers counting from 1, with gaps, into indexes from 0 without gaps. If rows 1 and 4
// hold values, the callback gets index 0, empty lists for 1 and 2, then index 3. `next` is the
// index to hand on next; row numbers must rise, or the unsigned difference from it would wrap.
Status XlsxReader::ReadEachRow(std::string_view sheet_name,
                               const std::function<Status(size_t, std::vector<std::string>&)>& row) {
  size_t next = 0;
  uint64_t cells = 0;
  std::vector<std::string> empty;
  return ForEachRow(sheet_name, [&](int64_t number, std::vector<std::string>& row_cells) -> Status {
    // Rows without values in between become empty lists; none is added after the last row with a value.
    cells += static_cast<uint64_t>(number) - next;
    if (cells > kMaxCellsPerRead) return Error{"the sheet holds too many cells"};
    for (; next + 1 < static_cast<size_t>(number); ++next) {
      // The callback may have changed the list it was given, so it is emptied before each use.
      empty.clear();
      if (Status handed = row(next, empty); !handed.ok()) return handed;
    }
    // Here `next` equals number - 1, and the increment leaves it at the index after this row.
    return row(next++, row_cells);
  });
}

// The shared strings are emptied even when there is no archive to close; otherwise the archive's
// own result is returned, so callers can log a failed close.
Status XlsxReader::Close() {
  shared_strings_.clear();
  if (!archive_) return Ok();
  return archive_->Close();
}

}  // namespace qv::xlsx
