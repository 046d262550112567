// The JSON types used across the program.
//
// Json keeps object members in ascending byte order of their keys: it holds free-form objects such as a
// decoded Plex answer, which the front-end must receive sorted. OrderedJson keeps insertion order: records
// are written through it so their members appear in field order.
#pragma once

#include <nlohmann/json.hpp>

namespace qv {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

}  // namespace qv
