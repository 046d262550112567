/*
 * Walks a call's JSON list element by element, counting as it goes; count is complete only after
 * Finish or TakeRest.
 */
#include "app/call_arguments.h"

namespace qv {

CallArguments::CallArguments(std::string_view text, size_t budget) : reader_(text) {
  reader_.SetBudget(budget);
  (void)reader_.EnterList();
}

bool CallArguments::Next() {
  if (ended_) return false;
  if (reader_.NextElement()) {
    ++count_;
    return true;
  }
  ended_ = true;
  return false;
}

Json CallArguments::TakeRest() {
  Json rest = Json::array();
  while (Next()) {
    rest.emplace_back();
    if (!reader_.ReadTree(rest.back())) break;
  }
  Finish();
  return rest;
}

void CallArguments::Finish() {
  if (finished_) return;
  finished_ = true;
  while (Next()) (void)reader_.Skip();
  // Called for its effect on the reader: text after the list, as in [1] x, then shows in failed().
  if (!reader_.failed()) (void)reader_.AtEnd();
}

}  // namespace qv
