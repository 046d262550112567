// Unguessable tokens: the loopback host's access token and call socket tokens, the one-time
// answer addresses (app/one_time_answers.h).
#pragma once

#include <cstddef>
#include <string>

namespace qv {

// `bytes` bytes from the kernel's random source, as lower-case hex (2 * `bytes` characters). Aborts when no
// randomness can be had: a guessable token would open what it guards to anyone. Safe from any thread.
std::string RandomHexToken(std::size_t bytes);

}  // namespace qv
