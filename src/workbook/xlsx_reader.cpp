#include "workbook/xlsx_reader.h"

#include <expat.h>

#include <charconv>
#include <cstring>
#include <type_traits>
#include <map>

#include "platform/ascii.h"
#include "workbook/column_name.h"
#include "workbook/xml_scanner.h"

namespace qv::xlsx {
namespace {

constexpr uint64_t kMaxSmallPart = uint64_t{64} << 20;
constexpr uint64_t kMaxSharedStrings = uint64_t{512} << 20;
constexpr uint64_t kMaxSheet = uint64_t{4} << 30;

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// ---- Small parts through expat --------------------------------------------------------------------------

using Attributes = std::map<std::string, std::string>;  // local names; a prefixed name keeps "prefix:"
using StartHandler = std::function<void(std::string_view local_name, const Attributes&)>;

struct ExpatState {
  XML_Parser parser;
  const StartHandler* on_start;
  std::string error;
};

void StopWith(ExpatState* state, const char* why) {
  if (state->error.empty()) state->error = why;
  XML_StopParser(state->parser, XML_FALSE);
}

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
  std::string why = state.error;
  if (status != XML_STATUS_OK && why.empty()) why = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  if (status != XML_STATUS_OK || !why.empty()) return Error{std::string(part) + ": " + why};
  return Ok();
}

// Resolves a relationship target against the folder of the part that holds the relationship.
std::string ResolveTarget(std::string_view source_folder, std::string_view target) {
  std::string joined = !target.empty() && target[0] == '/' ? std::string(target.substr(1))
                                                           : std::string(source_folder) + std::string(target);
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string segment = joined.substr(start, slash - start);
    if (segment == "..") {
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

std::string RelsPartOf(std::string_view part) {
  size_t slash = part.rfind('/');
  std::string_view name = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return FolderOf(part) + "_rels/" + std::string(name) + ".rels";
}

struct Relationship {
  std::string type;
  std::string target;  // resolved part name
};

ErrorOr<std::map<std::string, Relationship>> ReadRelationships(ZipArchive& archive, std::string_view source_part) {
  std::map<std::string, Relationship> rels;
  const std::string rels_part = source_part.empty() ? "_rels/.rels" : RelsPartOf(source_part);
  if (!archive.Has(rels_part)) return rels;
  auto text = archive.ReadAll(rels_part, kMaxSmallPart);
  if (!text.ok()) return text.error();
  const std::string folder = FolderOf(source_part);
  Status status = ParseSmallXml(rels_part, *text, [&](std::string_view name, const Attributes& a) {
    if (name != "Relationship") return;
    auto mode = a.find("TargetMode");
    if (mode != a.end() && mode->second == "External") return;
    auto id = a.find("Id"), type = a.find("Type"), target = a.find("Target");
    if (id == a.end() || type == a.end() || target == a.end()) return;
    rels[id->second] = Relationship{type->second, ResolveTarget(folder, target->second)};
  });
  if (!status.ok()) return status.error();
  return rels;
}

// Whether the bytes at p (at least N - 1 of them readable) spell `literal`, 4 to 16 bytes long: two
// overlapping word loads, cheaper here than a call to compare memory.
template <size_t N>
inline bool At(const char* p, const char (&literal)[N]) {
  constexpr size_t n = N - 1;
  static_assert(n >= 4 && n <= 16);
  using Word = std::conditional_t<(n >= 8), uint64_t, uint32_t>;
  Word a, b, c, d;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, literal, sizeof b);
  std::memcpy(&c, p + n - sizeof c, sizeof c);
  std::memcpy(&d, literal + n - sizeof d, sizeof d);
  return ((a ^ b) | (c ^ d)) == 0;
}

// The '<' that ends a text starting at p, when the text needs no decoding (no entity, no carriage
// return) and ends before `end`; null otherwise.
inline const char* PlainTextEnd(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p == '<') return p;
    if (*p == '&' || *p == '\r') return nullptr;
  }
  return nullptr;
}

