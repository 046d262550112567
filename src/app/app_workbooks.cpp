// The App methods of the workbooks: templates, reading filled workbooks, and the result workbook. Each
// hands its work to src/workbook/, which owns the layouts, dialogs, log lines and error texts.
#include <filesystem>

#include "app/app.h"
#include "format/header_check.h"
#include "workbook/custom_field_workbook.h"
#include "workbook/result_workbook.h"
#include "workbook/template_workbook.h"
#include "workbook/upload_reader.h"

namespace qv {

namespace {

// The shell as a reader sees it, remembering the file the user opened so the journal can name the
// workbook of the next run.
class OpenedFileShell : public Shell {
 public:
  explicit OpenedFileShell(Shell* inner) : inner_(inner) {}
  std::string SaveFileDialog(const DialogOptions& options) override { return inner_->SaveFileDialog(options); }
  std::string OpenFileDialog(const DialogOptions& options) override {
    opened_ = inner_->OpenFileDialog(options);
    return opened_;
  }
  void Emit(std::string_view name, std::string_view json_value) override { inner_->Emit(name, json_value); }
  std::string FileName() const { return std::filesystem::path(opened_).filename().string(); }

 private:
  Shell* inner_;
  std::string opened_;
};

// Runs `read` with a shell that remembers the opened file and notes it for `target` when the read worked.
template <typename Read>
auto ReadNotingFile(App& app, const SendTarget& target, Read read) {
  if (app.ctx == nullptr || app.RunJournal == nullptr) return read(app.ctx);
  OpenedFileShell shell(app.ctx);
  auto rows = read(&shell);
  if (rows.ok()) app.RunJournal->NoteWorkbookFile(target, shell.FileName());
  return rows;
}

}  // namespace

ErrorOr<std::string> App::CreateTemplateExcelFile(const DataSource& data_source) {
  std::string path;
  Status saved = CreateUploadTemplate(ctx, data_source, &path);
  return Saved.Noted(saved, std::move(path));
}

ErrorOr<std::vector<DataRow>> App::ReadExcelFile(const Credentails& credential, const DataSource& data_source) {
  // The inputs' types and flags come from Plex on every read, before any dialog is shown.
  auto metadata = QV_TRY_VALUE(GetDataSourceMetaData(credential.Id, data_source.DataSourceID), "ReadExcelFile: ");
  if (!metadata.has_value()) {
    return Error{"ReadExcelFile: no description of data source " + std::to_string(data_source.DataSourceID)};
  }
  SendTarget target;
  target.DataSourceID = data_source.DataSourceID;
  std::vector<std::string> header;
  auto rows = ReadNotingFile(*this, target, [&](Shell* shell) { return ReadUploadRows(shell, *metadata, &header); });
  if (rows.ok()) {
    LastHeaderFindings.Replace(data_source.DataSourceID, CheckUploadHeader(header, metadata->DataSourceInputFields));
  }
  return rows;
}

ErrorOr<std::vector<DataRow>> App::ReadExcelFileRoutine(const Credentails& credential, int64_t data_source_id) {
  DataSource data_source;
  data_source.DataSourceID = data_source_id;
  return ReadExcelFile(credential, data_source);
}

ErrorOr<std::string> App::GenerateResultExcelFile(const std::vector<std::string>& headers, ListStream& rows) {
  std::string path;
  Status saved = GenerateResultWorkbook(ctx, headers, rows, &path);
  return Saved.Noted(saved, std::move(path));
}

Status App::OpenSavedFolder(const std::string& path) {
  // The page names the file it was told was saved; anything else could make the file manager open (and
  // the desktop run) whatever the page liked.
  if (!Saved.Contains(path)) return Error{"OpenSavedFolder: " + path + " was not saved by Quelvorin"};
  if (ctx == nullptr) return Error{"OpenSavedFolder: no window to open the folder from"};
  // A path without a folder is in the working one. Chosen as paths, not by assigning "." to the text, which
  // GCC 12 at -O3 warns on falsely (-Wrestrict).
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return ctx->OpenFolder((parent.empty() ? std::filesystem::path(".") : parent).string()).Wrapped("OpenSavedFolder: ");
}

ErrorOr<std::string> App::CreateCustomFieldsTemplateExcelFile(const StandardObject& object,
                                                              const std::vector<FieldDefintion>& fields) {
  std::string path;
  Status saved = CreateCustomFieldTemplate(ctx, object, fields, &path);
  return Saved.Noted(saved, std::move(path));
}

ErrorOr<std::vector<DataRow>> App::ReadCustomExcelFile(const StandardObject& object,
                                                       const std::vector<FieldDefintion>& fields) {
  SendTarget target;
  target.CustomFields = true;
  target.StandardObject = object.StandardObjectName;
  std::vector<std::string> header;
  auto rows = ReadNotingFile(*this, target, [&](Shell* shell) { return ReadCustomFieldRows(shell, object, fields, &header); });
  if (rows.ok()) {
    LastCustomHeaderFindings.Replace(object.StandardObjectName, CheckCustomFieldHeader(header, object, fields));
  }
  return rows;
}

}  // namespace qv
