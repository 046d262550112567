/*
 * Pairs Result's members with their JSON keys; kObjectOnly restricts the free-form answer to a
 * JSON object.
 */
#include "records/send_result_json.h"

namespace qv {

namespace {
constexpr auto kResultFields = std::make_tuple(Field("input_row", &Result::Row), Field("sent", &Result::Sent),
                                               Field("result", &Result::ResultObject, kObjectOnly));
}  // namespace

QV_DEFINE_JSON_RECORD(Result, kResultFields)

}  // namespace qv
