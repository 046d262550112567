// The small parts of a workbook (relationships, the workbook, styles) read through expat, with the bounds
// a hostile file needs: no DOCTYPE or entity declarations, at most kMaxXmlDepth levels of elements, and a
// cap on the memory expat may take for a part (twice its size and 16 MiB), so that a few kilobytes of
// nesting or attributes cannot grow into gigabytes.
//
// Safe from any thread; one parse runs on the thread that calls it.
#pragma once

#include <functional>
#include <string_view>

#include "platform/error_or.h"

namespace qv::xlsx {

// The attributes of one start tag, as expat hands them over; valid during the call that receives them.
class SmallXmlAttributes {
 public:
  explicit SmallXmlAttributes(const char** pairs) : pairs_(pairs) {}
  // The value of the attribute of this local name, or null. `prefixed` asks for one written with a
  // namespace prefix (r:id), which is never taken for a plain one (id).
  const char* Find(std::string_view local_name, bool prefixed = false) const;

 private:
  const char** pairs_;
};

// Called for each start tag with its local name, its attributes and the local name of the element it
// stands in ("" for the root). An error ends the parse with it.
using SmallXmlStart =
    std::function<Status(std::string_view name, const SmallXmlAttributes& attributes, std::string_view parent)>;

// Parses `text`, the whole of `part`; errors start with the part's name.
Status ParseSmallXml(std::string_view part, std::string_view text, const SmallXmlStart& on_start);

}  // namespace qv::xlsx
