// TEMPORARY: definitions of the App methods whose area is still being written, so that the hosts link.
// Each area deletes its entries here as it implements them in src/app/app_<area>.cpp; this file goes away
// once every method is built.
#include "app/app.h"

namespace qv {

namespace {
Error NotBuilt(const char* method) { return Error{std::string(method) + ": not built yet"}; }
}  // namespace

// Upload workbooks and sending rows.
std::optional<Result> App::SendTransactionToTest(const DataRow&, const Credentails&, const DataSource&) {
  return std::nullopt;
}
std::optional<Result> App::SendTransactionToProduction(const DataRow&, const Credentails&, const DataSource&) {
  return std::nullopt;
}

// Routines.
ErrorOr<std::vector<Routines>> App::GetRoutineList(int64_t) { return NotBuilt("GetRoutineList"); }
ErrorOr<std::vector<Routines>> App::GetRoutineByName(const std::string&) { return NotBuilt("GetRoutineByName"); }
ErrorOr<int64_t> App::AddRoutine(const Routines&) { return NotBuilt("AddRoutine"); }
Status App::UpdateRoutine(const Routines&) { return NotBuilt("UpdateRoutine"); }
Status App::DeleteRoutine(int64_t) { return NotBuilt("DeleteRoutine"); }
ErrorOr<std::vector<RoutineSequence>> App::GetAllRoutineSequences(int64_t) {
  return NotBuilt("GetAllRoutineSequences");
}
ErrorOr<int64_t> App::AddSequence(const RoutineSequence&) { return NotBuilt("AddSequence"); }
ErrorOr<int64_t> App::EditSequence(const RoutineSequence&) { return NotBuilt("EditSequence"); }
Status App::DeleteRoutineSequence(int64_t) { return NotBuilt("DeleteRoutineSequence"); }
Status App::ExportRoutineSequence(int64_t) { return NotBuilt("ExportRoutineSequence"); }
Status App::ImportRoutineSequence(int64_t) { return NotBuilt("ImportRoutineSequence"); }

// Custom fields.

}  // namespace qv
