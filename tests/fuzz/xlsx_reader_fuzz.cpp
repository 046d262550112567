// Any bytes: the XLSX reader never crashes, never reads out of bounds and never runs away with memory.
// The first byte picks the way in: a whole package (through libzip), a sheet's XML fed in chunks of a
// size also taken from the input, or a number format code applied to a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/number_format.h"
#include "workbook/xlsx_reader.h"

namespace {

void ReadPackage(std::string_view bytes) {
  auto reader = qv::xlsx::XlsxReader::OpenMemory(bytes);
  if (!reader.ok()) return;
  const std::vector<qv::xlsx::SheetInfo> sheets = (*reader)->Sheets();
  for (const auto& sheet : sheets) {
    auto rows = (*reader)->ReadRows(sheet.name);
    if (!rows.ok() && rows.error_text().empty()) std::abort();
  }
  (void)(*reader)->Close();
}

// Reads the sheet XML in chunks of `chunk` bytes and records what came out, error included.
std::string ScanInChunks(std::string_view xml, size_t chunk) {
  const std::vector<std::string> shared = {"a", "b"};
  int64_t last = 0;
  std::string seen;
  const qv::Status status = qv::xlsx::ScanSheetXml(xml, shared, chunk, [&](int64_t number, std::vector<std::string>& cells) {
    // Rows come in order, inside the sheet, and never end with an empty cell.
    if (number <= last || number > 1048576 || cells.empty() || cells.back().empty() || cells.size() > 16384) {
      std::abort();
    }
    last = number;
    seen += std::to_string(number) + ":";
    for (const std::string& cell : cells) seen += std::to_string(cell.size()) + "=" + cell;
    seen += "\n";
    return qv::Ok();
  });
  return seen + (status.ok() ? "ok" : "error: " + status.error_text());
}

void ScanSheet(std::string_view bytes) {
  if (bytes.empty()) return;
  const size_t chunk = static_cast<unsigned char>(bytes[0]) + 1;
  const std::string_view xml = bytes.substr(1);
  // Whole cells are read by a quicker path than cells cut by a chunk boundary: both must agree.
  if (ScanInChunks(xml, chunk) != ScanInChunks(xml, xml.size() + 1)) std::abort();
}

void FormatValue(std::string_view bytes) {
  if (bytes.size() < sizeof(double)) return;
  double value;
  std::memcpy(&value, bytes.data(), sizeof value);
  const std::string_view code = bytes.substr(sizeof value);
  (void)qv::xlsx::FormatNumber(value, code, qv::xlsx::DateSystem::k1900);
  (void)qv::xlsx::FormatNumber(value, code, qv::xlsx::DateSystem::k1904);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: ReadPackage(rest); break;
    case 1: ScanSheet(rest); break;
    default: FormatValue(rest); break;
  }
  return 0;
}
