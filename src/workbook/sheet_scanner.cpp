#include "workbook/sheet_scanner.h"

#include <algorithm>
#include <charconv>

#include "platform/ascii.h"
#include "workbook/column_name.h"
#include "workbook/xml_scanner.h"

namespace qv::xlsx {
namespace {

class SheetHandler {
 public:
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
        // Row numbers count from 1; a writer that numbers a row 0 leaves it unnumbered, as spreadsheets
        // take it: the row after the one before.
        if (parsed != 0) number = parsed;
      }
    }
    if (number < 1 || number > kMaxRows) return Error{"row number " + std::to_string(number) + " out of range"};
    // Spreadsheets take rows that repeat or go back as a damaged sheet. Read in the file's order they would
    // give rows the places (and row ids) of other rows, so the row is named for the user to mend.
    if (number == last_row_) return Error{"row " + std::to_string(number) + " appears twice"};
    if (number < last_row_) {
      return Error{"row " + std::to_string(number) + " comes after row " + std::to_string(last_row_) +
                   "; a sheet's rows must be in ascending order"};
    }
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

  // The column of a reference in the current row ("AB12" or "ab12" in row 12), or 0 when it is not one. The row
  // part must be the row's number as written without leading zeros, so it is compared as text.
  int64_t ColumnInThisRow(std::string_view reference) const {
    size_t i = 0;
    int64_t column = 0;
    // Spreadsheets read the letters in either case (a2 is A2); writers that put lower case exist.
    while (i < reference.size() && i < 3 && AsciiLower(reference[i]) >= 'a' && AsciiLower(reference[i]) <= 'z') {
      column = column * 26 + (AsciiLower(reference[i]) - 'a' + 1);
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

}  // namespace

struct SheetScanner::State {
  State(const std::vector<std::string>& shared_strings, const std::vector<const CompiledFormat*>& formats,
        DateSystem system, const RowSink& row)
      : handler(shared_strings, formats, system, row), scanner(handler) {}
  SheetHandler handler;
  XmlScanner<SheetHandler> scanner;
};

SheetScanner::SheetScanner(const std::vector<std::string>& shared_strings,
                           const std::vector<const CompiledFormat*>& formats, DateSystem system, const RowSink& row)
    : state_(std::make_unique<State>(shared_strings, formats, system, row)) {}

SheetScanner::~SheetScanner() = default;

Status SheetScanner::Feed(std::string_view chunk) { return state_->scanner.Feed(chunk); }

Status SheetScanner::Finish() { return state_->scanner.Finish(); }

Status ScanSheetXml(std::string_view xml, const std::vector<std::string>& shared_strings, size_t chunk_size,
                    const RowSink& row) {
  const std::vector<const CompiledFormat*> no_formats;
  SheetScanner scanner(shared_strings, no_formats, DateSystem::k1900, row);
  chunk_size = std::max<size_t>(chunk_size, 1);
  for (size_t at = 0; at < xml.size(); at += chunk_size) QV_TRY(scanner.Feed(xml.substr(at, chunk_size)));
  return scanner.Finish();
}

}  // namespace qv::xlsx
