// The outcome of sending one row: the row as given, whether the call succeeded, and the free-form
// answer (or error answer, or {"msg_error": ...}), whose members are kept in byte order of their keys.
#pragma once

#include "platform/json.h"
#include "records/datasource.h"

namespace qv {

struct Result {
  DataRow Row;
  bool Sent = false;
  Json ResultObject = Json::object();  // "result"
};

}  // namespace qv
