/*
 * Pairs each RowFinding member with its JSON key in one table, which the macro turns into the
 * declared conversions.
 */
#include "records/row_finding_json.h"

namespace qv {

namespace {
constexpr auto kRowFindingFields =
    std::make_tuple(Field("row_id", &RowFinding::RowID), Field("field", &RowFinding::Field),
                    Field("severity", &RowFinding::Severity), Field("message", &RowFinding::Message));
}  // namespace

QV_DEFINE_JSON_RECORD(RowFinding, kRowFindingFields)

}  // namespace qv
