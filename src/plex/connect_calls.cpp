/*
 * Sends the custom-field requests of the Connect API over HTTPS and turns the replies into records
 * or errors. A public call picks the host, lets Call build and send the request with the API key
 * in a header, and then judges the HTTP status itself, since the calls differ in what a status
 * other than 200 means. Errors start with the name of the call, and the wording for an unexpected
 * status is shared with IsRefusedKey, which recognises a refused key by the text alone. Nothing is
 * kept here between calls.
 */
#include "plex/connect_calls.h"

#include <string_view>

#include "plex/host_settings.h"
#include "plex/http_client.h"
#include "records/custom_field_json.h"
#include "records/json_codec.h"

namespace qv {

namespace {

constexpr int kConnectRetries = 3;
constexpr std::string_view kStandardObjectsPath = "/platform/custom-fields/v1/standard-objects";
// The escaped object name is appended straight after the "=", so this parameter has to stay the
// last one.
constexpr std::string_view kFieldDefinitionsPath = "/platform/custom-fields/v1/field-definitions?standardObjectName=";
constexpr std::string_view kSearchPath = "/platform/custom-fields/v1/field-values/search";
constexpr std::string_view kSavePath = "/platform/custom-fields/v1/field-values/save";

// The settings are read again for each call, so no host is remembered here. Any environment other
// than production gets the test host.
std::string ConnectHost(Environment environment) {
  HostSettings hosts = CurrentHostSettings();
  return environment == Environment::kProduction ? hosts.connectProductionHost : hosts.connectTestHost;
}

// Every byte but the unreserved ones percent-encoded, so a name can never add to or end the query.
std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  // Taken as unsigned, since a byte from 0x80 up could otherwise be negative and index before the
  // start of kHex.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      // High half first, then low: "&" is 0x26, giving 2 and 6, so "A&B" becomes "A%26B". A
      // character of several UTF-8 bytes becomes one such group per byte.
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  return escaped;
}

bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The request of one call; fails when it cannot be built safely.
ErrorOr<HttpRequest> ConnectRequest(std::string method, const std::string& host, std::string_view target,
                                    const Credentails& credential, const std::string* body) {
  if (host.empty()) return Error{"no Connect host is set"};
  // A header value may not carry a line break: it would add headers of its own to the request.
  if (HasControlCharacter(credential.ApiKey)) return Error{"the API key holds a control character"};
  HttpRequest request;
  request.method = std::move(method);
  request.url = "https://" + host + std::string(target);
  request.headers.emplace_back("X-Plex-Connect-Api-Key", credential.ApiKey);
  // Null means a request without a body; a pointer to an empty string still sends the Content-Type
  // header.
  if (body != nullptr) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *body;
  }
  return request;
}

// Builds and sends one call, wrapping failures with "<call>: creating request: " or "making request: ".
ErrorOr<HttpResponse> Call(std::string_view call, std::string method, const std::string& host,
                           std::string_view target, const Credentails& credential, const std::string* body) {
  std::string prefix(call);
  HttpRequest request =
      QV_TRY_VALUE(ConnectRequest(std::move(method), host, target, credential, body), prefix + ": creating request: ");
  return retryableHTTPClient(request, kConnectRetries).Wrapped(prefix + ": making request: ");
}

template <typename T>
ErrorOr<T> DecodeBody(std::string_view call, const HttpResponse& response) {
  std::string prefix = std::string(call) + ": decoding response: ";
  // A reply may carry a status and yet a body that could not be read; that cause is reported
  // instead of a parse error on what did arrive.
  if (response.body_error) return Error{*response.body_error}.Wrap(prefix);
  return FromJsonText<T>(response.body).Wrapped(prefix);
}

constexpr std::string_view kNonOkStatus = ": received non-200 response code: ";

Error NonOkStatus(std::string_view call, int status) {
  return Error{std::string(call) + std::string(kNonOkStatus) + std::to_string(status)};
}

}  // namespace

