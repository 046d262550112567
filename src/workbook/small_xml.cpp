/*
 * Runs expat over one part held in memory and passes each start tag to the caller's callback, with
 * the enclosing element's name taken from a stack of open elements. The stack, the parser and the
 * first error sit in a ParseState that expat hands back to every handler. Allocations go through
 * counting functions that find their counter in a thread-local pointer, so that pointer must be
 * set before the parser is created and stay set until it is freed.
 */
#include "workbook/small_xml.h"

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "workbook/xml_scanner.h"

namespace qv::xlsx {

// Walks expat's null-terminated list of alternating names and values. A local name shorter than
// the full name shows that a prefix was there: r:id gives id, 2 characters against 4, so it
// matches only with `prefixed` set. The prefix itself is not compared, and the first match wins.
const char* SmallXmlAttributes::Find(std::string_view local_name, bool prefixed) const {
  for (const char** p = pairs_; p[0] && p[1]; p += 2) {
    const std::string_view name(p[0]);
    const std::string_view local = LocalName(name);
    if (local == local_name && (local.size() != name.size()) == prefixed) return p[1];
  }
  return nullptr;
}

namespace {

// expat's allocations, counted against a cap. The memory functions take no context, so the parse that
// runs on this thread names its counter here; each block carries its size in front of it.
struct ExpatMemory {
  uint64_t used = 0;
  uint64_t limit = 0;
  bool exceeded = false;
};
thread_local ExpatMemory* current_memory = nullptr;
// A full alignment unit, so the pointer handed to expat stays aligned for any type.
constexpr size_t kHeader = alignof(std::max_align_t);

void* CountedMalloc(size_t size) {
  ExpatMemory& memory = *current_memory;
  // `used` never passes `limit`, so the subtraction cannot wrap, whereas adding `size` to `used`
  // could.
  if (size > memory.limit - memory.used) {
    memory.exceeded = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  memory.used += size;
  return block + kHeader;
}

void CountedFree(void* pointer) {
  if (!pointer) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  current_memory->used -= size;
  std::free(block);
}

void* CountedRealloc(void* pointer, size_t size) {
  if (!pointer) return CountedMalloc(size);
  ExpatMemory& memory = *current_memory;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  size_t old_size = 0;
  std::memcpy(&old_size, block, sizeof old_size);
  // Only growth is checked, and only by the difference: with 10 bytes left, a block of 40 may grow
  // to 50 but not to 51. On refusal the old block and the count stay as they were, as realloc's
  // contract asks.
  if (size > old_size && size - old_size > memory.limit - memory.used) {
    memory.exceeded = true;
    return nullptr;
  }
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (!grown) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  memory.used = memory.used - old_size + size;
  return grown + kHeader;
}

const XML_Memory_Handling_Suite kCountedMemory = {CountedMalloc, CountedRealloc, CountedFree};

struct ParseState {
  XML_Parser parser;
  const SmallXmlStart* on_start;
  std::vector<std::string> open;  // local names of the elements open around the current one
  std::string error;
};

// Keeps the first reason, since expat may still call a handler after the stop. XML_FALSE makes the
// stop final, so XML_Parse returns an error.
void StopWith(ParseState* state, std::string why) {
  if (state->error.empty()) state->error = std::move(why);
  XML_StopParser(state->parser, XML_FALSE);
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** pairs) {
  auto* state = static_cast<ParseState*>(data);
  if (state->open.size() >= kMaxXmlDepth) {
    return StopWith(state, "elements nested more than " + std::to_string(kMaxXmlDepth) + " deep");
  }
  const std::string_view local = LocalName(name);
  const std::string_view parent = state->open.empty() ? std::string_view() : std::string_view(state->open.back());
  Status status = (*state->on_start)(local, SmallXmlAttributes(pairs), parent);
  if (!status.ok()) return StopWith(state, status.error().text);
  // Pushed only after the callback, which needs the parent on top; copied because expat's name
  // lasts only for this call.
  state->open.emplace_back(local);
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  auto* state = static_cast<ParseState*>(data);
  // An element refused in OnStart was never pushed, yet expat may still report the end of an empty
  // one, so the stack can be empty here.
  if (!state->open.empty()) state->open.pop_back();
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  StopWith(static_cast<ParseState*>(data), "XML with a DOCTYPE is refused");
}

void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
  StopWith(static_cast<ParseState*>(data), "XML with entity declarations is refused");
}

}  // namespace

Status ParseSmallXml(std::string_view part, std::string_view text, const SmallXmlStart& on_start) {
  // XML_Parse takes its length as an int.
  if (text.size() > static_cast<size_t>(INT32_MAX)) return Error{std::string(part) + ": part too large"};
  // expat copies the text into its own buffer and keeps the open elements' names beside it.
  ExpatMemory memory;
  // A text of 1 MiB may use 18 MiB.
  memory.limit = (uint64_t{16} << 20) + 2 * uint64_t{text.size()};
  // Put back on both ways out, so a callback may itself parse another part on this thread.
  ExpatMemory* const outer = current_memory;
  current_memory = &memory;
  XML_Parser parser = XML_ParserCreate_MM(nullptr, &kCountedMemory, nullptr);
  if (!parser) {
    current_memory = outer;
    return Error{"out of memory"};
  }
  ParseState state{parser, &on_start, {}, {}};
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetStartDoctypeDeclHandler(parser, OnDoctype);
  XML_SetEntityDeclHandler(parser, OnEntityDecl);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  const XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
  std::string why = state.error;
  // A handler's own reason comes before expat's general "parsing aborted", and the cap before its
  // "out of memory".
  if (status != XML_STATUS_OK && why.empty()) {
    why = memory.exceeded ? "takes more than " + std::to_string(memory.limit >> 20) + " MiB to read"
                          : XML_ErrorString(XML_GetErrorCode(parser));
  }
  // Freed while the counter is still current, because CountedFree subtracts from it.
  XML_ParserFree(parser);
  current_memory = outer;
  if (status != XML_STATUS_OK || !why.empty()) return Error{std::string(part) + ": " + why};
  return Ok();
}

}  // namespace qv::xlsx
