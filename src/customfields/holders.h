#pragma once

namespace qv {

class FieldDefinitionHolder {};
class StandardObjectHolder {};

}  // namespace qv
