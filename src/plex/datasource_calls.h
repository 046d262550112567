// The Plex data-source interface: catalogue search, one data source's description, and executing a data
// source with one row's JSON body.
//
// Every call authenticates with HTTP Basic from the credential's user name and password (an empty pair
// still sends the header) and goes through the retrying client with 3 retries; an execute, which inserts
// rows, is sent again only when Plex certainly did not run it (SendRunningOnce). Only the credential's colo
// name, user name and password are used. The search and descriptions always go to the production side;
// an execute goes to the side `environment` names:
//
//   colo name      search / description / production execute    test execute
//   ""             PlexDataSourceHost                           PlexDataSourceTestHost
//   "acme"         "acme" + PlexColoHostSuffix                  "acme" + PlexColoTestHostSuffix
//
// A colo name becomes part of a host name, so it must be one DNS label (letters, digits and hyphens, not
// beginning or ending with a hyphen, at most 63 characters); any other colo name fails the call at its
// "creating request" step and nothing is sent. The calls keep no state and may run on any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_or.h"
#include "platform/json.h"
#include "records/credential.h"
#include "records/datasource.h"
#include "records/environment.h"

namespace qv {

// https://<production host>/api/datasources/<id>: the description of one data source.
std::string GetMetaURL(int64_t data_source_id, const Credentails& credential);

// https://<host>/api/datasources/<id>/execute?format=2, on the production or the test side.
std::string GetDataSourceURL(int64_t data_source_id, Environment environment, const Credentails& credential);

// The data sources the account may use (GET /api/datasources/search?name=), in Plex's order.
// Errors: "CallPlexMeta: creating request: ...", "... sending request: ...", "... reading response body: ...",
// "... unmarshalling JSON: ...", "CallPlexMeta: unexpected status code: %d".
ErrorOr<std::vector<DataSource>> CallPlexMeta(const Credentails& credential);

// The description of one data source, as Plex gives it (never stored). Errors as CallPlexMeta's, named
// "CallPlexMetaID".
ErrorOr<std::optional<DataSource>> CallPlexMetaID(const Credentails& credential, int64_t data_source_id);

// What an execute brings back. Both may be set: a refused row comes with Plex's own account of the
// failure (the decoded answer) and the unexpected-status error that quotes the body.
struct PlexExecuteResult {
  std::optional<Json> answer;  // a JSON object; none when there was no decodable object
  std::optional<Error> error;
  // The request went out and no answer says what Plex did with it (a time-out, a lost connection, a 5xx):
  // the row may be in Plex. It was not sent again; `error` ends with kMayHaveReachedPlex.
  bool may_have_run = false;
};

// How the error of an execute that may have run ends.
inline constexpr std::string_view kMayHaveReachedPlex = "; the row may have reached Plex and was not sent again";

// Executes a data source with `body` (sent byte for byte, "Content-Type: application/json"), sent again only
// after a 429 or a failure before the request went out.
// 200: the answer decoded as a JSON object (a 200 whose body is not an object fails with
// "CallPlexDataSource: unmarshalling JSON: ..."). Any other status: the body decoded as an object where it
// decodes (otherwise "failed to unmarshal body: <why>" goes to standard output, without a line break) and
// "CallPlexDataSource: unexpected status code: %d, body: %s".
PlexExecuteResult CallPlexDataSource(const Credentails& credential, const std::string& body, int64_t data_source_id,
                                     Environment environment);

}  // namespace qv
