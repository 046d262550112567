// The sheet part of a workbook read row by row into the texts a spreadsheet shows, through the fast XML
// scanner: shared and inline strings (rich-text runs joined, phonetic runs left out), formula cells by
// their cached value, booleans as TRUE/FALSE, error values as their text (#N/A), numbers and ISO dates
// through the cell's number format in the workbook's date system.
//
// Hostile sheets fail with an error instead of exhausting memory: cell references past XFD1048576, rows
// that repeat or go back (named in the error), shared-string indexes out of range, and the caps on the
// cells of one read below. References may be written in either letter case; a row numbered 0 is taken as
// unnumbered.
//
// A scanner reads one sheet once and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_or.h"
#include "workbook/number_format_compiled.h"

namespace qv::xlsx {

// Cells of all rows produced by one read, the empty places before a row's last value included.
inline constexpr uint64_t kMaxCellsPerRead = uint64_t{64} << 20;
// Memory the cells of one read may take: a place per cell (empty ones before a row's last value included)
// and the text of each. A small hostile file can name one huge shared string from many cells, or one cell
// at column XFD in every row; both would otherwise cost gigabytes. 100,000 rows of 20 columns take ~70 MB.
inline constexpr uint64_t kMaxCellBytesPerRead = uint64_t{256} << 20;

// Called for every row element that holds a value, in sheet order, with its number (counting from 1) and
// its displayed texts from column A to its last non-empty cell; it may move the cells away. An error it
// returns ends the read with that error.
using RowSink = std::function<Status(int64_t row_number, std::vector<std::string>& cells)>;

class SheetScanner {
 public:
  // `formats` holds the compiled format of each cell style index (null or missing: General). Everything
  // passed must outlive the scanner.
  SheetScanner(const std::vector<std::string>& shared_strings, const std::vector<const CompiledFormat*>& formats,
               DateSystem system, const RowSink& row);
  ~SheetScanner();

  // The sheet's XML in order, in chunks of any size; `row` is called as rows end. Finish after the last
  // chunk; the first error ends the read.
  Status Feed(std::string_view chunk);
  Status Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the rows of a sheet's XML text fed in chunks of `chunk_size` bytes, every number shown General.
// The way in for the fuzzer, which reaches the sheet scanner without building an archive per input.
Status ScanSheetXml(std::string_view xml, const std::vector<std::string>& shared_strings, size_t chunk_size,
                    const RowSink& row);

}  // namespace qv::xlsx
