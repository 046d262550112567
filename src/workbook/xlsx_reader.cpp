#include "workbook/xlsx_reader.h"

#include <cstring>
#include <map>

#include "platform/ascii.h"
#include "workbook/small_xml.h"
#include "workbook/xml_scanner.h"

namespace qv::xlsx {
namespace {

constexpr uint64_t kMaxSmallPart = uint64_t{64} << 20;
constexpr uint64_t kMaxSharedStrings = uint64_t{512} << 20;
// Memory the shared strings may take, a place per item and the text of each: four times the XML read so
// far and 16 MiB. Real items take at most twice their XML; empty ones are five bytes of XML and a place
// of 32, so the part's cap alone would let them take gigabytes.
constexpr uint64_t kSharedStringMemoryPerXmlByte = 4;
constexpr uint64_t kSharedStringMemoryBase = uint64_t{16} << 20;
constexpr uint64_t kMaxSheet = uint64_t{4} << 30;

// The size test must come first: with a longer tail the unsigned subtraction would wrap and substr
// would throw.
bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// What the small parts leave in memory for the reads to come (relationships, sheets, number formats, cell
// styles), counted roughly: a part of a few megabytes can otherwise name enough of them to take gigabytes.
constexpr uint64_t kMaxKeptFromSmallParts = uint64_t{64} << 20;

class KeptMemory {
 public:
  Status Take(uint64_t bytes) {
    used_ += bytes;
    if (used_ > kMaxKeptFromSmallParts) {
      return Error{"the workbook's relationships, sheets and styles take more than " +
                   std::to_string(kMaxKeptFromSmallParts >> 20) + " MiB"};
    }
    return Ok();
  }

