/*
 * Builds an immutable field-definition set and looks up its entries by name.
 */
#include "customfields/field_definitions.h"

namespace qv {

std::shared_ptr<const FieldDefinitionSet> FieldDefinitionSet::Build(std::vector<FieldDefintion> definitions) {
  auto set = std::make_shared<FieldDefinitionSet>();
  set->list = std::move(definitions);
  set->index.reserve(set->list.size());
  // Names A, B, A leave index A at 2, while the list keeps all three.
  for (size_t i = 0; i < set->list.size(); ++i) set->index[set->list[i].FieldName] = i;
  return set;
}

const FieldDefintion* FieldDefinitionSet::Find(const std::string& field_name) const {
  auto it = index.find(field_name);
  return it == index.end() ? nullptr : &list[it->second];
}

}  // namespace qv
