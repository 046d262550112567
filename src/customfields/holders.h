// The two custom-field holders of Models: the Connect calls hang off them, and they keep the feature's
// application-wide state.
//
// Both are cheap to copy and every copy shares the same state (Models is moved into App once at start-up).
// All members may be called from any thread at any time.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "customfields/field_definitions.h"
#include "platform/error_or.h"
#include "platform/json.h"
#include "records/credential.h"
#include "records/custom_field.h"
#include "records/environment.h"

namespace qv {

// Field definitions: the call that reads them, and currentFieldDefinitions, the definitions last read.
//
// currentFieldDefinitions is kept per standard object name: each read replaces that object's entry
// whole (list and index together, empty after a failed read), and a send reconciles with the entry of
// the object it sends. So a late answer for another object can never decide which fields of this one
// are completed (and so sent empty).
class FieldDefinitionHolder {
 public:
  FieldDefinitionHolder() : state_(std::make_shared<State>()) {}

  ErrorOr<std::vector<FieldDefintion>> FetchFieldDefinitions(const Credentails& credential,
                                                             const std::string& standard_object_name,
                                                             Environment environment) const;

  // Replaces the entry of `standard_object_name`.
  void ReplaceCurrent(const std::string& standard_object_name, std::vector<FieldDefintion> definitions);
  // One consistent version of the entry of `standard_object_name`; empty when none was read.
  std::shared_ptr<const FieldDefinitionSet> Current(const std::string& standard_object_name) const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const FieldDefinitionSet>> by_object;
  };
  std::shared_ptr<State> state_;
};

// Standard objects: listing them, searching and saving their records' custom-field values, and
// customFieldSendRunning, the flag a chunked send sets at its start and StopCustomFieldSend clears.
class StandardObjectHolder {
 public:
  StandardObjectHolder() : send_running_(std::make_shared<std::atomic<bool>>(false)) {}

  ErrorOr<std::vector<StandardObject>> FetchStandardObjects(const Credentails& credential,
                                                            Environment environment) const;
  ErrorOr<std::vector<CustomFieldsGet>> GetStandardObject(const Credentails& credential, Environment environment,
                                                          const std::string& body) const;
  ErrorOr<std::optional<Json>> PostStandardObjects(const Credentails& credential, Environment environment,
                                                   const std::string& body, int* status = nullptr) const;

  void SetSendRunning(bool running) { send_running_->store(running); }
  bool SendRunning() const { return send_running_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> send_running_;
};

}  // namespace qv
