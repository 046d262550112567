// Work handed to the GTK main thread from any other thread. Tasks run in the order they were posted, inside
// the main loop; a task posted after the loop has ended never runs.
#pragma once

#include <functional>

namespace qv::shell {

void PostToMainThread(std::function<void()> task);

}  // namespace qv::shell