// ---- Escaped characters in texts -------------------------------------------------------------------------

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of an escape `_xHHHH_` at text[at], or -1 when there is none there.
int32_t EscapeAt(std::string_view text, size_t at) {
  if (text.size() - at < 7 || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return -1;
  int32_t unit = 0;
  for (size_t k = at + 2; k < at + 6; ++k) {
    const int digit = HexValue(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Spreadsheet texts carry characters that XML cannot hold (a carriage return, other control characters)
// as `_xHHHH_`, UTF-16 code units in hex; a text that itself holds such a sequence is written with its
// underscore escaped (`_x005F_x0041_` for `_x0041_`). Decodes them from `from` on, in place, left to right,
// as spreadsheets do. A surrogate that is not half of a pair cannot become UTF-8 and stays as written.
void DecodeEscapes(std::string& text, size_t from) {
  size_t at = text.find("_x", from);
  if (at == std::string::npos) return;
  std::string out(text, 0, at);
  while (at < text.size()) {
    int32_t unit = EscapeAt(text, at);
    size_t length = 7;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int32_t low = EscapeAt(text, at + 7);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        length = 14;
      } else {
        unit = -1;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      unit = -1;
    }
    if (unit < 0) {
      const size_t next = std::min(text.find('_', at + 1), text.size());
      out.append(text, at, next - at);
      at = next;
      continue;
    }
    AppendUtf8(static_cast<uint32_t>(unit), out);
    at += length;
  }
  text = std::move(out);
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

  // The common item, <si><t>plain text</t></si>, whole inside [p, end), in one step; anything else (runs,
  // phonetic text, attributes, entities, line ends) goes the general way.
  Status ReadWholeElement(const char* p, const char* end, const char*& after) {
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

// ---- The sheet ------------------------------------------------------------------------------------------

class SheetHandler {
 public:
  using RowSink = std::function<Status(int64_t, std::vector<std::string>&)>;

  SheetHandler(const std::vector<std::string>& shared_strings, const std::vector<const CompiledFormat*>& formats,
               DateSystem system, const RowSink& sink)
      : shared_strings_(shared_strings), formats_(formats), system_(system), sink_(sink) {}

  Status OnStart(std::string_view name, const std::vector<XmlAttribute>& attributes, bool self_closing) {
    if (!in_sheet_data_) {
      if (name == "sheetData") in_sheet_data_ = !self_closing;
      return Ok();
    }
    switch (name.size()) {
      case 1:
        if (name[0] == 'c') return StartCell(attributes);
        if (name[0] == 'v' && in_cell_) capture_ = kValue;
        if (name[0] == 'f') capture_ = kNone;
        if (name[0] == 't' && in_inline_ && phonetic_depth_ == 0) {
          capture_ = kInline;
          inline_text_start_ = inline_.size();
        }
        return Ok();
      case 2:
        if (name[0] == 'i' && name[1] == 's' && in_cell_) in_inline_ = true;
        return Ok();
      case 3:
        if (name[0] == 'r' && name[1] == 'o' && name[2] == 'w') return StartRow(attributes);
        if (name == "rPh") ++phonetic_depth_;
        return Ok();
      default:
        return Ok();
    }
  }

  Status OnEnd(std::string_view name) {
    if (!in_sheet_data_) return Ok();
    switch (name.size()) {
      case 1:
        if (name[0] == 'c' && in_cell_) return EndCell();
        if (name[0] == 't' && capture_ == kInline) DecodeEscapes(inline_, inline_text_start_);
        if (name[0] == 'v' || name[0] == 't') capture_ = kNone;
        return Ok();
      case 2:
        if (name[0] == 'i' && name[1] == 's') in_inline_ = false;
        return Ok();
      case 3:
        if (name[0] == 'r' && name[1] == 'o' && name[2] == 'w' && in_row_) return EndRow();
        if (name == "rPh" && phonetic_depth_ > 0) --phonetic_depth_;
        return Ok();
      default:
        if (name == "sheetData") in_sheet_data_ = false;
        return Ok();
    }
  }

  Status OnText(std::string_view text) {
    if (capture_ == kValue) value_.append(text);
    else if (capture_ == kInline) inline_.append(text);
    return Ok();
  }
  bool WantsText() const { return capture_ != kNone; }

 private:
  enum Capture { kNone, kValue, kInline };

  // Digits only, no sign, at most 18 of them (so no overflow); false for anything else.
  static bool ParseCount(std::string_view text, uint64_t& out) {
    if (text.empty() || text.size() > 18) return false;
    uint64_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    out = n;
    return true;
  }

  Status StartRow(const std::vector<XmlAttribute>& attributes) {
    int64_t number = last_row_ + 1;
    for (const XmlAttribute& a : attributes) {
      if (a.name.size() == 1 && a.name[0] == 'r' && !a.prefixed) {
        int64_t parsed = 0;
        auto res = std::from_chars(a.value.data(), a.value.data() + a.value.size(), parsed);
        if (res.ec != std::errc() || res.ptr != a.value.data() + a.value.size()) {
          return Error{"bad row number \"" + std::string(a.value) + "\""};
        }
        number = parsed;
      }
    }
    if (number < 1 || number > kMaxRows) return Error{"row number " + std::to_string(number) + " out of range"};
    if (number <= last_row_) return Error{"row " + std::to_string(number) + " out of order"};
    last_row_ = number;
    row_text_size_ = static_cast<size_t>(std::to_chars(row_text_, row_text_ + sizeof row_text_, number).ptr - row_text_);
    in_row_ = true;
    in_cell_ = false;
    last_column_ = 0;
    cells_.clear();
    // Rows of a sheet are mostly as wide as the one before; one allocation instead of a doubling series.
    cells_.reserve(width_hint_);
    return Ok();
  }

  Status EndRow() {
    in_row_ = false;
    in_cell_ = false;  // a cell left open ends with its row
    while (!cells_.empty() && cells_.back().empty()) cells_.pop_back();
    if (cells_.empty()) return Ok();
    width_hint_ = std::min<size_t>(cells_.size(), 1024);
    return sink_(last_row_, cells_);
  }

  // The column of a reference in the current row ("AB12" in row 12), or 0 when it is not one. The row
  // part must be the row's number as written without leading zeros, so it is compared as text.
  int64_t ColumnInThisRow(std::string_view reference) const {
    size_t i = 0;
    int64_t column = 0;
    while (i < reference.size() && i < 3 && reference[i] >= 'A' && reference[i] <= 'Z') {
      column = column * 26 + (reference[i] - 'A' + 1);
      ++i;
    }
    if (i == 0 || column > kMaxColumns || reference.size() - i != row_text_size_) return 0;
    for (size_t k = 0; k < row_text_size_; ++k)
      if (reference[i + k] != row_text_[k]) return 0;
    return column;
  }

  static char TypeCode(std::string_view v) {
    if (v.size() == 1) return v[0] == 's' ? 's' : v[0] == 'b' ? 'b' : v[0] == 'e' ? 'e' : v[0] == 'd' ? 'd' : 'n';
    return v == "str" ? 'S' : v == "inlineStr" ? 'i' : 'n';
  }

  static uint64_t StyleIndex(std::string_view v) {
    uint64_t parsed = 0;
    return ParseCount(v, parsed) ? parsed : 0;
  }

 public:
  // Nearly every cell of a sheet has one shape: <c r="B7" s="2" t="s"><v>12</v></c>, or <c r="B7" s="3"/>.
  // Such a cell whole inside [p, end) is read here in one pass, to the same result as the general path
  // below. Anything else (a formula, an inline string, an entity, white space inside, a prefix, attributes
  // in another order, a bad reference, a cell cut by the end of the data) leaves `after` null and goes the
  // general way.
  Status ReadWholeElement(const char* p, const char* end, const char*& after) {
    if (!in_sheet_data_ || !in_row_ || capture_ != kNone || end - p < 6 || p[1] != 'c' || p[2] != ' ') return Ok();
    const char* q = p + 2;
    int64_t column = 0;
    char type = 'n';
    uint64_t style = 0;
    if (!ReadCellAttributes(q, end, column, type, style)) return Ok();
    std::string_view value;
    if (*q == '/') {
      if (end - q < 2 || q[1] != '>') return Ok();
      q += 2;
    } else if (end - q >= 5 && At(q, "></c>")) {
      q += 5;
    } else if (end - q >= 4 && At(q, "><v>")) {
      const char* text = q + 4;
      q = PlainTextEnd(text, end);
      if (!q || end - q < 8 || !At(q, "</v></c>")) return Ok();
      value = std::string_view(text, q - text);
      q += 8;
    } else {
      return Ok();
    }
    type_ = type;
    style_ = style;
    last_column_ = column;
    in_cell_ = false;
    in_inline_ = false;
    after = q;
    return PlaceCell(value, std::string_view());
  }

 private:
  // Reads a cell's attributes from just after "<c" up to the '>' or '/' that ends them, as StartCell
  // would, when they come as every writer puts them: r="B7", then s="2" and t="s" if present, in a single
  // pass over their bytes. False otherwise (other orders, other attributes, entities, a bad reference):
  // the general path reads those.
  bool ReadCellAttributes(const char*& q, const char* end, int64_t& column, char& type, uint64_t& style) const {
    // Enough bytes for " r=", three letters, the row's digits and the quote, so they need no checks.
    if (end - q < static_cast<ptrdiff_t>(8 + row_text_size_) || !At(q, " r=\"")) return false;
    q += 4;
    int64_t letters = 0;
    const char* first = q;
    while (q - first < 3 && *q >= 'A' && *q <= 'Z') letters = letters * 26 + (*q++ - 'A' + 1);
    if (q == first || letters > kMaxColumns) return false;
    for (size_t k = 0; k < row_text_size_; ++k)
      if (q[k] != row_text_[k]) return false;
    q += row_text_size_;
    if (*q++ != '"') return false;
    column = letters;
    type = 'n';
    style = 0;
    if (end - q >= 4 && At(q, " s=\"")) {
      q += 4;
      const char* digits = q;
      uint64_t n = 0;
      while (q < end && q - digits < 18 && *q >= '0' && *q <= '9') n = n * 10 + static_cast<uint64_t>(*q++ - '0');
      if (q == end || q == digits || *q++ != '"') return false;
      style = n;
    }
    if (end - q >= 4 && At(q, " t=\"")) {
      q += 4;
      const char* text = q;
      while (q < end && q - text < 10 && *q != '"' && *q != '&') ++q;
      if (q == end || *q != '"') return false;
      type = TypeCode(std::string_view(text, q - text));
      ++q;
    }
    return q < end && (*q == '>' || *q == '/');
  }

  Status StartCell(const std::vector<XmlAttribute>& attributes) {
    if (!in_row_) return Error{"cell outside a row"};
    int64_t column = last_column_ + 1;
    type_ = 'n';
    style_ = 0;
    for (const XmlAttribute& a : attributes) {
      if (a.prefixed || a.name.size() != 1) continue;
      const std::string_view v = a.value;
      if (a.name[0] == 'r') {
        column = ColumnInThisRow(v);
        if (column == 0) return Error{"bad cell reference \"" + std::string(v) + "\""};
      } else if (a.name[0] == 't') {
        type_ = TypeCode(v);
      } else if (a.name[0] == 's') {
        style_ = StyleIndex(v);
      }
    }
    if (column > kMaxColumns) return Error{"cell column past XFD"};
    last_column_ = column;
    in_cell_ = true;
    value_.clear();
    inline_.clear();
    return Ok();
  }

  // Sets the displayed text of the current cell from its <v> text and its inline string. A cell that
  // shows nothing takes no place in the row.
  Status PlaceCell(std::string_view value, std::string_view inline_text) {
    switch (type_) {
      case 's': {
        if (value.empty()) return Ok();
        uint64_t index = 0;
        if (!ParseCount(value, index) || index >= shared_strings_.size()) {
          return Error{"shared string index " + std::string(value) + " out of range"};
        }
        return PlaceText(shared_strings_[index]);
      }
      case 'i': return PlaceText(inline_text);
      case 'S': {
        // A formula's text result is escaped like any other text of the sheet.
        if (value.find("_x") == std::string_view::npos) return PlaceText(value);
        std::string text(value);
        DecodeEscapes(text, 0);
        return PlaceText(text);
      }
      case 'e': return Place(value);
      case 'd': {
        // A date written as ISO text is a serial like any other date and shows through its format; a text
        // that names no date the workbook can show is shown as written.
        double serial = 0;
        if (!SerialFromIsoText(value, system_, serial)) return Place(value);
        const CompiledFormat* format = style_ < formats_.size() ? formats_[style_] : nullptr;
        return Place(!format || format->IsGeneral() ? FormatGeneral(serial) : format->Format(serial, system_));
      }
      case 'b': {
        if (value.empty()) return Ok();
        const bool truth = value.size() == 1 ? value[0] == '1' : value == "true";
        return Place(truth ? std::string_view("TRUE") : std::string_view("FALSE"));
      }
      default: {
        if (value.empty()) return Ok();
        const CompiledFormat* format = style_ < formats_.size() ? formats_[style_] : nullptr;
        const bool general = !format || format->IsGeneral();
        // Most numbers in a sheet are stored in the very text General shows for them.
        if (general && GeneralShowsAsWritten(value)) return Place(value);
        double number = 0;
        if (!ParseStoredNumber(value, number)) return Place(value);  // not a number after all: show what the file holds
        return Place(general ? FormatGeneral(number, value) : format->Format(number, system_, value));
      }
    }
  }

  // A text cell shows through its format's text section when it has one ("pre "@, or ;;; to hide it).
  Status PlaceText(std::string_view text) {
    const CompiledFormat* format = style_ < formats_.size() ? formats_[style_] : nullptr;
    if (format && format->HasTextSection()) return Place(format->FormatText(text));
    return Place(text);
  }

  // Puts a cell's text at its column, unless it is empty. Cells mostly come one column after the other,
  // so the text is mostly made in place at the row's end.
  template <typename Text>
  Status Place(Text&& text) {
    const size_t size = std::string_view(text).size();
    if (size == 0) return Ok();
    const size_t index = static_cast<size_t>(last_column_ - 1);
    const size_t new_places = index < cells_.size() ? 0 : index + 1 - cells_.size();
    // Texts short enough to live inside their place cost nothing beyond it.
    bytes_produced_ += new_places * sizeof(std::string) + (size > kInPlaceText ? size : 0);
    if (bytes_produced_ > kMaxCellBytesPerRead) {
      return Error{"the sheet's cells take more than " + std::to_string(kMaxCellBytesPerRead >> 20) + " MiB"};
    }
    if (index < cells_.size()) {
      cells_[index] = std::forward<Text>(text);
      return Ok();
    }
    cells_produced_ += new_places;
    if (cells_produced_ > kMaxCellsPerRead) return Error{"the sheet holds too many cells"};
    if (index > cells_.size()) cells_.resize(index);
    cells_.emplace_back(std::forward<Text>(text));
    return Ok();
  }

  Status EndCell() {
    in_cell_ = false;
    in_inline_ = false;
    capture_ = kNone;
    if (!in_row_ || last_column_ < 1) return Ok();
    return PlaceCell(value_, inline_);
  }

  const std::vector<std::string>& shared_strings_;
  const std::vector<const CompiledFormat*>& formats_;
  DateSystem system_;
  const RowSink& sink_;
  bool in_sheet_data_ = false;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_inline_ = false;
  int phonetic_depth_ = 0;
  Capture capture_ = kNone;
  int64_t last_row_ = 0;
  char row_text_[24] = {};  // last_row_ in decimal
  size_t row_text_size_ = 0;
  int64_t last_column_ = 0;
  char type_ = 'n';
  uint64_t style_ = 0;
  uint64_t cells_produced_ = 0;
  uint64_t bytes_produced_ = 0;
  static constexpr size_t kInPlaceText = 15;  // what a std::string holds without a heap block (libstdc++)
  size_t width_hint_ = 0;
  std::string value_;
  std::string inline_;
  size_t inline_text_start_ = 0;  // where the current <t>'s text begins in inline_
  std::vector<std::string> cells_;
};

template <typename Handler>
Status ScanPart(ZipArchive& archive, std::string_view part, uint64_t max_bytes, Handler& handler) {
  XmlScanner<Handler> scanner(handler);
  Status status = archive.Stream(part, max_bytes, [&](std::string_view chunk) { return scanner.Feed(chunk); });
  if (!status.ok()) return status.error().Wrap(std::string(part) + ": ");
  status = scanner.Finish();
  if (!status.ok()) return status.error().Wrap(std::string(part) + ": ");
  return Ok();
}

}  // namespace

Status ScanSheetXml(std::string_view xml, const std::vector<std::string>& shared_strings, size_t chunk_size,
                    const std::function<Status(int64_t, std::vector<std::string>&)>& row) {
  const std::vector<const CompiledFormat*> no_formats;
  SheetHandler handler(shared_strings, no_formats, DateSystem::k1900, row);
  XmlScanner<SheetHandler> scanner(handler);
  chunk_size = std::max<size_t>(chunk_size, 1);
  for (size_t at = 0; at < xml.size(); at += chunk_size) QV_TRY(scanner.Feed(xml.substr(at, chunk_size)));
  return scanner.Finish();
}

ErrorOr<std::unique_ptr<XlsxReader>> XlsxReader::Open(const std::string& path) {
  auto archive = ZipArchive::OpenFile(path);
  if (!archive.ok()) return archive.error();
  std::unique_ptr<XlsxReader> reader(new XlsxReader(std::move(*archive)));
  QV_TRY(reader->LoadPackage());
  return reader;
}

ErrorOr<std::unique_ptr<XlsxReader>> XlsxReader::OpenMemory(std::string_view bytes) {
  auto archive = ZipArchive::OpenMemory(bytes);
  if (!archive.ok()) return archive.error();
  std::unique_ptr<XlsxReader> reader(new XlsxReader(std::move(*archive)));
  QV_TRY(reader->LoadPackage());
  return reader;
}

Status XlsxReader::LoadPackage() {
  auto root = ReadRelationships(*archive_, "");
  if (!root.ok()) return root.error();
  std::string workbook_part;
  for (const auto& [id, rel] : *root)
    if (EndsWith(rel.type, "/officeDocument")) workbook_part = rel.target;
  if (workbook_part.empty()) workbook_part = "xl/workbook.xml";
  if (!archive_->Has(workbook_part)) return Error{"no workbook part in the package"};

  auto rels = ReadRelationships(*archive_, workbook_part);
  if (!rels.ok()) return rels.error();
  for (const auto& [id, rel] : *rels) {
    if (EndsWith(rel.type, "/sharedStrings")) shared_strings_part_ = rel.target;
    if (EndsWith(rel.type, "/styles")) styles_part_ = rel.target;
  }

  auto workbook = archive_->ReadAll(workbook_part, kMaxSmallPart);
  if (!workbook.ok()) return workbook.error();
  Status status = ParseSmallXml(workbook_part, *workbook, [&](std::string_view name, const Attributes& a) {
    if (name == "workbookPr") {
      auto d = a.find("date1904");
      if (d != a.end() && (d->second == "1" || d->second == "true")) date_system_ = DateSystem::k1904;
    } else if (name == "sheet") {
      auto sheet_name = a.find("name"), rid = a.find(":id");
      if (sheet_name == a.end() || rid == a.end()) return;
      auto rel = rels->find(rid->second);
      if (rel == rels->end()) return;
      sheets_.push_back(SheetInfo{sheet_name->second, rel->second.target});
    }
  });
  if (!status.ok()) return status;

  if (styles_part_.empty() || !archive_->Has(styles_part_)) return Ok();
  auto styles = archive_->ReadAll(styles_part_, kMaxSmallPart);
  if (!styles.ok()) return styles.error();
  std::map<int64_t, std::string> custom_codes;
  std::vector<int64_t> xf_format_ids;
  int in_cell_xfs = 0;
  // cellXfs holds the cell styles; the xf elements of cellStyleXfs must not be counted.
  status = ParseSmallXml(styles_part_, *styles, [&](std::string_view name, const Attributes& a) {
    if (name == "numFmt") {
      auto id = a.find("numFmtId"), code = a.find("formatCode");
      if (id != a.end() && code != a.end()) custom_codes[std::atoll(id->second.c_str())] = code->second;
    } else if (name == "cellXfs") {
      in_cell_xfs = 1;
    } else if (name == "cellStyleXfs" || name == "dxfs" || name == "cellStyles") {
      in_cell_xfs = 0;
    } else if (name == "xf" && in_cell_xfs) {
      auto id = a.find("numFmtId");
      xf_format_ids.push_back(id == a.end() ? 0 : std::atoll(id->second.c_str()));
    }
  });
  if (!status.ok()) return status;
  std::map<int64_t, const CompiledFormat*> by_id;
  for (int64_t id : xf_format_ids) {
    auto found = by_id.find(id);
    if (found == by_id.end()) {
      auto custom = custom_codes.find(id);
      std::string_view code = custom != custom_codes.end() ? std::string_view(custom->second) : BuiltInFormatCode(id);
      formats_.push_back(std::make_unique<CompiledFormat>(CompiledFormat::Compile(code)));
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
  return ScanPart(*archive_, shared_strings_part_, kMaxSharedStrings, handler);
}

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
  SheetHandler handler(shared_strings_, cell_formats_, date_system_, row);
  return ScanPart(*archive_, sheet->part, kMaxSheet, handler);
}

ErrorOr<std::vector<std::vector<std::string>>> XlsxReader::ReadRows(std::string_view sheet_name) {
  std::vector<std::vector<std::string>> rows;
  uint64_t cells = 0;
  Status status = ForEachRow(sheet_name, [&](int64_t number, std::vector<std::string>& row_cells) -> Status {
    // Rows without values in between become empty lists; none is added after the last row with a value.
    cells += static_cast<uint64_t>(number) - rows.size();
    if (cells > kMaxCellsPerRead) return Error{"the sheet holds too many cells"};
    rows.resize(static_cast<size_t>(number - 1));
    rows.push_back(std::move(row_cells));
    row_cells = {};
    return Ok();
  });
  if (!status.ok()) return status.error();
  return rows;
}

Status XlsxReader::Close() {
  shared_strings_.clear();
  if (!archive_) return Ok();
  return archive_->Close();
}

}  // namespace qv::xlsx
