/*
 * Turns the argument list into an Options value through a table from option name to setter.
 * ParseOptions separates name and value, and the setter checks the value before storing it. The
 * first failure ends parsing, and a repeated option keeps its last value.
 */
#include "headless/options.h"

#include <charconv>
#include <functional>
#include <map>

namespace qv::headless {

const char* const kUsage =
    "usage: quelvorin-headless [--port N] [--config-dir DIR]\n"
    "                          [--plex-host H] [--plex-test-host H] [--colo-suffix S] [--colo-test-suffix S]\n"
    "                          [--connect-host H] [--connect-test-host H] [--ca-file PEM]\n";

namespace {

// A host option is host[:port] only: a scheme, path, credentials or blank would change where requests go.
Status CheckHost(const std::string& value) {
  if (value.empty()) return Error{"is empty"};
  for (char c : value) {
    // Brackets and colons let an IPv6 literal such as [::1]:8443 through. Only the characters are
    // checked, not their arrangement.
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '-' || c == ':' || c == '[' || c == ']';
    if (!allowed) return Error{"must be host[:port] without scheme or path"};
  }
  return Ok();
}

Status SetPort(Options& options, const std::string& value) {
  int port = -1;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
  // from_chars stops at the first character that is not a digit, so comparing `end` refuses "80x";
  // "70000" parses but fails the range test, and an empty value or one too big for an int sets
  // `error`.
  if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
    return Error{"must be a port number from 0 to 65535"};
  }
  options.port = port;
  return Ok();
}

}  // namespace

ErrorOr<Options> ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  auto host = [](std::optional<std::string> Options::*member) {
    // `member` is captured by value because the returned setter outlives this call.
    return [member](Options& o, const std::string& value) -> Status {
      QV_TRY(CheckHost(value));
      o.*member = value;
      return Ok();
    };
  };
  const std::map<std::string, std::function<Status(Options&, const std::string&)>> setters = {
      {"--port", SetPort},
      {"--config-dir",
       [](Options& o, const std::string& value) -> Status {
         if (value.empty()) return Error{"is empty"};
         o.config_dir = value;
         return Ok();
       }},
      {"--plex-host", host(&Options::plex_host)},
      {"--plex-test-host", host(&Options::plex_test_host)},
      {"--colo-suffix", host(&Options::colo_suffix)},
      {"--colo-test-suffix", host(&Options::colo_test_suffix)},
      {"--connect-host", host(&Options::connect_host)},
      {"--connect-test-host", host(&Options::connect_test_host)},
      {"--ca-file",
       [](Options& o, const std::string& value) -> Status {
         if (value.empty()) return Error{"is empty"};
         o.ca_file = value;
         return Ok();
       }},
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> value;
    // Only the first '=' splits, so "--ca-file=a=b" gives the value "a=b". "--port=" gives an
    // empty value rather than a missing one, and the setter refuses it.
    if (auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    auto setter = setters.find(name);
    if (setter == setters.end()) return Error{"unknown option " + arguments[i]};
    if (!value) {
      if (i + 1 >= arguments.size()) return Error{name + " needs a value"};
      // The next argument is taken as it stands, even when it begins with "--", and the increment
      // keeps the loop from reading it as an option name.
      value = arguments[++i];
    }
    if (Status status = setter->second(options, *value); !status.ok()) return status.error().Wrap(name + ": ");
  }
  return options;
}

}  // namespace qv::headless
