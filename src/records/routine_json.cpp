/*
 * Ties the routine records to their JSON keys through constant field tables, from which the macros
 * at the end generate tree encoders, text writers and decoders that reach nested steps and
 * outcomes by overload.
 */
#include "records/routine_json.h"

namespace qv {

namespace {
constexpr auto kResultDownloadFields = std::make_tuple(
    Field("row_id", &ResultDownload::RowID), Field("input_row", &ResultDownload::Row),
    Field("sent", &ResultDownload::Sent), Field("outputs", &ResultDownload::Outputs),
    Field("output_rows", &ResultDownload::OutputRows), Field("transaction_no", &ResultDownload::TransactionNo));

// The key "output_date" carries OutputData; decoding finds members by key, so respelling it would
// silently leave OutputData empty for text already written.
constexpr auto kRoutineSequenceFields = std::make_tuple(
    Field("id", &RoutineSequence::ID), Field("routine_id", &RoutineSequence::RoutineID),
    Field("routine_remote_id", &RoutineSequence::RemoteID), Field("order", &RoutineSequence::Order),
    Field("expanded", &RoutineSequence::Expanded), Field("data_source", &RoutineSequence::DataSource),
    Field("title", &RoutineSequence::Title), Field("description", &RoutineSequence::Description),
    Field("enabled", &RoutineSequence::Enabled), Field("input_data", &RoutineSequence::InputData),
    Field("output_date", &RoutineSequence::OutputData), Field("template", &RoutineSequence::TemplateData));

// RoutineList survives a round trip: null decodes to absent, [] to a present, empty list.
constexpr auto kRoutinesFields =
    std::make_tuple(Field("id", &Routines::ID), Field("name", &Routines::Name),
                    Field("description", &Routines::Description), Field("routines_remote_id", &Routines::RemoteID),
                    Field("routine_list", &Routines::RoutineList));
}  // namespace

// The decoder bodies live here, so other sources link only to the instantiations the macro emits.
QV_DEFINE_JSON_RECORD(ResultDownload, kResultDownloadFields)
QV_DEFINE_JSON_RECORD(RoutineSequence, kRoutineSequenceFields)
QV_DEFINE_JSON_RECORD(Routines, kRoutinesFields)

}  // namespace qv
