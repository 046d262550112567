// The custom-field operations behind App's methods: reading current values, completing rows with them,
// and saving rows one by one with a "CustomFieldResult" event per row.
//
// Nothing here returns an error to the caller: failures are logged and show as missing results, an
// "ErrorMessage" event, or a Result with "sent" false. Every function runs wholly on its caller's thread;
// the chunked send emits its events from it, in row order.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "customfields/holders.h"
#include "journal/journal.h"
#include "platform/shell.h"
#include "records/credential.h"
#include "records/custom_field.h"
#include "records/datasource.h"
#include "records/environment.h"
#include "records/send_result.h"
#include "store/credential_store.h"

namespace qv {

// What the operations reach: the stored credentials, the two holders, and the shell events go to.
// Borrowed, not owned; every pointer must outlive the call. `shell` may be null (events are dropped).
struct CustomFieldServices {
  CredentialStore* credentials = nullptr;
  const FieldDefinitionHolder* definitions = nullptr;
  StandardObjectHolder* objects = nullptr;
  Shell* shell = nullptr;
  // Where every save is put on record; null records nothing.
  Journal* journal = nullptr;
};

inline constexpr std::string_view kInvalidKeysMessage =
    "Invalid Primary Keys detected. Please check the keys and try again.";

// The stored credential with `credential`'s Id, read again; on failure logs it (prefixed with `caller`)
// and returns an empty credential, which the service refuses.
Credentails StoredCredential(const CustomFieldServices& services, const Credentails& credential,
                             std::string_view caller);

// Current values of one row (one search); no records when the search fails (logged).
std::vector<CustomFieldsGet> CurrentValuesOfRow(const CustomFieldServices& services, const Credentails& credential,
                                                Environment environment, const DataRow& row,
                                                const StandardObject& object);

// Current values of a list of rows (one search). A failed search emits "ErrorMessage" with
// kInvalidKeysMessage, is logged and comes back as the error.
ErrorOr<std::vector<CustomFieldsGet>> CurrentValuesOfRows(const CustomFieldServices& services,
                                                          const Credentails& credential, Environment environment,
                                                          const std::vector<DataRow>& rows,
                                                          const StandardObject& object);

// The row with its missing fields appended from the first record found (empty values when none was
// found); unchanged, without a search, when it misses nothing. Nothing when it misses fields and the
// search failed: saving it would blank those fields.
std::optional<DataRow> CompleteRow(const CustomFieldServices& services, const Credentails& credential,
                                   Environment environment, const DataRow& row, const StandardObject& object);

// Every row (one per RowID, in order) completed from the records of one search; none when it failed.
std::vector<DataRow> CompleteRows(const CustomFieldServices& services, const Credentails& credential,
                                  Environment environment, const std::vector<DataRow>& rows,
                                  const StandardObject& object);

// The chunked send: sets the running flag, completes the rows, then saves them one after another,
// emitting "CustomFieldResult" for each and ending early (printing "Stopped") once the flag is cleared.
// A save that Connect refuses for the key (401 or 403) ends it too, after that row's result: the rows after
// it would be refused the same way. It then clears the flag and emits "CustomFieldSendRefused" once, with
// the cause, so the page sends no further chunk.
void SendChunk(const CustomFieldServices& services, const Credentails& credential, Environment environment,
               const std::vector<DataRow>& rows, const StandardObject& object);

// Clears the running flag; a running chunked send ends before its next row.
void StopSend(const CustomFieldServices& services);

// The single send: completes and saves one row and returns its outcome (with the row as passed).
// Saves nothing, and returns "sent" false, when the row could not be completed.
Result SendRow(const CustomFieldServices& services, const Credentails& credential, Environment environment,
               const DataRow& row, const StandardObject& object);

}  // namespace qv