 private:
  uint64_t used_ = 0;
};

// Bytes a kept text costs beyond its place: a short one lives inside it (libstdc++).
uint64_t HeapBytes(const std::string& text) { return text.size() > 15 ? text.capacity() + 1 : 0; }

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

ErrorOr<std::map<std::string, Relationship>> ReadRelationships(ZipArchive& archive, std::string_view source_part,
                                                              KeptMemory& kept) {
  std::map<std::string, Relationship> rels;
  const std::string rels_part = source_part.empty() ? "_rels/.rels" : RelsPartOf(source_part);
  if (!archive.Has(rels_part)) return rels;
  auto text = QV_TRY_VALUE(archive.ReadAll(rels_part, kMaxSmallPart));
  const std::string folder = FolderOf(source_part);
  QV_TRY(ParseSmallXml(rels_part, text, [&](std::string_view name, const SmallXmlAttributes& a, std::string_view) {
    if (name != "Relationship") return Ok();
    const char* mode = a.Find("TargetMode");
    if (mode && std::string_view(mode) == "External") return Ok();
    const char *id = a.Find("Id"), *type = a.Find("Type"), *target = a.Find("Target");
    if (!id || !type || !target) return Ok();
    Relationship& rel = rels[id];
    rel = Relationship{type, ResolveTarget(folder, target)};
    return kept.Take(sizeof(std::map<std::string, Relationship>::value_type) + 64 + std::strlen(id) +
                     HeapBytes(rel.type) + HeapBytes(rel.target));
  }));
  return rels;
}

// ---- Shared strings through the fast scanner ------------------------------------------------------------

class SharedStringsHandler {
 public:
  explicit SharedStringsHandler(std::vector<std::string>& out) : out_(out) {}
  Status OnStart(std::string_view name, const std::vector<XmlAttribute>&, bool self_closing) {
    if (name == "si") {
      in_item_ = true;
      current_.clear();
    } else if (name == "rPh") {
      ++phonetic_depth_;
    } else if (name == "t" && in_item_ && phonetic_depth_ == 0 && !self_closing) {
      in_text_ = true;
      text_start_ = current_.size();
    }
    return Ok();
  }
  Status OnEnd(std::string_view name) {
    if (name == "si") {
      out_.push_back(std::move(current_));
      current_.clear();
      in_item_ = false;
      return Counted();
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
  bool WantsText() const { return in_text_; }
  void Read(size_t xml_bytes) { xml_bytes_ += xml_bytes; }

  // The common item, <si><t>plain text</t></si>, whole inside [p, end), in one step; anything else (runs,
  // phonetic text, attributes, entities, line ends) goes the general way.
  Status ReadWholeElement(const char* p, const char* end, const char*& after) {
    if (in_item_ || end - p < 8 || !At(p, "<si><t>")) return Ok();
    const char* q = PlainTextEnd(p + 7, end);
    if (!q || end - q < 9 || !At(q, "</t></si>")) return Ok();
    out_.emplace_back(p + 7, q - p - 7);
    DecodeEscapes(out_.back(), 0);
    after = q + 9;
    return Counted();
  }

 private:
  // Counts the item just added against the XML read so far.
  Status Counted() {
    text_bytes_ += HeapBytes(out_.back());
    if (text_bytes_ + out_.size() * sizeof(std::string) >
        kSharedStringMemoryBase + kSharedStringMemoryPerXmlByte * xml_bytes_) {
      return Error{"the shared strings take more than " + std::to_string(kSharedStringMemoryPerXmlByte) +
                   " times their XML"};
    }
    return Ok();
  }

  std::vector<std::string>& out_;
  std::string current_;
  bool in_item_ = false;
  bool in_text_ = false;
  size_t text_start_ = 0;  // where the current <t>'s text begins in current_
  int phonetic_depth_ = 0;
  uint64_t text_bytes_ = 0;  // of the items' texts beyond their places
  uint64_t xml_bytes_ = 0;   // of the part, read so far
};

// Streams `part` through `scanner` (an XmlScanner or a SheetScanner), naming the part in its errors;
// `arriving` sees each chunk first.
template <typename Scanner>
Status ScanPart(ZipArchive& archive, std::string_view part, uint64_t max_bytes, Scanner& scanner,
                const std::function<void(std::string_view)>& arriving = {}) {
  QV_TRY(archive.Stream(part, max_bytes,
                        [&](std::string_view chunk) {
                          if (arriving) arriving(chunk);
                          return scanner.Feed(chunk);
                        }),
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

Status XlsxReader::LoadPackage() {
  KeptMemory kept;
  auto root = QV_TRY_VALUE(ReadRelationships(*archive_, "", kept));
  std::string workbook_part;
  for (const auto& [id, rel] : root)
    if (EndsWith(rel.type, "/officeDocument")) workbook_part = rel.target;
  if (workbook_part.empty()) workbook_part = "xl/workbook.xml";
  if (!archive_->Has(workbook_part)) return Error{"no workbook part in the package"};

  auto rels = QV_TRY_VALUE(ReadRelationships(*archive_, workbook_part, kept));
  for (const auto& [id, rel] : rels) {
    if (EndsWith(rel.type, "/sharedStrings")) shared_strings_part_ = rel.target;
    if (EndsWith(rel.type, "/styles")) styles_part_ = rel.target;
  }

  auto workbook = QV_TRY_VALUE(archive_->ReadAll(workbook_part, kMaxSmallPart));
  const auto on_workbook_tag = [&](std::string_view name, const SmallXmlAttributes& a, std::string_view) -> Status {
    if (name == "workbookPr") {
      const char* d = a.Find("date1904");
      if (d && (std::string_view(d) == "1" || std::string_view(d) == "true")) date_system_ = DateSystem::k1904;
    } else if (name == "sheet") {
      const char *sheet_name = a.Find("name"), *rid = a.Find("id", true);
      if (!sheet_name || !rid) return Ok();
      auto rel = rels.find(rid);
      if (rel == rels.end()) return Ok();
      sheets_.push_back(SheetInfo{sheet_name, rel->second.target});
      return kept.Take(sizeof(SheetInfo) + HeapBytes(sheets_.back().name) + HeapBytes(sheets_.back().part));
    }
    return Ok();
  };
  QV_TRY(ParseSmallXml(workbook_part, workbook, on_workbook_tag));

  if (styles_part_.empty() || !archive_->Has(styles_part_)) return Ok();
  auto styles = QV_TRY_VALUE(archive_->ReadAll(styles_part_, kMaxSmallPart));
  std::map<int64_t, std::string> custom_codes;
  std::vector<int64_t> xf_format_ids;
  // Only the number formats of numFmts belong to cells; those inside a differential format (dxf) serve
  // conditional formats and tables, and may reuse an id that the cells use for another code. The xf
  // elements of cellXfs are the cell styles; those of cellStyleXfs must not be counted.
  const auto on_styles_tag = [&](std::string_view name, const SmallXmlAttributes& a, std::string_view parent) -> Status {
    if (name == "numFmt" && parent == "numFmts") {
      const char *id = a.Find("numFmtId"), *code = a.Find("formatCode");
      if (!id || !code) return Ok();
      std::string& kept_code = custom_codes[std::atoll(id)];
      kept_code = code;
      return kept.Take(sizeof(std::map<int64_t, std::string>::value_type) + 32 + HeapBytes(kept_code));
    }
    if (name == "xf" && parent == "cellXfs") {
      const char* id = a.Find("numFmtId");
      xf_format_ids.push_back(id ? std::atoll(id) : 0);
      return kept.Take(sizeof(int64_t) + sizeof(const CompiledFormat*));
    }
    return Ok();
  };
  QV_TRY(ParseSmallXml(styles_part_, styles, on_styles_tag));
  std::map<int64_t, const CompiledFormat*> by_id;
  for (int64_t id : xf_format_ids) {
    auto found = by_id.find(id);
    if (found == by_id.end()) {
      auto custom = custom_codes.find(id);
      std::string_view code = custom != custom_codes.end() ? std::string_view(custom->second) : BuiltInFormatCode(id);
      formats_.push_back(std::make_unique<CompiledFormat>(CompiledFormat::Compile(code)));
      QV_TRY(kept.Take(formats_.back()->MemoryUse() + 64), styles_part_ + ": ");
      found = by_id.emplace(id, formats_.back().get()).first;
    }
    cell_formats_.push_back(found->second);
  }
  return Ok();
}

Status XlsxReader::LoadSharedStrings() {
  if (shared_strings_loaded_) return Ok();
  shared_strings_loaded_ = true;
  if (shared_strings_part_.empty() || !archive_->Has(shared_strings_part_)) return Ok();
  SharedStringsHandler handler(shared_strings_);
  XmlScanner<SharedStringsHandler> scanner(handler);
  return ScanPart(*archive_, shared_strings_part_, kMaxSharedStrings, scanner,
                  [&](std::string_view chunk) { handler.Read(chunk.size()); });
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
    cells = {};
    return Ok();
  });
  QV_TRY(status);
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
