// The standard log and the few diagnostic lines that go to standard output.
//
// Log() writes "YYYY/MM/DD HH:MM:SS message" (local time) to standard error; PrintLine() writes the bare
// line to standard output and flushes it. Both write whole lines only and may be called from any thread.
// Log() writes control characters in the message as escapes (\n, \r, \t, \xNN): one call is one line.
// Neither may ever be handed a password or an API key.
#pragma once

#include <cstdio>
#include <string_view>

namespace qv {

void Log(std::string_view message);
void PrintLine(std::string_view line);

// Where Log() writes from now on: standard error until changed; nullptr drops the lines. For a program
// whose standard error is its user's terminal (quelvorin-run), which shows the log only when asked.
void SetLogStream(std::FILE* stream);

}  // namespace qv
