/*
 * Credentails is tied to JSON by one table of names and member pointers, which the macro takes;
 * only colo_name and api_key carry kOmitWhenEmpty.
 */
#include "records/credential_json.h"

namespace qv {

namespace {
constexpr auto kCredentailsFields = std::make_tuple(
    Field("id", &Credentails::Id), Field("name", &Credentails::Name),
    Field("colo_name", &Credentails::ColoName, kOmitWhenEmpty), Field("user_name", &Credentails::UserName),
    Field("password", &Credentails::Password), Field("api_key", &Credentails::ApiKey, kOmitWhenEmpty),
    Field("api_type", &Credentails::ApiType));
}  // namespace

QV_DEFINE_JSON_RECORD(Credentails, kCredentailsFields)

}  // namespace qv