// Matches the end of the text, so prefixes wrapped around the error do no harm, but anything
// appended after the status would hide it. Of the calls below, only the two Fetch ones report 401
// or 403 this way: GetStandardObject returns an empty list for them, and PostStandardObjects
// reports them through `status`.
bool IsRefusedKey(const Error& error) {
  const std::string_view text = error.text;
  for (std::string_view status : {"401", "403"}) {
    const std::string ending = std::string(kNonOkStatus) + std::string(status);
    if (text.ends_with(ending)) return true;
  }
  return false;
}

ErrorOr<std::vector<StandardObject>> FetchStandardObjects(const Credentails& credential, Environment environment) {
  constexpr std::string_view kCall = "FetchStandardObjects";
  HttpResponse response =
      QV_TRY_VALUE(Call(kCall, "GET", ConnectHost(environment), kStandardObjectsPath, credential, nullptr));
  // Checked before decoding, so an error page is reported by its status and not as malformed JSON.
  if (response.status != 200) return NonOkStatus(kCall, response.status);
  return DecodeBody<std::vector<StandardObject>>(kCall, response);
}

ErrorOr<std::vector<FieldDefintion>> FetchFieldDefinitions(const Credentails& credential,
                                                           const std::string& standard_object_name,
                                                           Environment /*definitions live on production*/) {
  constexpr std::string_view kCall = "FetchFieldDefinitions";
  std::string target = std::string(kFieldDefinitionsPath) + QueryEscape(standard_object_name);
  HttpResponse response =
      QV_TRY_VALUE(Call(kCall, "GET", ConnectHost(Environment::kProduction), target, credential, nullptr));
  if (response.status != 200) return NonOkStatus(kCall, response.status);
  return DecodeBody<std::vector<FieldDefintion>>(kCall, response);
}

ErrorOr<std::vector<CustomFieldsGet>> GetStandardObject(const Credentails& credential, Environment environment,
                                                        const std::string& body) {
  constexpr std::string_view kCall = "GetStandardObject";
  HttpResponse response = QV_TRY_VALUE(Call(kCall, "POST", ConnectHost(environment), kSearchPath, credential, &body));
  if (response.status == 200) return DecodeBody<std::vector<CustomFieldsGet>>(kCall, response);
  if (response.status == 400) {
    // Decoded only to check its form, and the entries are dropped: a malformed body gives a
    // decoding error, a well-formed one the status error, so a 400 fails either way.
    QV_TRY(DecodeBody<std::vector<CustomFieldReturn>>(kCall, response));
    return NonOkStatus(kCall, 400);
  }
  // Refusals other than a bad body (401, 403, 404, ...) find nothing; the rows are then left unmatched.
  return std::vector<CustomFieldsGet>{};
}

// No value means the save was accepted; a JSON object is the server's reply to any status other
// than 200, which the caller has to look into. An error means there was no usable reply.
ErrorOr<std::optional<Json>> PostStandardObjects(const Credentails& credential, Environment environment,
                                                 const std::string& body, int* status) {
  constexpr std::string_view kCall = "PostStandardObjects";
  // Cleared first, so that 0 afterwards means no response came back at all.
  if (status != nullptr) *status = 0;
  HttpResponse response = QV_TRY_VALUE(Call(kCall, "POST", ConnectHost(environment), kSavePath, credential, &body));
  // Set before the body is examined, so the caller learns the status even when decoding fails
  // below.
  if (status != nullptr) *status = response.status;
  // The body of a 200 is not looked at, so one that is unreadable or not JSON does not turn a
  // finished save into a failure.
  if (response.status == 200) return std::optional<Json>();
  const std::string prefix = std::string(kCall) + ": decoding response: ";
  if (response.body_error) return Error{*response.body_error}.Wrap(prefix);
  OrderedJson reply = QV_TRY_VALUE(ParseJsonText(response.body), prefix);
  if (!reply.is_object()) return Error{"expected object, got " + std::string(JsonKindName(reply))}.Wrap(prefix);
  return std::optional<Json>(Json(reply));
}

}  // namespace qv
