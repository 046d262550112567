#include "plex/datasource_calls.h"

#include <openssl/evp.h>

#include <cstdio>

#include "plex/host_settings.h"
#include "plex/http_client.h"
#include "records/datasource_json.h"

namespace qv {
namespace {

constexpr int kRetries = 3;

// Letters, digits and hyphens, 1 to 63 of them, no hyphen at either end: anything else could move the
// request (and the credential's password) to another host, or make no valid address at all.
bool IsHostLabel(const std::string& name) {
  // The empty test must come first: front() and back() are undefined on an empty string.
  if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') return false;
  for (char c : name) {
    // Plain ASCII ranges keep the result independent of the locale. "acme-1" passes, while
    // "acme.x" stops at the dot, which would add a second label.
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// An empty colo name passes because it selects the default hosts instead of a colo host.
Status CheckColoName(const Credentails& credential) {
  if (credential.ColoName.empty() || IsHostLabel(credential.ColoName)) return Ok();
  // Dumping as JSON quotes the name and escapes control characters; the replace handler keeps a
  // name that is not valid UTF-8 from throwing here.
  return Error{"invalid colo name " + Json(credential.ColoName).dump(-1, ' ', false, Json::error_handler_t::replace) +
               ": it must be one host name label (letters, digits and inner hyphens)"};
}

// No dot is put in here: the host settings see to it that a non-empty colo suffix begins with one.
std::string ProductionHost(const Credentails& credential, const HostSettings& hosts) {
  return credential.ColoName.empty() ? hosts.PlexDataSourceHost : credential.ColoName + hosts.PlexColoHostSuffix;
}

std::string TestHost(const Credentails& credential, const HostSettings& hosts) {
  return credential.ColoName.empty() ? hosts.PlexDataSourceTestHost
                                     : credential.ColoName + hosts.PlexColoTestHostSuffix;
}

std::string SearchURL(const Credentails& credential) {
  return "https://" + ProductionHost(credential, CurrentHostSettings()) + "/api/datasources/search?name=";
}

std::string BasicAuthorization(const Credentails& credential) {
  const std::string pair = credential.UserName + ":" + credential.Password;
  // Base64 gives 4 characters for every 3 bytes begun, and EVP_EncodeBlock also writes a closing
  // NUL. A pair of 5 bytes needs 4 * ((5 + 2) / 3) + 1 = 9; the resize below cuts that to the 8
  // characters returned as length.
  std::string encoded(4 * ((pair.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                               reinterpret_cast<const unsigned char*>(pair.data()), static_cast<int>(pair.size()));
  encoded.resize(static_cast<size_t>(length));
  return "Basic " + encoded;
}

// GET with the Authorization header; the body of a 200 answer decoded as T. `name` prefixes every error.
template <typename T>
ErrorOr<T> GetDecoded(const std::string& name, const Credentails& credential, const std::string& url) {
  // The URL already contains the colo name, so this check has to stand before the send.
  QV_TRY(CheckColoName(credential), name + ": creating request: ");
  HttpRequest request{"GET", url, {{"Authorization", BasicAuthorization(credential)}}, std::nullopt};
  // A 429 or 5xx that outlasts the retries comes back as an error here, so the status test below
  // sees other codes only.
  HttpResponse sent = QV_TRY_VALUE(retryableHTTPClient(request, kRetries), name + ": sending request: ");
  // The status is judged before the body, so a refusal whose body was cut short is still reported
  // by its code.
  if (sent.status != 200) return Error{name + ": unexpected status code: " + std::to_string(sent.status)};
  if (sent.body_error) return Error{name + ": reading response body: " + *sent.body_error};
  return FromJsonText<T>(sent.body).Wrapped(name + ": unmarshalling JSON: ");
}

// The body as a JSON object: none for the literal null, an error for anything that is not an object.
// Parsed straight into the sorted form the answer is kept in (a repeated key keeps its last value, as
// sorting the parsed text in order would), since every row's answer passes through here.
ErrorOr<std::optional<Json>> DecodeObject(const std::string& body) {
  Json parsed = QV_TRY_VALUE(ParseSortedJsonText(body));
  if (parsed.is_null()) return std::optional<Json>();
  if (!parsed.is_object()) {
    return Error{"cannot decode value: expected object, got " + std::string(JsonKindName(parsed))};
  }
  return std::optional<Json>(std::move(parsed));
}

}  // namespace

std::string GetMetaURL(int64_t data_source_id, const Credentails& credential) {
  return "https://" + ProductionHost(credential, CurrentHostSettings()) + "/api/datasources/" +
         std::to_string(data_source_id);
}

std::string GetDataSourceURL(int64_t data_source_id, Environment environment, const Credentails& credential) {
  HostSettings hosts = CurrentHostSettings();
  const std::string host =
      environment == Environment::kProduction ? ProductionHost(credential, hosts) : TestHost(credential, hosts);
  return "https://" + host + "/api/datasources/" + std::to_string(data_source_id) + "/execute?format=2";
}

ErrorOr<std::vector<DataSource>> CallPlexMeta(const Credentails& credential) {
  return GetDecoded<std::vector<DataSource>>("CallPlexMeta", credential, SearchURL(credential));
}

ErrorOr<std::optional<DataSource>> CallPlexMetaID(const Credentails& credential, int64_t data_source_id) {
  DataSource found =
      QV_TRY_VALUE(GetDecoded<DataSource>("CallPlexMetaID", credential, GetMetaURL(data_source_id, credential)));
  return std::optional<DataSource>(std::move(found));
}

PlexExecuteResult CallPlexDataSource(const Credentails& credential, const std::string& body, int64_t data_source_id,
                                     Environment environment) {
  if (Status colo = CheckColoName(credential); !colo.ok()) {
    return {std::nullopt, colo.error().Wrap("CallPlexDataSource: creating request: ")};
  }
  HttpRequest request{"POST",
                      GetDataSourceURL(data_source_id, environment, credential),
                      {{"Authorization", BasicAuthorization(credential)}, {"Content-Type", "application/json"}},
                      body};
  SingleRunOutcome outcome = SendRunningOnce(request, kRetries);
  ErrorOr<HttpResponse>& sent = outcome.sent;
  if (!sent.ok()) {
    Error failed = sent.error().Wrap("CallPlexDataSource: sending request: ");
    if (outcome.may_have_run) failed.text += kMayHaveReachedPlex;
    return {std::nullopt, std::move(failed), outcome.may_have_run};
  }

  if (sent->status == 200) {
    if (sent->body_error) return {std::nullopt, Error{"CallPlexDataSource: reading response body: " + *sent->body_error}};
    ErrorOr<std::optional<Json>> decoded = DecodeObject(sent->body);
    if (!decoded.ok()) return {std::nullopt, decoded.error().Wrap("CallPlexDataSource: unmarshalling JSON: ")};
    return {std::move(*decoded), std::nullopt};
  }

  // A refusal: what arrived of the body is Plex's account of it, whether or not it could be read whole.
  std::optional<Json> answer;
  ErrorOr<std::optional<Json>> decoded = DecodeObject(sent->body);
  if (decoded.ok()) {
    answer = std::move(*decoded);
  } else {
    const std::string printed = "failed to unmarshal body: " + decoded.error().text;
    std::fwrite(printed.data(), 1, printed.size(), stdout);
    std::fflush(stdout);
  }
  return {std::move(answer), Error{"CallPlexDataSource: unexpected status code: " + std::to_string(sent->status) +
                                   ", body: " + sent->body}};
}

}  // namespace qv
