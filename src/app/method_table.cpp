/*
 * Ties each exported App method's name to the adapter that runs it, and hands that lookup to the
 * bridge entry as two callbacks. A call arrives as a name with its arguments: one callback tells
 * whether the name exists, the other finds the adapter and runs it on the App it was bound to. The
 * adapters take the App as a parameter and hold none themselves, so one shared table can serve
 * whichever App a caller passes. In-process callers go through the same bridge entry and so meet
 * the same checks as the hosts.
 */
#include "app/method_table.h"

#include <cstdio>
#include <cstdlib>

#include "records/journal_records_json.h"
#include "records/json_codec.h"
#include "records/row_finding_json.h"

namespace qv {

void MethodTable::Register(std::string name, MethodAdapter<App> adapter) {
  // The key is read back from the map below because `name` has been moved from. On a clash emplace
  // keeps the first entry, and `it` points at that one.
  auto [it, inserted] = adapters_.emplace(std::move(name), std::move(adapter));
  if (!inserted) {
    std::fprintf(stderr, "method table: %s registered twice\n", it->first.c_str());
    std::abort();
  }
}

const MethodAdapter<App>* MethodTable::Find(std::string_view name) const {
  // The map's transparent comparison takes the string_view as it is, without building a string.
  // The pointer returned stays valid while the table lives, since map nodes do not move.
  auto it = adapters_.find(name);
  return it == adapters_.end() ? nullptr : &it->second;
}

std::vector<std::string> MethodTable::Names() const {
  std::vector<std::string> names;
  names.reserve(adapters_.size());
  for (const auto& entry : adapters_) names.push_back(entry.first);
  return names;
}

namespace {

MethodTable BuildExported() {
  MethodTable table;
// One token gives both the text and the member pointer, so QV_EXPORT(GetRun) registers "GetRun"
// for &App::GetRun. Renaming a method in App therefore changes the name callers must use, and an
// overloaded method would not compile here.
#define QV_EXPORT(Method) table.Register(#Method, AdaptMethod(#Method, &App::Method))
  // Credentials.
  QV_EXPORT(CreateCredential);
  QV_EXPORT(GetCredentials);
  QV_EXPORT(GetCredentialsList);
  QV_EXPORT(UpdateCredentials);
  QV_EXPORT(DeleteCredential);
  // Data-source catalogue.
  QV_EXPORT(SyncMetaForCredential);
  QV_EXPORT(GetDataSourcesForCredential);
  QV_EXPORT(GetDataSourceList);
  QV_EXPORT(GetDataSourceMetaData);
  // Upload workbooks and sending rows.
  QV_EXPORT(CreateTemplateExcelFile);
  QV_EXPORT(ReadExcelFile);
  QV_EXPORT(ReadExcelFileRoutine);
  QV_EXPORT(SendTransactionToTest);
  QV_EXPORT(SendTransactionToProduction);
  QV_EXPORT(GenerateResultExcelFile);
  QV_EXPORT(OpenSavedFolder);
  QV_EXPORT(ShowDesktopNotice);
  // Routines.
  QV_EXPORT(GetRoutineList);
  QV_EXPORT(GetRoutineByName);
  QV_EXPORT(AddRoutine);
  QV_EXPORT(UpdateRoutine);
  QV_EXPORT(DeleteRoutine);
  QV_EXPORT(GetAllRoutineSequences);
  QV_EXPORT(AddSequence);
  QV_EXPORT(EditSequence);
  QV_EXPORT(DeleteRoutineSequence);
  QV_EXPORT(ExportRoutineSequence);
  QV_EXPORT(ImportRoutineSequence);
  // Custom fields.
  QV_EXPORT(GetStandardObjects);
  QV_EXPORT(GetFieldDefinitions);
  QV_EXPORT(CreateCustomFieldsTemplateExcelFile);
  QV_EXPORT(ReadCustomExcelFile);
  QV_EXPORT(GetCurrentCustomFieldValues);
  QV_EXPORT(GetChunkCurrentCustomFieldValues);
  QV_EXPORT(GetMissingCurrentFieldData);
  QV_EXPORT(GetMissingChunkCurrentFieldData);
  QV_EXPORT(SendCustomFieldToTest);
  QV_EXPORT(SendCustomFieldToProduction);
  QV_EXPORT(SendCustomFieldChunkToTest);
  QV_EXPORT(SendCustomFieldChunkToProduction);
  QV_EXPORT(StopCustomFieldSend);
  // Pre-send check.
  QV_EXPORT(CheckDataRows);
  QV_EXPORT(GetWorkbookHeaderFindings);
  QV_EXPORT(GetCustomWorkbookHeaderFindings);
  QV_EXPORT(SetSendRunning);
  QV_EXPORT(CloseWindow);
  QV_EXPORT(CheckCustomFieldRows);
  // The load journal and its history.
  QV_EXPORT(OpenRun);
  QV_EXPORT(SetRunStep);
  QV_EXPORT(CloseRun);
  QV_EXPORT(GetRuns);
  QV_EXPORT(GetRun);
  QV_EXPORT(GetRunRows);
  QV_EXPORT(DeleteRun);
  QV_EXPORT(GetRunRetentionDays);
  QV_EXPORT(SetRunRetentionDays);
  QV_EXPORT(DownloadRunResults);
  QV_EXPORT(CreateFailedRowsWorkbook);
  QV_EXPORT(KeepRunRows);
  QV_EXPORT(RecordSkippedRows);
  QV_EXPORT(GetRunResume);
  QV_EXPORT(ResumeRun);
#undef QV_EXPORT
  return table;
}

}  // namespace

const MethodTable& MethodTable::Exported() {
  // Initialisation of a local static runs once even when several threads arrive together; the
  // table is const from then on, so lookups need no lock.
  static const MethodTable table = BuildExported();
  return table;
}

BridgeMethods AppMethods(App& app) {
  BridgeMethods methods;
  methods.has_method = [](std::string_view name) { return MethodTable::Exported().Find(name) != nullptr; };
  methods.call = [&app](std::string_view name, CallArguments& arguments) -> ErrorOr<JsonBuffer> {
    return (*MethodTable::Exported().Find(name))(app, arguments);  // the entry asked has_method first
  };
  return methods;
}

ErrorOr<std::string> CallMethod(App& app, std::string_view name, std::string_view arguments_json) {
  // A failed outcome returns from here with its error, so the line below sees successful answers
  // only.
  JsonBuffer answer = QV_TRY_VALUE(BridgeEntry::ForApp(app).Answer(name, arguments_json).outcome);
  return answer.str();
}

}  // namespace qv
