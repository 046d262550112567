// The routine file: one routine with its steps as compact JSON, and the export and import that move it
// between the database and a file the user picks.
//
// File format: the routine's JSON form with its members in field order ("routine_list" holding the
// steps), no white space and no line break at the end; in texts <, >, & are written as \u003c, \u003e,
// \u0026 and U+2028, U+2029 as \u2028, \u2029, everything else as standard JSON in UTF-8.
//
// Export and import run on the calling worker thread and block it while their dialog is open. Import
// stores the routine and its steps in one transaction: a failure stores nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_or.h"
#include "platform/shell.h"
#include "records/routine.h"

namespace qv {

class RoutineStore;
class RoutineSequenceStore;

// Import refuses larger files (no routine file comes near this size).
inline constexpr uintmax_t kMaxRoutineFileBytes = 16 * 1024 * 1024;

// The bytes of the routine file for `routine` (its steps in `RoutineList`).
ErrorOr<std::string> EncodeRoutineFile(const Routines& routine);

// Reads a routine file: keys regardless of letter case, unknown keys ignored, a value of the wrong JSON
// type refused.
ErrorOr<Routines> DecodeRoutineFile(std::string_view text);

// Writes `bytes` to `path`, replacing an existing file (a new file gets mode 0644 before the umask).
Status WriteWholeFile(const std::string& path, std::string_view bytes);

// Reads the whole file at `path`, refusing one larger than `max_bytes`.
ErrorOr<std::string> ReadWholeFile(const std::string& path, uintmax_t max_bytes);

// The save dialog of the export ("Quelvorin - <name>.json") and the open dialog of the import.
DialogOptions RoutineExportDialog(const std::string& routine_name);
DialogOptions RoutineImportDialog();

// Reads routine `routine_id` with its steps, asks where to save it and writes the file.
// `saved_path`, when given, receives the path written.
Status ExportRoutineFile(RoutineStore& routines, RoutineSequenceStore& steps, Shell& shell, int64_t routine_id,
                         std::string* saved_path = nullptr);

// Asks for a routine file and stores its routine and steps as new records. A file whose routine has no
// non-zero "id" stores nothing and succeeds.
Status ImportRoutineFile(RoutineStore& routines, RoutineSequenceStore& steps, Shell& shell);

}  // namespace qv
