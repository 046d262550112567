// The sealed memory file that carries a large answer to the page's process.
//
// The page gets the JSON text in an all-ASCII form: every character outside ASCII written as a \uXXXX
// escape (a surrogate pair above U+FFFF), which JSON.parse turns back into the same values. WebKit keeps an
// ASCII text as one byte per character and parses it on its faster one-byte path; one non-Latin-1 character
// anywhere (every row of a real workbook has some) would make it two bytes per character for the whole text.
// Bytes that are not valid UTF-8 become U+FFFD, each broken sequence once, as the JSON writer replaces them.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::shell {

// The length of `json`'s all-ASCII form.
size_t AsciiJsonSize(std::string_view json);

// Writes `json`'s all-ASCII form to `out`, which holds AsciiJsonSize(json) bytes; returns the end.
char* WriteAsciiJson(std::string_view json, char* out);

// A sealed memory file (no write, grow, shrink, or further seals) holding `json`'s all-ASCII form, read from
// the start; -1 when it cannot be made. The caller closes it.
int SealedAsciiJsonFile(std::string_view json);

}  // namespace qv::shell
