// The four calls of the Plex Connect custom-fields interface.
//
// Each sends one request through retryableHTTPClient (at most 3 retries) to the Connect host chosen by
// `environment` (connectProductionHost / connectTestHost), with the header X-Plex-Connect-Api-Key set to
// the credential's clear API key. They keep no state and may run on any thread at once. Failures come
// back as errors prefixed with the call's name ("GetStandardObject: making request: ...").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error_or.h"
#include "platform/json.h"
#include "records/credential.h"
#include "records/custom_field.h"
#include "records/environment.h"

namespace qv {

// Whether `error` is one of these calls' answers 401 or 403: Connect refused the API key, and asking again
// with the same key cannot help.
bool IsRefusedKey(const Error& error);

// GET /platform/custom-fields/v1/standard-objects. 200: the decoded list; any other status fails.
ErrorOr<std::vector<StandardObject>> FetchStandardObjects(const Credentails& credential, Environment environment);

// GET /platform/custom-fields/v1/field-definitions?standardObjectName=<name>, always from the production
// host whatever `environment` says. The name is percent-encoded into the query.
ErrorOr<std::vector<FieldDefintion>> FetchFieldDefinitions(const Credentails& credential,
                                                           const std::string& standard_object_name,
                                                           Environment environment);

// POST /platform/custom-fields/v1/field-values/search with `body` as built. 200: the records found, in
// reply order; 400: fails with the non-200 text (once the error envelope decodes); any other status: no
// records and no error.
ErrorOr<std::vector<CustomFieldsGet>> GetStandardObject(const Credentails& credential, Environment environment,
                                                        const std::string& body);

// POST /platform/custom-fields/v1/field-values/save with `body` as built. 200: nothing (saved); any other
// status: the reply object (normally an error envelope); an error when no usable answer came back. When
// `status` is given it receives the answer's status (0 when none came).
ErrorOr<std::optional<Json>> PostStandardObjects(const Credentails& credential, Environment environment,
                                                 const std::string& body, int* status = nullptr);

}  // namespace qv
