// One stored Plex connection: "Data Source" (colo name, user name, password) or "API" (API key).
// Password and ApiKey are held in clear in memory; never log or print them.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

struct Credentails {
  int64_t Id = 0;
  std::string Name;
  std::string ColoName;
  std::string UserName;
  std::string Password;
  std::string ApiKey;
  std::string ApiType;
};

}  // namespace qv
