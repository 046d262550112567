// FieldDefinitionSet: the field definitions of one standard object as last read from the service, with
// an index by field name. Immutable once built; shared between threads through shared_ptr<const ...>.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/custom_field.h"

namespace qv {

struct FieldDefinitionSet {
  std::vector<FieldDefintion> list;  // reply order
  // FieldName -> position in `list`; where two definitions share a name the later one wins.
  std::unordered_map<std::string, size_t> index;

  static std::shared_ptr<const FieldDefinitionSet> Build(std::vector<FieldDefintion> definitions);

  // The definition named `field_name`, or nullptr.
  const FieldDefintion* Find(const std::string& field_name) const;
};

}  // namespace qv
