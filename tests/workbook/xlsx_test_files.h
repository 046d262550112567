// Small XLSX packages made at test time, part by part, for the cases no spreadsheet program would write
// (hostile and broken files), and the reading of a written workbook back through openpyxl.
#pragma once

#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace qv::test {

using Parts = std::map<std::string, std::string>;

inline Parts MinimalParts(const std::string& sheet_data, const std::string& shared_strings = "",
                          const std::string& workbook_extra = "") {
  Parts parts;
  parts["_rels/.rels"] =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
  parts["xl/_rels/workbook.xml.rels"] =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";
  parts["xl/workbook.xml"] =
      R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)" +
      workbook_extra + R"(<sheets><sheet name="Upload Template" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  parts["xl/worksheets/sheet1.xml"] =
      R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
      sheet_data + "</sheetData></worksheet>";
  if (!shared_strings.empty()) {
    parts["xl/sharedStrings.xml"] =
        R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
        shared_strings + "</sst>";
  }
  return parts;
}

// Writes the parts as a ZIP archive (deflated) at `path`; false when libzip refuses.
inline bool WriteZip(const std::filesystem::path& path, const Parts& parts) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  for (const auto& [name, text] : parts) {
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;
}

// Runs Debian's python3 with openpyxl on `script`, which gets the workbook path as sys.argv[1]; returns
// what it printed.
inline std::string RunOpenpyxl(const std::string& script, const std::filesystem::path& workbook) {
  const std::filesystem::path script_file = workbook.parent_path() / "check.py";
  FILE* f = std::fopen(script_file.c_str(), "w");
  if (!f) return "cannot write script";
  std::fputs(script.c_str(), f);
  std::fclose(f);
  const std::string command = "/usr/bin/python3 '" + script_file.string() + "' '" + workbook.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run python";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace qv::test
