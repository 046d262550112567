// JSON form of Credentails: "id", "name", "colo_name" (left out when empty), "user_name", "password",
// "api_key" (left out when empty), "api_type".
#pragma once

#include "records/credential.h"
#include "records/json_codec.h"

namespace qv {

QV_DECLARE_JSON_RECORD(Credentails)

}  // namespace qv
