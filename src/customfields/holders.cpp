/*
 * Forwards the holders' service calls to the free functions of the same names and keeps the last
 * field definitions per object, swapped and read as whole immutable sets under one mutex.
 */
#include "customfields/holders.h"

#include "plex/connect_calls.h"

namespace qv {

ErrorOr<std::vector<FieldDefintion>> FieldDefinitionHolder::FetchFieldDefinitions(
    const Credentails& credential, const std::string& standard_object_name, Environment environment) const {
  // The qv:: is needed: the bare name would find this member first and call itself without end.
  return qv::FetchFieldDefinitions(credential, standard_object_name, environment);
}

// When two threads replace the same entry, the one that takes the lock last wins, whichever began
// its read first.
void FieldDefinitionHolder::ReplaceCurrent(const std::string& standard_object_name,
                                           std::vector<FieldDefintion> definitions) {
  auto set = FieldDefinitionSet::Build(std::move(definitions));  // built outside the lock
  std::lock_guard lock(state_->mutex);
  // A reader still holding the previous set keeps it alive through its own shared_ptr; only the
  // map's reference is dropped here.
  state_->by_object[standard_object_name] = std::move(set);
}

std::shared_ptr<const FieldDefinitionSet> FieldDefinitionHolder::Current(
    const std::string& standard_object_name) const {
  {
    std::lock_guard lock(state_->mutex);
    auto found = state_->by_object.find(standard_object_name);
    // The pointer is copied while the lock is held, so callers can then read the set without
    // locking.
    if (found != state_->by_object.end()) return found->second;
  }
  // An unknown name gives a fresh empty set, never null, and adds no entry to the map.
  return FieldDefinitionSet::Build({});
}

ErrorOr<std::vector<StandardObject>> StandardObjectHolder::FetchStandardObjects(const Credentails& credential,
                                                                                Environment environment) const {
  return qv::FetchStandardObjects(credential, environment);
}

ErrorOr<std::vector<CustomFieldsGet>> StandardObjectHolder::GetStandardObject(const Credentails& credential,
                                                                              Environment environment,
                                                                              const std::string& body) const {
  return qv::GetStandardObject(credential, environment, body);
}

ErrorOr<std::optional<Json>> StandardObjectHolder::PostStandardObjects(const Credentails& credential,
                                                                       Environment environment,
                                                                       const std::string& body, int* status) const {
  return qv::PostStandardObjects(credential, environment, body, status);
}

}  // namespace qv
