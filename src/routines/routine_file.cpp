/*
 * Moves one routine between the store and a JSON file. Export loads the routine, then its steps,
 * encodes both to bytes, and only then asks for a path and writes. Import runs the other way: pick
 * a file, read it under a size cap, decode it, then insert the routine before its steps, since
 * each step needs the new routine's id. A failed stage ends the run with its error, so later
 * stages see only good results.
 */
#include "routines/routine_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "format/json_text.h"
#include "platform/regular_file.h"
#include "platform/write_all.h"
#include "records/json_codec.h"
#include "records/routine_json.h"
#include "store/database.h"
#include "store/routine_sequence_store.h"
#include "store/routine_store.h"

namespace qv {

namespace {

Error SystemError(std::string_view operation, const std::string& path, int error_number) {
  return Error{std::string(operation) + " " + path + ": " + std::strerror(error_number)};
}

}  // namespace

ErrorOr<std::string> EncodeRoutineFile(const Routines& routine) {
  OrderedJson json = ToJson(routine);
  // Texts that are not valid UTF-8 get U+FFFD in place of the bad bytes rather than failing the export.
  return HtmlSafeJsonText(json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

ErrorOr<Routines> DecodeRoutineFile(std::string_view text) { return FromJsonText<Routines>(text); }

Status WriteWholeFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return SystemError("open", path, errno);
  if (!WriteAll(fd, bytes)) {
    // Keep errno before close, which may overwrite it and hide why the write failed.
    const int error_number = errno;
    ::close(fd);
    return SystemError("write", path, error_number);
  }
  // Some file systems report a delayed write error only at close, so its result counts as part of
  // the write.
  if (::close(fd) != 0) return SystemError("close", path, errno);
  return {};
}

ErrorOr<std::string> ReadWholeFile(const std::string& path, uintmax_t max_bytes) {
  const int fd = QV_TRY_VALUE(OpenRegularFile(path));
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so nothing is lost by trying again.
      if (errno == EINTR) continue;
      int error_number = errno;
      ::close(fd);
      return SystemError("read", path, error_number);
    }
    if (n == 0) break;
    // The cap is tested on the bytes read, before they are added, so the string never outgrows it:
    // with a cap of 16777216, a file of exactly that size passes and one byte more is refused.
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return Error{"read " + path + ": file is larger than " + std::to_string(max_bytes) + " bytes"};
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

DialogOptions RoutineExportDialog(const std::string& routine_name) {
  DialogOptions options;
  options.title = "Quelvorin - Routine Export";
  options.default_file_name = "Quelvorin - " + routine_name + ".json";
  options.filters = {{"Quelvorin Routines (*.json)", "*.json"}};
  options.can_create_directories = true;
  return options;
}

DialogOptions RoutineImportDialog() {
  DialogOptions options;
  options.title = "Quelvorin - Routine Import";
  options.filters = {{"Quelvorin Routines (*.json)", "*.json"}};
  options.can_create_directories = true;
  return options;
}

Status ExportRoutineFile(RoutineStore& routines, RoutineSequenceStore& steps, Shell& shell, int64_t routine_id,
                         std::string* saved_path) {
  Routines routine = QV_TRY_VALUE(routines.GetRoutineByID(routine_id), "ExportRoutineSequence: ");
  std::vector<RoutineSequence> list = QV_TRY_VALUE(steps.GetAllRoutineSequences(routine_id), "GerRoutine: ");
  routine.RoutineList = std::move(list);

  std::string bytes = QV_TRY_VALUE(EncodeRoutineFile(routine), "ExportRoutineSequence: ");
  // The dialog reports a cancel as an empty path: it is told apart from a failed write, so the page can stay
  // silent about a choice the user made.
  std::string path = shell.SaveFileDialog(RoutineExportDialog(routine.Name));
  if (path.empty()) return Error{"GenerateExportFile: saving file dialog: no file selected"};
  QV_TRY(WriteWholeFile(path, bytes), "GenerateExportFile: saving file dialog: ");
  // Set only after the write succeeded; on a cancel or a failure the caller's string stays as it
  // was.
  if (saved_path != nullptr) *saved_path = path;
  return {};
}

Status ImportRoutineFile(RoutineStore& routines, RoutineSequenceStore& steps, Shell& shell) {
  std::string path = shell.OpenFileDialog(RoutineImportDialog());
  if (path.empty()) return Error{"GenerateExport: Open file: no file selected"};
  std::string bytes = QV_TRY_VALUE(ReadWholeFile(path, kMaxRoutineFileBytes), "GenerateExport: Open file: ");
  Routines routine = QV_TRY_VALUE(DecodeRoutineFile(bytes), "GenerateExport: Open file unmarshall: ");
  if (routine.ID == 0) return {};

  routine.ID = 0;
  // One transaction: a step that cannot be stored takes the routine and the steps before it back out.
  return routines.database()->Transaction([&]() -> Status {
    int64_t new_id = QV_TRY_VALUE(routines.InsertRoutine(routine), "insert routine: ");
    // Returning success here keeps the routine just inserted, without steps.
    if (!routine.RoutineList) return {};
    for (RoutineSequence& step : *routine.RoutineList) {
      // The file's steps carry the id of the routine they were exported with; if that was 7 and
      // the insert returned 12, each step is stored under 12.
      step.RoutineID = new_id;
      QV_TRY(steps.CreateRoutineSequence(step), "insert routine sequence: ");
    }
    return {};
  });
}

}  // namespace qv
